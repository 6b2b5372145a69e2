#pragma once

#include "core/async/task.h"

#include <QString>

#include <optional>

namespace halvoren {

// The stored values the cloud clients read and write: the account and this machine's
// registry identity. The application backs it with the local preferences store; tests with
// memory.
class CloudPrefs {
 public:
  virtual ~CloudPrefs() = default;

  virtual Task<std::optional<QString>> getToken() = 0;
  virtual Task<> setToken(QString token) = 0;
  virtual Task<std::optional<QString>> getEmail() = 0;
  virtual Task<> setEmail(QString email) = 0;
  // Removes the token, then the account e-mail.
  virtual Task<> clearAuth() = 0;

  virtual Task<std::optional<QString>> getDeviceId() = 0;
  virtual Task<std::optional<QString>> getDeviceCode() = 0;
  virtual Task<std::optional<QString>> getDevicePassword() = 0;
  virtual Task<std::optional<QString>> getDeviceName() = 0;
  virtual Task<std::optional<QString>> getDeviceOwnerEmail() = 0;
  virtual Task<> setDeviceId(QString value) = 0;
  virtual Task<> setDeviceCode(QString value) = 0;
  virtual Task<> setDevicePassword(QString value) = 0;
  virtual Task<> setDeviceName(QString value) = 0;
  virtual Task<> setDeviceOwnerEmail(QString value) = 0;
  // Removes id, code, password, name and owner e-mail, in that order.
  virtual Task<> clearLocalDevice() = 0;
};

}  // namespace halvoren
