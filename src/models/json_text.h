#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace halvoren {

// The text form of a JSON value as the cloud records read it: strings as they are, numbers
// in decimal (integers without a fraction), booleans as "true"/"false", objects and arrays as
// compact JSON. Missing and null values have no text form.
std::optional<QString> jsonText(const QJsonValue& value);

// jsonText for strings, numbers and booleans only: fields from outside peers that must be a
// single value (a code, a session id, a password) are refused when they are objects or arrays.
std::optional<QString> jsonScalarText(const QJsonValue& value);

// jsonText, or `fallback` when the value is missing or null.
QString jsonTextOr(const QJsonValue& value, const QString& fallback = QString());

}  // namespace halvoren
