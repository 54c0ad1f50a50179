#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Strict readers for the persisted records: a required field that is missing or of the wrong
// type fails the whole record, as does a port that is not a whole number from 0 to 65535.
namespace JsonFields {

std::optional<QString> requiredString(const QJsonObject& object, const QString& key);

struct PortField
{
    bool valid = false;          ///< false: the field is there but is no port number
    std::optional<quint16> port; ///< none when the key is missing or null
};

PortField optionalPort(const QJsonObject& object, const QString& key);

} // namespace JsonFields

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>

namespace JsonFields {

/// Decodes a JSON array of records; any element that fails `decodeOne` fails the whole list.
template <typename T, typename DecodeOne>
std::optional<QList<T>> decodeList(const QByteArray& blob, DecodeOne decodeOne)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(blob, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QList<T> records;
    const QJsonArray array = document.array();
    records.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject()) {
            return std::nullopt;
        }
        std::optional<T> record = decodeOne(element.toObject());
        if (!record) {
            return std::nullopt;
        }
        records.append(std::move(*record));
    }
    return records;
}

/// Compact JSON array of the records' objects.
template <typename T> QByteArray encodeList(const QList<T>& records)
{
    QJsonArray array;
    for (const T& record : records) {
        array.append(record.toJson());
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace JsonFields
