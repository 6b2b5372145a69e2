/*
 * Converts JSON values to text for the record parsers. jsonText does the work by value type;
 * jsonScalarText filters out objects and arrays before it, and jsonTextOr supplies a fallback
 * after it.
 */
#include "models/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace halvoren {

std::optional<QString> jsonText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return std::nullopt;
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      const double d = value.toDouble();
      // Below 2^53 whole doubles convert to qint64 exactly, so 3.0 gives "3" and large ids avoid
      // exponent notation.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15)
        return QString::number(static_cast<qint64>(d));
      // The shortest text that reads back as the same double: "2.1", not "2.1000000000000001",
      // which would compare as a different version.
      return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
  }
  return std::nullopt;
}

std::optional<QString> jsonScalarText(const QJsonValue& value) {
  // Missing and null values pass this check and get nothing from jsonText.
  if (value.isObject() || value.isArray()) return std::nullopt;
  return jsonText(value);
}

QString jsonTextOr(const QJsonValue& value, const QString& fallback) {
  // A present but empty string is kept; it does not trigger the fallback.
  return jsonText(value).value_or(fallback);
}

}  // namespace halvoren
