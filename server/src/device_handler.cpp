/*
 * Registers devices, lists them and changes their passwords for the account that the request's
 * token names. Calls that set a password run in two halves: the first checks the input and
 * reserves a hashing slot, the second is a coroutine that waits for the hash and only then writes
 * to the store. Refusals from the first half are returned at once, before any hashing starts.
 */
#include "device_handler.h"

#include "request_fields.h"
#include "secret_tools.h"

#include <QJsonArray>

namespace halvoren::cloud {

namespace {

// Codes are random, so a collision is possible but rare; a few fresh draws settle it.
constexpr int kDeviceCodeDraws = 16;

}  // namespace

// The online flag is not stored but asked of the relay on each call. The password hash is left out
// of the reply.
QJsonObject DeviceHandler::deviceJson(const DeviceRecord& d) const {
  return QJsonObject{{"id", d.id},
                     {"device_code", d.code},
                     {"name", d.name},
                     {"platform", d.platform},
                     {"online", _ctx.hub.agentOnline(d.id)},
                     {"created_at", d.createdAtMs}};
}

ApiOutcome DeviceHandler::create(const ApiRequest& request, const QJsonObject& body) {
  const TokenAuthority::Caller c = _ctx.tokens.authenticate(request);
  if (c.refusal) return *c.refusal;
  const auto name = textField(body, "name");
  const auto password = textField(body, "password");
  const auto platform = textField(body, "platform");
  if (!name || !password || !platform) return apiError(400, "invalid_request");
  if (password->isEmpty() || password->size() > kMaxPasswordChars) return apiError(400, "invalid_password");
  if (name->size() > kMaxNameChars || platform->size() > 32) return apiError(400, "invalid_request");
  // Taken after the field checks, so a malformed request never occupies a place in the queue.
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) return apiError(503, "server_busy");
  DeviceRecord d;
  d.ownerId = c.user->id;
  // Name and platform are trimmed, the password is hashed exactly as sent. The length checks above
  // saw the untrimmed text, so surrounding spaces count towards the limits.
  d.name = name->trimmed();
  d.platform = platform->trimmed();
  d.createdAtMs = _ctx.clock.epochMs();
  return finishCreate(std::move(*slot), std::move(d), *password);
}

Task<ApiReply> DeviceHandler::finishCreate(HashSlot slot, DeviceRecord d, QString password) {
  d.passwordHash = co_await _ctx.hashing.hash(std::move(slot), password);
  // A false insert means the id or the code is taken, so both are drawn again. The hash depends on
  // neither and is computed once; after 16 clashes the caller gets a 503.
  for (int attempt = 0; attempt < kDeviceCodeDraws; ++attempt) {
    d.id = newId("dev_");
    d.code = newDeviceCode();
    if (_ctx.store.insertDevice(d))
      co_return ApiReply{200, QJsonObject{{"ok", true}, {"device", deviceJson(d)}}};
  }
  co_return apiError(503, "device_code_exhausted");
}

ApiReply DeviceHandler::list(const ApiRequest& request) {
  const TokenAuthority::Caller c = _ctx.tokens.authenticate(request);
  if (c.refusal) return *c.refusal;
  QJsonArray devices;
  for (const DeviceRecord& d : _ctx.store.devicesOf(c.user->id)) devices.append(deviceJson(d));
  return ApiReply{200, QJsonObject{{"ok", true}, {"devices", devices}}};
}

ApiOutcome DeviceHandler::resetPassword(const ApiRequest& request, const QString& deviceId,
                                        const QJsonObject& body) {
  const TokenAuthority::Caller c = _ctx.tokens.authenticate(request);
  if (c.refusal) return *c.refusal;
  const auto password = textField(body, "password");
  if (!password) return apiError(400, "invalid_request");
  if (password->isEmpty() || password->size() > kMaxPasswordChars) return apiError(400, "invalid_password");
  const std::optional<DeviceRecord> d = _ctx.store.deviceById(deviceId);
  // Someone else's device looks exactly like a missing one.
  if (!d || d->ownerId != c.user->id) return apiError(404, "device_not_found");
  std::optional<HashSlot> slot = _ctx.hashing.reserve();
  if (!slot) return apiError(503, "server_busy");
  return finishResetPassword(std::move(*slot), *d, *password);
}

Task<ApiReply> DeviceHandler::finishResetPassword(HashSlot slot, DeviceRecord d, QString password) {
  const QString hash = co_await _ctx.hashing.hash(std::move(slot), password);
  // The store is asked again after the wait, and a refused update is answered like a missing
  // device.
  if (!_ctx.store.setDevicePasswordHash(d.id, hash)) co_return apiError(404, "device_not_found");
  // Reached only once the new hash is stored, so a failed change leaves the device's limit as it
  // was.
  _ctx.limits.device.reset("dev:" + d.id);
  co_return ApiReply{200, QJsonObject{{"ok", true}, {"device", deviceJson(d)}}};
}

}  // namespace halvoren::cloud
