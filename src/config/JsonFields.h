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
#include <QStringList>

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

/// A stored list read entry by entry: the records that decode, and one line for each that
/// does not ("entry 3: unknown protocol \"nfs\""). `array` is false when the blob is no JSON
/// array at all.
template <typename T> struct DecodedEach
{
    QList<T> records;
    QStringList problems;
    bool array = true;
};

/// Decodes what it can; `why` says why an object that `decodeOne` refused is not a record.
template <typename T, typename DecodeOne, typename Why>
DecodedEach<T> decodeEach(const QByteArray& blob, DecodeOne decodeOne, Why why)
{
    DecodedEach<T> result;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(blob, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        result.array = false;
        result.problems.append(QStringLiteral("not a list"));
        return result;
    }
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        std::optional<T> record = element.isObject() ? decodeOne(element.toObject()) : std::nullopt;
        if (record) {
            result.records.append(std::move(*record));
        } else {
            result.problems.append(QStringLiteral("entry %1: ").arg(i + 1) +
                                   (element.isObject() ? why(element.toObject()) : QStringLiteral("not an object")));
        }
    }
    return result;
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
