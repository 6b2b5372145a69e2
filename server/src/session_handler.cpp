#include "session_handler.h"

#include "backing_calls.h"
#include "forwarded_address.h"
#include "request_fields.h"

#include "core/async/sleep.h"

namespace halvoren::cloud {

namespace {

bool lockedOut(AttemptLimits& limits, const QString& address, const QStringList& callers) {
  return limits.deviceAddress.lockedForMs(address) > 0 || limits.deviceCaller.lockedForMs(callers[0]) > 0 ||
         limits.deviceCaller.lockedForMs(callers[1]) > 0;
}

}  // namespace

ApiOutcome SessionHandler::start(const ApiRequest& request, const QJsonObject& body) {
  return startLater(request, body);
}

Task<ApiReply> SessionHandler::startLater(ApiRequest request, QJsonObject body) {
  struct Checked {
    std::optional<ApiReply> refusal;
    QString viewerId;
    DeviceRecord device;
    AttemptKeys keys;
    Ms delay{0};
  };
  const int freeAttempts = _ctx.config.devicePasswordAttemptsBeforeDelay;
  auto check = [request, body, freeAttempts](Backing& b) {
    Checked out;
    const TokenAuthority::Caller c = b.tokens.authenticate(request);
    if (c.refusal) {
      out.refusal = *c.refusal;
      return out;
    }
    out.viewerId = c.user->id;
    const auto deviceId = textField(body, "deviceId");
    const auto deviceCode = textField(body, "deviceCode");
    const auto password = textField(body, "password");
    if (!deviceId || !deviceCode || !password || (deviceId->isEmpty() && deviceCode->isEmpty())) {
      out.refusal = apiError(400, "invalid_request");
      return out;
    }
    if (password->size() > kMaxPasswordChars) {
      out.refusal = apiError(403, "bad_device_password");
      return out;
    }
    AttemptLimits& limits = b.limits;
    out.keys.address = "addr:" + countedAddress(request.address);
    std::optional<DeviceRecord> device;
    if (!deviceId->isEmpty() && deviceId->size() <= 64) device = b.store.deviceById(*deviceId);
    QString code = *deviceCode;
    code.remove(' ');
    if (!device && !code.isEmpty() && code.size() <= 32) device = b.store.deviceByCode(code);
    if (!device) {
      // Looking codes up is charged to the address too, or the registry could be walked.
      out.refusal = limits.deviceAddress.tryBegin({out.keys.address})
                        ? apiError(404, "device_not_found")
                        : apiError(429, "device_password_locked");
      return out;
    }
    out.device = *device;
    out.keys.device = "dev:" + device->id;
    out.keys.callers =
        QStringList{out.keys.device + "|" + out.keys.address, out.keys.device + "|acct:" + c.user->id};
    // Only a caller that failed too often itself is refused; whoever else tries the device,
    // however often, only makes every answer slower.
    if (lockedOut(limits, out.keys.address, out.keys.callers)) {
      out.refusal = apiError(429, "device_password_locked");
      return out;
    }
    out.delay = limits.slowdown(limits.device.note(out.keys.device), freeAttempts);
    return out;
  };
  Checked checked = co_await _ctx.backing.run(std::move(check));
  if (checked.refusal) co_return *checked.refusal;
  const AttemptKeys keys = checked.keys;
  if (checked.delay > Ms(0)) co_await sleepFor(checked.delay, _ctx.clock);
  // A shed attempt never runs, so it is never charged.
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) {
    _ctx.backing.post([keys](Backing& b) { b.limits.device.refund(keys.device); });
    co_return apiError(503, "server_busy");
  }
  // The caller may have been locked out while it waited.
  if (checked.delay > Ms(0)) {
    auto recheck = [keys](Backing& b) {
      if (!lockedOut(b.limits, keys.address, keys.callers)) return false;
      b.limits.device.refund(keys.device);
      return true;
    };
    const bool locked = co_await _ctx.backing.run(std::move(recheck));
    if (locked) co_return apiError(429, "device_password_locked");
  }
  const QString password = textField(body, "password").value_or(QString());
  const bool verified = co_await _ctx.hashing.verify(std::move(*slot), checked.device.passwordHash, password);
  if (!verified) {
    // The address and the caller are charged only for a failure, so an office behind one
    // address starting many sessions at once with the right passwords is not locked out by its
    // own attempts in flight; the device-wide count above was charged before the check, so
    // guesses run side by side still slow every answer down. A key locked meanwhile is not
    // charged again. Charged before the answer goes, so the caller's next try sees it.
    auto charge = [keys](Backing& b) {
      b.limits.deviceAddress.tryBegin({keys.address});
      b.limits.deviceCaller.tryBegin(keys.callers);
    };
    co_await _ctx.backing.run(std::move(charge));
    co_return apiError(403, "bad_device_password");
  }
  _ctx.backing.post([keys](Backing& b) {
    b.limits.device.reset(keys.device);
    for (const QString& k : keys.callers) b.limits.deviceCaller.reset(k);
  });

  const DeviceRecord& device = checked.device;
  const SessionStart started = co_await _ctx.hub.placeSession(device.id, device.ownerId, checked.viewerId);
  if (started.outcome == SessionStartOutcome::AgentOffline) co_return apiError(409, "agent_offline");
  if (started.outcome == SessionStartOutcome::DeviceBusy) co_return apiError(409, "device_busy");
  co_return ApiReply{200, QJsonObject{{"ok", true},
                                      {"session", QJsonObject{{"id", started.sessionId},
                                                              {"status", "ringing"},
                                                              {"device_id", device.id},
                                                              {"device_code", device.code}}},
                                      {"iceServers", _ctx.iceServersFor(checked.viewerId)}}};
}

ApiOutcome SessionHandler::end(const ApiRequest& request, const QString& sessionId, const QJsonObject& body) {
  return endLater(request, sessionId, body.value("reason").toString("hangup"));
}

Task<ApiReply> SessionHandler::endLater(ApiRequest request, QString sessionId, QString reason) {
  const TokenAuthority::Caller c = co_await _ctx.caller(request);
  if (c.refusal) co_return *c.refusal;
  if (!co_await _ctx.hub.endSession(sessionId, c.user->id, reason))
    co_return apiError(404, "session_not_found");
  co_return ApiReply{200, QJsonObject{{"ok", true}}};
}

ApiOutcome SessionHandler::runtime(const ApiRequest& request) {
  return runtimeLater(request);
}

Task<ApiReply> SessionHandler::runtimeLater(ApiRequest request) {
  const TokenAuthority::Caller c = co_await _ctx.caller(request);
  if (c.refusal) co_return *c.refusal;
  co_return ApiReply{
      200, QJsonObject{{"ok", true}, {"ice", QJsonObject{{"iceServers", _ctx.iceServersFor(c.user->id)}}}}};
}

}  // namespace halvoren::cloud
