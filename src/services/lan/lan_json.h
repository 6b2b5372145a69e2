#pragma once

#include <QJsonValue>
#include <QString>

#include <cmath>
#include <optional>

namespace halvoren {

// A JSON value read "as text": strings as they are, numbers and booleans in their usual
// spelling; none for null, missing, arrays and objects.
inline std::optional<QString> jsonText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Double: {
      const double d = value.toDouble();
      // Whole numbers within the exact range of a double print without a fraction.
      if (std::isfinite(d) && std::abs(d) < 9.0e15 && std::trunc(d) == d)
        return QString::number(static_cast<qint64>(d));
      return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
      return std::nullopt;
  }
}

}  // namespace halvoren
