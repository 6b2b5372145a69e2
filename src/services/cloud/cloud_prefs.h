#pragma once

#include <QString>

#include <optional>

namespace halvoren {

// The stored values the cloud clients read and write: the account and this machine's
// registry identity. The application backs it with the local preferences store; tests with
// memory. Plain calls: the stores behind it are synchronous, and a failure to read or write
// (a locked keyring among others) is thrown from the call.
class CloudPrefs {
 public:
  virtual ~CloudPrefs() = default;

  virtual std::optional<QString> getToken() = 0;
  virtual void setToken(QString token) = 0;
  virtual std::optional<QString> getEmail() = 0;
  virtual void setEmail(QString email) = 0;
  // Removes the token, then the account e-mail.
  virtual void clearAuth() = 0;

  virtual std::optional<QString> getDeviceId() = 0;
  virtual std::optional<QString> getDeviceCode() = 0;
  virtual std::optional<QString> getDevicePassword() = 0;
  virtual std::optional<QString> getDeviceName() = 0;
  virtual std::optional<QString> getDeviceOwnerEmail() = 0;
  virtual void setDeviceId(QString value) = 0;
  virtual void setDeviceCode(QString value) = 0;
  virtual void setDevicePassword(QString value) = 0;
  virtual void setDeviceName(QString value) = 0;
  virtual void setDeviceOwnerEmail(QString value) = 0;
  // Removes id, code, password, name and owner e-mail, in that order.
  virtual void clearLocalDevice() = 0;
};

}  // namespace halvoren
