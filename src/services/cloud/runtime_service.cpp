#include "services/cloud/runtime_service.h"

#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_reply.h"

namespace halvoren {

RuntimeService::RuntimeService(HalvorenClient& client) : _client(client) {}

Task<QList<QJsonObject>> RuntimeService::iceServers() {
  const QJsonValue reply = co_await _client.get(QStringLiteral("/api/v1/runtime"));
  const QJsonObject obj = cloud_reply::requireObject(reply);
  const QJsonValue ice = obj.value(QStringLiteral("ice"));
  if (ice.isUndefined() || ice.isNull()) co_return QList<QJsonObject>();
  co_return cloud_reply::objectList(cloud_reply::requireObject(ice, "ice"), QStringLiteral("iceServers"));
}

}  // namespace halvoren
