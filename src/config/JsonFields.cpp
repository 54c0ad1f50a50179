#include "JsonFields.h"

#include <QJsonValue>

#include <cmath>

namespace JsonFields {

std::optional<QString> requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<std::optional<quint16>> optionalPort(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::optional<quint16>{};
    }
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number > 65535 || std::floor(number) != number) {
        return std::nullopt;
    }
    return std::optional<quint16>{static_cast<quint16>(number)};
}

} // namespace JsonFields
