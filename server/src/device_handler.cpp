#include "device_handler.h"

#include "backing_calls.h"
#include "request_fields.h"
#include "secret_tools.h"

#include <QJsonArray>

namespace halvoren::cloud {

namespace {

// Codes are random, so a collision is possible but rare; a few fresh draws settle it.
constexpr int kDeviceCodeDraws = 16;

}  // namespace

QJsonObject DeviceHandler::deviceJson(const DeviceRecord& d, bool online) {
  return QJsonObject{{"id", d.id},       {"device_code", d.code},
                     {"name", d.name},   {"platform", d.platform},
                     {"online", online}, {"created_at", d.createdAtMs}};
}

ApiOutcome DeviceHandler::create(const ApiRequest& request, const QJsonObject& body) {
  return createLater(request, body);
}

Task<ApiReply> DeviceHandler::createLater(ApiRequest request, QJsonObject body) {
  const TokenAuthority::Caller c = co_await _ctx.caller(request);
  if (c.refusal) co_return *c.refusal;
  const auto name = textField(body, "name");
  const auto password = textField(body, "password");
  const auto platform = textField(body, "platform");
  if (!name || !password || !platform) co_return apiError(400, "invalid_request");
  if (password->isEmpty() || password->size() > kMaxPasswordChars)
    co_return apiError(400, "invalid_password");
  if (name->size() > kMaxNameChars || platform->size() > 32) co_return apiError(400, "invalid_request");
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) co_return apiError(503, "server_busy");
  DeviceRecord d;
  d.ownerId = c.user->id;
  d.name = name->trimmed();
  d.platform = platform->trimmed();
  d.createdAtMs = _ctx.clock.epochMs();
  d.passwordHash = co_await _ctx.hashing.hash(std::move(*slot), *password);
  auto insert = [d](Backing& b) mutable {
    for (int attempt = 0; attempt < kDeviceCodeDraws; ++attempt) {
      d.id = newId("dev_");
      d.code = newDeviceCode();
      if (b.store.insertDevice(d)) return std::optional<DeviceRecord>(d);
    }
    return std::optional<DeviceRecord>();
  };
  const std::optional<DeviceRecord> stored = co_await _ctx.backing.run(std::move(insert));
  if (!stored) co_return apiError(503, "device_code_exhausted");
  const QStringList ids{stored->id};
  const std::unordered_set<QString> online = co_await _ctx.hub.onlineAmong(ids);
  co_return ApiReply{
      200, QJsonObject{{"ok", true}, {"device", deviceJson(*stored, online.count(stored->id) > 0)}}};
}

ApiOutcome DeviceHandler::list(const ApiRequest& request) {
  return listLater(request);
}

Task<ApiReply> DeviceHandler::listLater(ApiRequest request) {
  struct Listed {
    std::optional<ApiReply> refusal;
    QList<DeviceRecord> devices;
  };
  auto listOwn = [request](Backing& b) {
    Listed out;
    const TokenAuthority::Caller c = b.tokens.authenticate(request);
    if (c.refusal) {
      out.refusal = *c.refusal;
      return out;
    }
    out.devices = b.store.devicesOf(c.user->id);
    return out;
  };
  const Listed listed = co_await _ctx.backing.run(std::move(listOwn));
  if (listed.refusal) co_return *listed.refusal;
  QStringList ids;
  for (const DeviceRecord& d : listed.devices) ids << d.id;
  const std::unordered_set<QString> online = co_await _ctx.hub.onlineAmong(ids);
  QJsonArray devices;
  for (const DeviceRecord& d : listed.devices) devices.append(deviceJson(d, online.count(d.id) > 0));
  co_return ApiReply{200, QJsonObject{{"ok", true}, {"devices", devices}}};
}

ApiOutcome DeviceHandler::resetPassword(const ApiRequest& request, const QString& deviceId,
                                        const QJsonObject& body) {
  return resetPasswordLater(request, deviceId, body);
}

Task<ApiReply> DeviceHandler::resetPasswordLater(ApiRequest request, QString deviceId, QJsonObject body) {
  struct Found {
    std::optional<ApiReply> refusal;
    DeviceRecord device;
  };
  auto findOwn = [request, deviceId, body](Backing& b) {
    Found out;
    const TokenAuthority::Caller c = b.tokens.authenticate(request);
    if (c.refusal) {
      out.refusal = *c.refusal;
      return out;
    }
    const auto password = textField(body, "password");
    if (!password) {
      out.refusal = apiError(400, "invalid_request");
      return out;
    }
    if (password->isEmpty() || password->size() > kMaxPasswordChars) {
      out.refusal = apiError(400, "invalid_password");
      return out;
    }
    const std::optional<DeviceRecord> d = b.store.deviceById(deviceId);
    // Someone else's device looks exactly like a missing one.
    if (!d || d->ownerId != c.user->id) {
      out.refusal = apiError(404, "device_not_found");
      return out;
    }
    out.device = *d;
    return out;
  };
  const Found found = co_await _ctx.backing.run(std::move(findOwn));
  if (found.refusal) co_return *found.refusal;
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) co_return apiError(503, "server_busy");
  const QString hash =
      co_await _ctx.hashing.hash(std::move(*slot), textField(body, "password").value_or(QString()));
  auto store = [id = found.device.id, hash](Backing& b) {
    if (!b.store.setDevicePasswordHash(id, hash)) return false;
    b.limits.device.reset("dev:" + id);
    return true;
  };
  const bool stored = co_await _ctx.backing.run(std::move(store));
  if (!stored) co_return apiError(404, "device_not_found");
  const QStringList ids{found.device.id};
  const std::unordered_set<QString> online = co_await _ctx.hub.onlineAmong(ids);
  co_return ApiReply{
      200,
      QJsonObject{{"ok", true}, {"device", deviceJson(found.device, online.count(found.device.id) > 0)}}};
}

}  // namespace halvoren::cloud
