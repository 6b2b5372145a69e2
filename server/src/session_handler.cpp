#include "session_handler.h"

#include "forwarded_address.h"
#include "request_fields.h"

#include "core/async/sleep.h"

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
  AttemptKeys keys;
  keys.address = "addr:" + countedAddress(request.address);
  std::optional<DeviceRecord> device;
  if (!deviceId->isEmpty() && deviceId->size() <= 64) device = _ctx.store.deviceById(*deviceId);
  QString code = *deviceCode;
  code.remove(' ');
  if (!device && !code.isEmpty() && code.size() <= 32) device = _ctx.store.deviceByCode(code);
  if (!device) {
    // Looking codes up is charged to the address too, or the registry could be walked.
    if (!limits.deviceAddress.tryBegin({keys.address})) return apiError(429, "device_password_locked");
    return apiError(404, "device_not_found");
  }
  keys.device = "dev:" + device->id;
  keys.callers = QStringList{keys.device + "|" + keys.address, keys.device + "|acct:" + c.user->id};
  // Only a caller that failed too often itself is refused; whoever else tries the device,
  // however often, only makes every answer slower.
  if (limits.deviceAddress.lockedForMs(keys.address) > 0 ||
      limits.deviceCaller.lockedForMs(keys.callers[0]) > 0 ||
      limits.deviceCaller.lockedForMs(keys.callers[1]) > 0) {
    return apiError(429, "device_password_locked");
  }
  const Ms delay =
      limits.slowdown(limits.device.note(keys.device), _ctx.config.devicePasswordAttemptsBeforeDelay);
  return finishStart(delay, *device, *password, c.user->id, std::move(keys));
}

Task<ApiReply> SessionHandler::finishStart(Ms delay, DeviceRecord device, QString password, QString viewerId,
                                           AttemptKeys keys) {
  AttemptLimits& limits = _ctx.limits;
  if (delay > Ms(0)) co_await sleepFor(delay, _ctx.clock);
  // A shed attempt never runs, so it is never charged.
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) {
    limits.device.refund(keys.device);
    co_return apiError(503, "server_busy");
  }
  // The caller may have been locked out while it waited.
  if (limits.deviceAddress.lockedForMs(keys.address) > 0 ||
      limits.deviceCaller.lockedForMs(keys.callers[0]) > 0 ||
      limits.deviceCaller.lockedForMs(keys.callers[1]) > 0) {
    limits.device.refund(keys.device);
    co_return apiError(429, "device_password_locked");
  }
  const bool verified = co_await _ctx.hashing.verify(std::move(*slot), device.passwordHash, password);
  if (!verified) {
    // The address and the caller are charged only for a failure, so an office behind one
    // address starting many sessions at once with the right passwords is not locked out by its
    // own attempts in flight; the device-wide count above was charged before the check, so
    // guesses run side by side still slow every answer down. A key locked meanwhile is not
    // charged again.
    limits.deviceAddress.tryBegin({keys.address});
    limits.deviceCaller.tryBegin(keys.callers);
    co_return apiError(403, "bad_device_password");
  }
  limits.device.reset(keys.device);
  for (const QString& k : keys.callers) limits.deviceCaller.reset(k);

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
