#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace halvoren::cloud {

inline constexpr qsizetype kMaxBodyBytes = 64 * 1024;
inline constexpr int kMaxJsonDepth = 16;

struct JsonInput {
  QJsonObject object;
  // Empty on success; otherwise the wire error code: "invalid_json", "json_too_deep",
  // "not_an_object", "body_too_large".
  QString error;
  bool ok() const { return error.isEmpty(); }
};

// Decodes an untrusted JSON object. The nesting depth is measured on the raw text first so
// a hostile document never reaches the parser's recursion.
JsonInput parseJsonObject(const QByteArray& text, int maxDepth = kMaxJsonDepth,
                          qsizetype maxBytes = kMaxBodyBytes);

}  // namespace halvoren::cloud
