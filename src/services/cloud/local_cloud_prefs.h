#pragma once

#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "services/cloud/cloud_prefs.h"

namespace halvoren {

// The cloud clients' stored values, kept in the application's preferences store.
class LocalCloudPrefs final : public CloudPrefs {
 public:
  explicit LocalCloudPrefs(LocalPrefs& prefs) : _prefs(prefs) {}

  std::optional<QString> getToken() override;
  void setToken(QString token) override;
  std::optional<QString> getEmail() override;
  void setEmail(QString email) override;
  void clearAuth() override;

  std::optional<QString> getDeviceId() override;
  std::optional<QString> getDeviceCode() override;
  std::optional<QString> getDevicePassword() override;
  std::optional<QString> getDeviceName() override;
  std::optional<QString> getDeviceOwnerEmail() override;
  void setDeviceId(QString value) override;
  void setDeviceCode(QString value) override;
  void setDevicePassword(QString value) override;
  void setDeviceName(QString value) override;
  void setDeviceOwnerEmail(QString value) override;
  void clearLocalDevice() override;

  // A token source for an HTTP client: current after every sign-in and sign-out, answered from
  // memory once read, and never failing a request (an unreachable credential store sends no
  // token).
  TokenSource tokenSource();

 private:
  LocalPrefs& _prefs;
};

}  // namespace halvoren
