#pragma once

#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "services/api/cloud_prefs.h"

namespace halvoren {

// The cloud clients' stored values, kept in the application's preferences store.
class LocalCloudPrefs final : public CloudPrefs {
 public:
  explicit LocalCloudPrefs(LocalPrefs& prefs) : _prefs(prefs) {}

  Task<std::optional<QString>> getToken() override;
  Task<> setToken(QString token) override;
  Task<std::optional<QString>> getEmail() override;
  Task<> setEmail(QString email) override;
  Task<> clearAuth() override;

  Task<std::optional<QString>> getDeviceId() override;
  Task<std::optional<QString>> getDeviceCode() override;
  Task<std::optional<QString>> getDevicePassword() override;
  Task<std::optional<QString>> getDeviceName() override;
  Task<std::optional<QString>> getDeviceOwnerEmail() override;
  Task<> setDeviceId(QString value) override;
  Task<> setDeviceCode(QString value) override;
  Task<> setDevicePassword(QString value) override;
  Task<> setDeviceName(QString value) override;
  Task<> setDeviceOwnerEmail(QString value) override;
  Task<> clearLocalDevice() override;

  // A token source for an HTTP client: current after every sign-in and sign-out, answered from
  // memory once read, and never failing a request (an unreachable credential store sends no
  // token).
  TokenSource tokenSource();

 private:
  LocalPrefs& _prefs;
};

}  // namespace halvoren
