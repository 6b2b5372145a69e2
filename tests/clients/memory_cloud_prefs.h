#pragma once

#include "core/secret_store.h"
#include "services/api/cloud_prefs.h"

#include <QMap>

namespace halvoren::test {

// Stored values in memory, keyed like the preferences store.
class MemoryCloudPrefs final : public CloudPrefs {
 public:
  QMap<QString, QString> values;
  // Makes the token unreadable the way the credential storage fails, for the given reason.
  std::optional<SecretStoreUnavailable::Reason> tokenUnavailable;

  std::optional<QString> value(const QString& key) const {
    return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
  }
  std::optional<QString> tokenNow() const { return value(QStringLiteral("halvoren_token")); }

  Task<std::optional<QString>> getToken() override {
    if (tokenUnavailable) return unavailable(*tokenUnavailable);
    return read(QStringLiteral("halvoren_token"));
  }
  Task<> setToken(QString v) override { return write(QStringLiteral("halvoren_token"), v); }
  Task<std::optional<QString>> getEmail() override { return read(QStringLiteral("halvoren_email")); }
  Task<> setEmail(QString v) override { return write(QStringLiteral("halvoren_email"), v); }
  Task<> clearAuth() override {
    return remove({QStringLiteral("halvoren_token"), QStringLiteral("halvoren_email")});
  }
  Task<std::optional<QString>> getDeviceId() override { return read(QStringLiteral("halvoren_device_id")); }
  Task<std::optional<QString>> getDeviceCode() override {
    return read(QStringLiteral("halvoren_device_code"));
  }
  Task<std::optional<QString>> getDevicePassword() override {
    return read(QStringLiteral("halvoren_device_password"));
  }
  Task<std::optional<QString>> getDeviceName() override {
    return read(QStringLiteral("halvoren_device_name"));
  }
  Task<std::optional<QString>> getDeviceOwnerEmail() override {
    return read(QStringLiteral("halvoren_device_owner_email"));
  }
  Task<> setDeviceId(QString v) override { return write(QStringLiteral("halvoren_device_id"), v); }
  Task<> setDeviceCode(QString v) override { return write(QStringLiteral("halvoren_device_code"), v); }
  Task<> setDevicePassword(QString v) override {
    return write(QStringLiteral("halvoren_device_password"), v);
  }
  Task<> setDeviceName(QString v) override { return write(QStringLiteral("halvoren_device_name"), v); }
  Task<> setDeviceOwnerEmail(QString v) override {
    return write(QStringLiteral("halvoren_device_owner_email"), v);
  }
  Task<> clearLocalDevice() override {
    return remove({QStringLiteral("halvoren_device_id"), QStringLiteral("halvoren_device_code"),
                   QStringLiteral("halvoren_device_password"), QStringLiteral("halvoren_device_name"),
                   QStringLiteral("halvoren_device_owner_email")});
  }

 private:
  Task<std::optional<QString>> read(QString key) { co_return value(key); }
  Task<std::optional<QString>> unavailable(SecretStoreUnavailable::Reason reason) {
    throw SecretStoreUnavailable("token not readable", reason);
    co_return std::nullopt;
  }
  Task<> write(QString key, QString v) {
    values.insert(key, v);
    co_return;
  }
  Task<> remove(QStringList keys) {
    for (const QString& k : keys) values.remove(k);
    co_return;
  }
};

}  // namespace halvoren::test
