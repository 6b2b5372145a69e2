#include "json_input.h"

#include <QJsonDocument>

namespace halvoren::cloud {

namespace {

int maxNesting(const QByteArray& text, int stopAt) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      if (deepest > stopAt) return deepest;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

JsonInput parseJsonObject(const QByteArray& text, int maxDepth, qsizetype maxBytes) {
  JsonInput in;
  if (text.size() > maxBytes) {
    in.error = "body_too_large";
    return in;
  }
  if (maxNesting(text, maxDepth) > maxDepth) {
    in.error = "json_too_deep";
    return in;
  }
  // Anything that does not open with "{" is not an object, whatever else it is.
  const QByteArray trimmed = text.trimmed();
  if (!trimmed.startsWith('{')) {
    in.error = trimmed.startsWith('[') || trimmed.startsWith('"') ||
                       (!trimmed.isEmpty() && QByteArray("-0123456789tfn").contains(trimmed[0]))
                   ? "not_an_object"
                   : "invalid_json";
    return in;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError) {
    in.error = "invalid_json";
    return in;
  }
  if (!doc.isObject()) {
    in.error = "not_an_object";
    return in;
  }
  in.object = doc.object();
  return in;
}

}  // namespace halvoren::cloud
