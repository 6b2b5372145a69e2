#include "services/cloud/session_api.h"

#include "models/json_text.h"
#include "services/cloud/cloud_reply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace halvoren {

namespace {
QByteArray jsonString(const QString& text) {
  // A one-element array is the simplest way to get Qt to escape a lone string.
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}
}  // namespace

SessionApi::SessionApi(HalvorenClient& client) : _client(client) {}

QByteArray SessionApi::startBody(const std::optional<QString>& deviceCode,
                                 const std::optional<QString>& deviceId, const QString& password) {
  QByteArray body = "{";
  if (deviceId) body += "\"deviceId\":" + jsonString(*deviceId) + ",";
  if (deviceCode) body += "\"deviceCode\":" + jsonString(*deviceCode) + ",";
  body += "\"password\":" + jsonString(password) + "}";
  return body;
}

Task<SessionStartResult> SessionApi::start(std::optional<QString> deviceCode, std::optional<QString> deviceId,
                                           QString password) {
  const JsonReply reply = co_await _client.requestRaw("POST", QStringLiteral("/api/v1/sessions"),
                                                      startBody(deviceCode, deviceId, password));
  const QJsonObject obj = cloud_reply::requireObject(reply.body);
  cloud_reply::requireOk(obj, QStringLiteral("session_failed"));
  const QJsonObject session = cloud_reply::requireObject(obj.value(QStringLiteral("session")), "session");
  SessionStartResult result;
  result.sessionId = jsonTextOr(session.value(QStringLiteral("id")));
  result.iceServers = cloud_reply::objectList(obj, QStringLiteral("iceServers"));
  co_return result;
}

Task<> SessionApi::end(QString sessionId) {
  QJsonObject body;
  body.insert(QStringLiteral("reason"), QStringLiteral("hangup"));
  const QString path =
      QStringLiteral("/api/v1/sessions/%1/end").arg(QString::fromLatin1(QUrl::toPercentEncoding(sessionId)));
  (void)co_await _client.post(path, body);
}

}  // namespace halvoren
