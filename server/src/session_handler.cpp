#include "session_handler.h"

#include "request_fields.h"

namespace halvoren::cloud {

ApiOutcome SessionHandler::start(const ApiRequest& request, const QJsonObject& body) {
  const TokenAuthority::Caller c = _ctx.tokens.authenticate(request);
  if (c.refusal) return *c.refusal;
  const auto deviceId = textField(body, "deviceId");
  const auto deviceCode = textField(body, "deviceCode");
  const auto password = textField(body, "password");
  if (!deviceId || !deviceCode || !password) return apiError(400, "invalid_request");
  if (deviceId->isEmpty() && deviceCode->isEmpty()) return apiError(400, "invalid_request");
  if (password->size() > kMaxPasswordChars) return apiError(403, "bad_device_password");

  AttemptLimits& limits = _ctx.limits;
  const QString addrKey = "addr:" + request.address;
  std::optional<DeviceRecord> device;
  if (!deviceId->isEmpty() && deviceId->size() <= 64) device = _ctx.store.deviceById(*deviceId);
  QString code = *deviceCode;
  code.remove(' ');
  if (!device && !code.isEmpty() && code.size() <= 32) device = _ctx.store.deviceByCode(code);
  if (!device) {
    // Looking codes up is charged to the address too, or the registry could be walked.
    if (!limits.deviceAddress.tryBegin({addrKey})) return apiError(429, "device_password_locked");
    return apiError(404, "device_not_found");
  }
  const QString devKey = "dev:" + device->id;
  if (limits.device.lockedForMs(devKey) > 0 || limits.deviceAddress.lockedForMs(addrKey) > 0) {
    return apiError(429, "device_password_locked");
  }
  // A shed attempt never runs, so it is never charged. The device is charged before its
  // check, so guesses run side by side at one device cannot slip past its count; the address
  // only for a failure, so an office behind one address starting many sessions at once with
  // the right passwords is not locked out by its own attempts in flight.
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) return apiError(503, "server_busy");
  if (!limits.device.tryBegin({devKey})) return apiError(429, "device_password_locked");
  return finishStart(std::move(*slot), *device, *password, c.user->id, devKey, addrKey);
}

Task<ApiReply> SessionHandler::finishStart(HashSlot slot, DeviceRecord device, QString password,
                                           QString viewerId, QString devKey, QString addrKey) {
  const bool verified = co_await _ctx.hashing.verify(std::move(slot), device.passwordHash, password);
  if (!verified) {
    // Counted even when the address was locked meanwhile (then it is not charged again).
    _ctx.limits.deviceAddress.tryBegin({addrKey});
    co_return apiError(403, "bad_device_password");
  }
  _ctx.limits.device.reset(devKey);

  const SessionStart started = co_await _ctx.hub.placeSession(device.id, device.ownerId, viewerId);
  if (started.outcome == SessionStartOutcome::AgentOffline) co_return apiError(409, "agent_offline");
  if (started.outcome == SessionStartOutcome::DeviceBusy) co_return apiError(409, "device_busy");
  co_return ApiReply{200, QJsonObject{{"ok", true},
                                      {"session", QJsonObject{{"id", started.sessionId},
                                                              {"status", "ringing"},
                                                              {"device_id", device.id},
                                                              {"device_code", device.code}}},
                                      {"iceServers", _ctx.iceServersFor(viewerId)}}};
}

ApiReply SessionHandler::end(const ApiRequest& request, const QString& sessionId, const QJsonObject& body) {
  const TokenAuthority::Caller c = _ctx.tokens.authenticate(request);
  if (c.refusal) return *c.refusal;
  const QString reason = body.value("reason").toString("hangup");
  if (!_ctx.hub.endSession(sessionId, c.user->id, reason)) return apiError(404, "session_not_found");
  return ApiReply{200, QJsonObject{{"ok", true}}};
}

ApiReply SessionHandler::runtime(const ApiRequest& request) {
  const TokenAuthority::Caller c = _ctx.tokens.authenticate(request);
  if (c.refusal) return *c.refusal;
  return ApiReply{
      200, QJsonObject{{"ok", true}, {"ice", QJsonObject{{"iceServers", _ctx.iceServersFor(c.user->id)}}}}};
}

}  // namespace halvoren::cloud
