#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace halvoren::cloud {

inline constexpr int kMaxPasswordChars = 1024;
inline constexpr int kMinAccountPasswordChars = 6;
inline constexpr int kMaxNameChars = 100;

// Optional text field: absent or null is "", any other non-text type is a bad request.
inline std::optional<QString> textField(const QJsonObject& body, const char* key) {
  const QJsonValue v = body.value(QLatin1String(key));
  // Never a null QString: storage keeps "" for "not given", not NULL.
  if (v.isUndefined() || v.isNull()) return QStringLiteral("");
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

}  // namespace halvoren::cloud
