#pragma once

#include "cloud_store.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

namespace halvoren::cloud {

enum class SqlDialect { Sqlite, Postgres };

// The repository on a QtSql connection. The statements and the schema steps are shared by
// every database; the dialect only decides column types, how the schema version is kept and
// which error means "already taken". Every value travels as a bound parameter.
class SqlCloudStore : public CloudStore {
 public:
  ~SqlCloudStore() override;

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

  // The schema version this build migrates to.
  static int latestSchemaVersion();

 protected:
  // `database` is configured but not yet open; throws StoreError when it cannot be opened
  // or migrated.
  SqlCloudStore(SqlDialect dialect, QSqlDatabase database, const QString& connectionName);

 private:
  // Runs one statement with positional values and returns it for reading. Throws StoreError
  // on failure, except a uniqueness violation when `taken` is given (set to true instead).
  QSqlQuery run(const QString& sql, const QVariantList& values, bool* taken = nullptr);
  void migrate();
  int schemaVersion();
  void applyStep(int version);
  QSqlDatabase db() const;
  bool isConstraintViolation(const QSqlError& e) const;
  // The statement failed because the server went away (restart, dropped socket).
  bool lostConnection(const QSqlError& e) const;
  // Settings every fresh connection needs before its first statement.
  void configureSession(QSqlDatabase& database);
  // Opens the connection again; throws StoreUnavailable (and waits a pause before the next
  // try) when the server does not answer.
  void reopen();
  // A closed connection is opened before the statement, unless the last try was moments ago.
  void ensureOpen();

  SqlDialect _dialect;
  QString _connectionName;
  QElapsedTimer _uptime;
  qint64 _nextOpenAtMs = 0;
};

}  // namespace halvoren::cloud
