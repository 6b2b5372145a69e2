#include "sqlite_cloud_store.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace halvoren::cloud {

namespace {

QAtomicInteger<quint64> nextConnection{0};

// SQLite's extended result codes for UNIQUE / PRIMARY KEY violations, and the basic one.
bool isConstraintViolation(const QSqlError& e) {
  const QString code = e.nativeErrorCode();
  return code == "19" || code == "2067" || code == "1555";
}

[[noreturn]] void fail(const QString& what, const QSqlError& e) {
  throw StoreError(QStringLiteral("%1: %2").arg(what, e.text()).toStdString());
}

// Runs a prepared statement with positional values; throws on any failure except the
// constraint violations the caller asked to see as `false`.
bool run(QSqlQuery& q, const QString& sql, const QVariantList& values, bool constraintIsFalse = false) {
  if (!q.prepare(sql)) fail("prepare", q.lastError());
  for (const QVariant& v : values) {
    // A null QString binds as SQL NULL; every text column here means "" by that.
    const bool nullText = v.metaType().id() == QMetaType::QString && v.toString().isNull();
    q.addBindValue(nullText ? QVariant(QStringLiteral("")) : v);
  }
  if (q.exec()) return true;
  if (constraintIsFalse && isConstraintViolation(q.lastError())) return false;
  fail("exec", q.lastError());
}

UserRecord readUser(const QSqlQuery& q) {
  UserRecord u;
  u.id = q.value(0).toString();
  u.email = q.value(1).toString();
  u.name = q.value(2).toString();
  u.passwordHash = q.value(3).toString();
  u.disabled = q.value(4).toInt() != 0;
  u.createdAtMs = q.value(5).toLongLong();
  return u;
}

DeviceRecord readDevice(const QSqlQuery& q) {
  DeviceRecord d;
  d.id = q.value(0).toString();
  d.code = q.value(1).toString();
  d.ownerId = q.value(2).toString();
  d.name = q.value(3).toString();
  d.platform = q.value(4).toString();
  d.passwordHash = q.value(5).toString();
  d.createdAtMs = q.value(6).toLongLong();
  return d;
}

const char* kUserColumns = "id, email, name, password_hash, disabled, created_at";
const char* kDeviceColumns = "id, code, owner_id, name, platform, password_hash, created_at";

// Each entry moves the schema one version forward; never edit a shipped entry, add one.
const char* const kMigrations[][4] = {
    {
        "CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '', "
        "password_hash TEXT NOT NULL, disabled INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL)",
        "CREATE TABLE tokens (digest TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), "
        "expires_at INTEGER NOT NULL)",
        "CREATE TABLE devices (id TEXT PRIMARY KEY, code TEXT NOT NULL UNIQUE, owner_id TEXT NOT NULL "
        "REFERENCES users(id), name TEXT NOT NULL DEFAULT '', platform TEXT NOT NULL DEFAULT '', "
        "password_hash TEXT NOT NULL, created_at INTEGER NOT NULL)",
        "CREATE INDEX devices_owner ON devices(owner_id)",
    },
};

}  // namespace

SqliteCloudStore::SqliteCloudStore(const QString& databasePath)
    : _connectionName(QStringLiteral("halvoren-cloud-%1").arg(++nextConnection)) {
  QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", _connectionName);
  database.setDatabaseName(databasePath);
  if (!database.open()) fail("open " + databasePath, database.lastError());
  QSqlQuery q(database);
  // WAL keeps readers and the single writer from blocking each other; NORMAL sync is
  // durable across process crashes, which is what a restart needs.
  q.exec("PRAGMA journal_mode=WAL");
  q.exec("PRAGMA synchronous=NORMAL");
  q.exec("PRAGMA foreign_keys=ON");
  q.exec("PRAGMA busy_timeout=5000");
  migrate();
}

SqliteCloudStore::~SqliteCloudStore() {
  {
    QSqlDatabase database = QSqlDatabase::database(_connectionName, false);
    database.close();
  }
  QSqlDatabase::removeDatabase(_connectionName);
}

QSqlDatabase SqliteCloudStore::db() const {
  return QSqlDatabase::database(_connectionName, false);
}

