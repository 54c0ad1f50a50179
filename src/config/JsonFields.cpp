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

PortField optionalPort(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {true, std::nullopt};
    }
    if (!value.isDouble()) {
        return {};
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number > 65535 || std::floor(number) != number) {
        return {};
    }
    return {true, static_cast<quint16>(number)};
}

} // namespace JsonFields
