#pragma once

#include "cloud_store.h"

#include <QSqlDatabase>

namespace halvoren::cloud {

// The embedded default: one SQLite file in the data directory. The schema is created and
// migrated forward on open (PRAGMA user_version holds the schema version).
class SqliteCloudStore final : public CloudStore {
 public:
  // Throws StoreError when the file cannot be opened or migrated.
  explicit SqliteCloudStore(const QString& databasePath);
  ~SqliteCloudStore() override;

  bool insertUser(const UserRecord& user) override;
  std::optional<UserRecord> userByEmail(const QString& email) override;
  std::optional<UserRecord> userById(const QString& id) override;
  bool setUserDisabled(const QString& email, bool disabled) override;

  void insertToken(const TokenRecord& token) override;
  std::optional<TokenRecord> tokenByDigest(const QString& digest) override;
  void deleteToken(const QString& digest) override;
  void deleteExpiredTokens(qint64 nowMs) override;

  bool insertDevice(const DeviceRecord& device) override;
  std::optional<DeviceRecord> deviceById(const QString& id) override;
  std::optional<DeviceRecord> deviceByCode(const QString& code) override;
  QList<DeviceRecord> devicesOf(const QString& ownerId) override;
  bool setDevicePasswordHash(const QString& deviceId, const QString& hash) override;

 private:
  void migrate();
  QSqlDatabase db() const;

  QString _connectionName;
};

}  // namespace halvoren::cloud
