#include "services/cloud/cloud_reply.h"

#include "core/http_failure.h"
#include "models/json_text.h"
#include "services/cloud/cloud_error.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace halvoren::cloud_reply {

QJsonObject requireObject(const QJsonValue& reply, const char* what) {
  if (!reply.isObject())
    throw MalformedReplyError(
        QStringLiteral("malformed_reply: %1 is not an object").arg(QLatin1String(what)));
  return reply.toObject();
}

bool isOk(const QJsonObject& reply) {
  return reply.value(QStringLiteral("ok")) == QJsonValue(true);
}

QString errorCode(const QJsonObject& reply, const QString& fallback) {
  const QString code = jsonTextOr(reply.value(QStringLiteral("error")));
  return code.isEmpty() ? fallback : code;
}

void requireOk(const QJsonObject& reply, const QString& fallback) {
  if (!isOk(reply)) throw CloudError(errorCode(reply, fallback));
}

QList<QJsonObject> objectList(const QJsonObject& parent, const QString& key) {
  const QJsonValue value = parent.value(key);
  QList<QJsonObject> out;
  if (value.isUndefined() || value.isNull()) return out;
  if (!value.isArray())
    throw MalformedReplyError(QStringLiteral("malformed_reply: %1 is not an array").arg(key));
  for (const QJsonValue& element : value.toArray()) {
    if (!element.isObject())
      throw MalformedReplyError(QStringLiteral("malformed_reply: element of %1 is not an object").arg(key));
    out.append(element.toObject());
  }
  return out;
}

QString failureCode(const std::exception_ptr& error) {
  static const QRegularExpression shape(QStringLiteral("^[a-z][a-z0-9_]*$"));
  if (!error) return {};
  QString code;
  try {
    std::rethrow_exception(error);
  } catch (const CloudError& e) {
    code = e.code;
  } catch (const HttpFailure& e) {
    const QJsonDocument body = e.response ? QJsonDocument::fromJson(e.response->body) : QJsonDocument();
    if (body.isObject()) code = body.object().value(QStringLiteral("error")).toString();
  } catch (...) {
  }
  return shape.match(code).hasMatch() ? code : QString();
}

}  // namespace halvoren::cloud_reply