void SqliteCloudStore::migrate() {
  QSqlDatabase database = db();
  QSqlQuery q(database);
  if (!q.exec("PRAGMA user_version") || !q.next()) fail("read schema version", q.lastError());
  int version = q.value(0).toInt();
  const int latest = static_cast<int>(std::size(kMigrations));
  if (version > latest) {
    throw StoreError(QStringLiteral("database schema %1 is newer than this build (%2)")
                         .arg(version)
                         .arg(latest)
                         .toStdString());
  }
  for (; version < latest; ++version) {
    if (!database.transaction()) fail("begin migration", database.lastError());
    for (const char* sql : kMigrations[version]) {
      if (!sql) continue;
      QSqlQuery step(database);
      if (!step.exec(QString::fromLatin1(sql))) {
        database.rollback();
        fail("migrate", step.lastError());
      }
    }
    QSqlQuery bump(database);
    if (!bump.exec(QStringLiteral("PRAGMA user_version=%1").arg(version + 1))) {
      database.rollback();
      fail("migrate", bump.lastError());
    }
    if (!database.commit()) fail("commit migration", database.lastError());
  }
}

bool SqliteCloudStore::insertUser(const UserRecord& u) {
  QSqlQuery q(db());
  return run(
      q, "INSERT INTO users (id, email, name, password_hash, disabled, created_at) VALUES (?, ?, ?, ?, ?, ?)",
      {u.id, u.email, u.name, u.passwordHash, u.disabled ? 1 : 0, u.createdAtMs}, true);
}

std::optional<UserRecord> SqliteCloudStore::userByEmail(const QString& email) {
  QSqlQuery q(db());
  run(q, QStringLiteral("SELECT %1 FROM users WHERE email = ?").arg(kUserColumns), {email});
  if (!q.next()) return std::nullopt;
  return readUser(q);
}

std::optional<UserRecord> SqliteCloudStore::userById(const QString& id) {
  QSqlQuery q(db());
  run(q, QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(kUserColumns), {id});
  if (!q.next()) return std::nullopt;
  return readUser(q);
}

bool SqliteCloudStore::setUserDisabled(const QString& email, bool disabled) {
  QSqlQuery q(db());
  run(q, "UPDATE users SET disabled = ? WHERE email = ?", {disabled ? 1 : 0, email});
  return q.numRowsAffected() > 0;
}

void SqliteCloudStore::insertToken(const TokenRecord& t) {
  QSqlQuery q(db());
  run(q, "INSERT INTO tokens (digest, user_id, expires_at) VALUES (?, ?, ?)",
      {t.digest, t.userId, t.expiresAtMs});
}

std::optional<TokenRecord> SqliteCloudStore::tokenByDigest(const QString& digest) {
  QSqlQuery q(db());
  run(q, "SELECT digest, user_id, expires_at FROM tokens WHERE digest = ?", {digest});
  if (!q.next()) return std::nullopt;
  return TokenRecord{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong()};
}

void SqliteCloudStore::deleteToken(const QString& digest) {
  QSqlQuery q(db());
  run(q, "DELETE FROM tokens WHERE digest = ?", {digest});
}

void SqliteCloudStore::deleteExpiredTokens(qint64 nowMs) {
  QSqlQuery q(db());
  run(q, "DELETE FROM tokens WHERE expires_at <= ?", {nowMs});
}

bool SqliteCloudStore::insertDevice(const DeviceRecord& d) {
  QSqlQuery q(db());
  return run(q,
             "INSERT INTO devices (id, code, owner_id, name, platform, password_hash, created_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?)",
             {d.id, d.code, d.ownerId, d.name, d.platform, d.passwordHash, d.createdAtMs}, true);
}

std::optional<DeviceRecord> SqliteCloudStore::deviceById(const QString& id) {
  QSqlQuery q(db());
  run(q, QStringLiteral("SELECT %1 FROM devices WHERE id = ?").arg(kDeviceColumns), {id});
  if (!q.next()) return std::nullopt;
  return readDevice(q);
}

std::optional<DeviceRecord> SqliteCloudStore::deviceByCode(const QString& code) {
  QSqlQuery q(db());
  run(q, QStringLiteral("SELECT %1 FROM devices WHERE code = ?").arg(kDeviceColumns), {code});
  if (!q.next()) return std::nullopt;
  return readDevice(q);
}

QList<DeviceRecord> SqliteCloudStore::devicesOf(const QString& ownerId) {
  QSqlQuery q(db());
  run(q,
      QStringLiteral("SELECT %1 FROM devices WHERE owner_id = ? ORDER BY created_at, id").arg(kDeviceColumns),
      {ownerId});
  QList<DeviceRecord> out;
  while (q.next()) out << readDevice(q);
  return out;
}

bool SqliteCloudStore::setDevicePasswordHash(const QString& deviceId, const QString& hash) {
  QSqlQuery q(db());
  run(q, "UPDATE devices SET password_hash = ? WHERE id = ?", {hash, deviceId});
  return q.numRowsAffected() > 0;
}

}  // namespace halvoren::cloud
