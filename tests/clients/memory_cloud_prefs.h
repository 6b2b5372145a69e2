/*
 * Keeps the cloud preferences in one QMap, so a test can preset, inspect or delete entries
 * directly while the code under test goes through the CloudPrefs interface. The getters end in
 * read() and the setters in write(), so a change made on either side is seen by the other at the
 * next call. Only the token can be made to fail: while tokenUnavailable is set, getToken() throws
 * without looking at the map.
 */
#pragma once

#include "core/secret_store.h"
#include "services/cloud/cloud_prefs.h"

#include <QMap>

namespace halvoren::test {

// Stored values in memory, keyed like the preferences store.
class MemoryCloudPrefs final : public CloudPrefs {
 public:
  // An absent key means "not stored"; an empty string is a stored value and comes back as an
  // engaged optional.
  QMap<QString, QString> values;
  // Makes the token unreadable the way the credential storage fails, for the given reason.
  std::optional<SecretStoreUnavailable::Reason> tokenUnavailable;

  // contains() is asked first because QMap::value() gives a default QString for a missing key,
  // which would pass for a stored empty value.
  std::optional<QString> value(const QString& key) const {
    return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
  }
  // Ignores tokenUnavailable, so a test can look at the stored token even while getToken() throws.
  std::optional<QString> tokenNow() const { return value(QStringLiteral("halvoren_token")); }

  std::optional<QString> getToken() override {
    if (tokenUnavailable) return unavailable(*tokenUnavailable);
    return read(QStringLiteral("halvoren_token"));
  }
  void setToken(QString v) override { return write(QStringLiteral("halvoren_token"), v); }
  std::optional<QString> getEmail() override { return read(QStringLiteral("halvoren_email")); }
  void setEmail(QString v) override { return write(QStringLiteral("halvoren_email"), v); }
  // Leaves the device entries alone: signing out does not make the machine forget its device.
  void clearAuth() override {
    return remove({QStringLiteral("halvoren_token"), QStringLiteral("halvoren_email")});
  }
  std::optional<QString> getDeviceId() override { return read(QStringLiteral("halvoren_device_id")); }
  std::optional<QString> getDeviceCode() override { return read(QStringLiteral("halvoren_device_code")); }
  std::optional<QString> getDevicePassword() override {
    return read(QStringLiteral("halvoren_device_password"));
  }
  std::optional<QString> getDeviceName() override { return read(QStringLiteral("halvoren_device_name")); }
  std::optional<QString> getDeviceOwnerEmail() override {
    return read(QStringLiteral("halvoren_device_owner_email"));
  }
  void setDeviceId(QString v) override { return write(QStringLiteral("halvoren_device_id"), v); }
  void setDeviceCode(QString v) override { return write(QStringLiteral("halvoren_device_code"), v); }
  void setDevicePassword(QString v) override { return write(QStringLiteral("halvoren_device_password"), v); }
  void setDeviceName(QString v) override { return write(QStringLiteral("halvoren_device_name"), v); }
  void setDeviceOwnerEmail(QString v) override {
    return write(QStringLiteral("halvoren_device_owner_email"), v);
  }
  // The counterpart of clearAuth(): the token and the account email stay.
  void clearLocalDevice() override {
    return remove({QStringLiteral("halvoren_device_id"), QStringLiteral("halvoren_device_code"),
                   QStringLiteral("halvoren_device_password"), QStringLiteral("halvoren_device_name"),
                   QStringLiteral("halvoren_device_owner_email")});
  }

 private:
  std::optional<QString> read(const QString& key) { return value(key); }
  // Has the getter's return type only so that getToken() can use it in a return statement; it ends
  // by throwing.
  [[noreturn]] std::optional<QString> unavailable(SecretStoreUnavailable::Reason reason) {
    throw SecretStoreUnavailable("token not readable", reason);
  }
  void write(const QString& key, const QString& v) { values.insert(key, v); }
  // Keys that are not stored are skipped, so clearing a partly filled store works too.
  void remove(const QStringList& keys) {
    for (const QString& k : keys) values.remove(k);
  }
};

}  // namespace halvoren::test
