#include "sql_cloud_store.h"

#include <QDebug>
#include <QVariant>

namespace halvoren::cloud {

namespace {

[[noreturn]] void fail(const QString& what, const QSqlError& e) {
  throw StoreError(QStringLiteral("%1: %2").arg(what, e.text()).toStdString());
}

// Reads by position, so the indexes must follow the order of kUserColumns: 3 is password_hash, 4
// is disabled, kept as 0 or 1. The query must already stand on a row.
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

// Positions follow kDeviceColumns; a column added there after name would move platform from 4 to 5
// and shift the ones behind it.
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
// {int64} is the dialect's 64-bit integer type (SQLite's INTEGER already is one).
const char* const kMigrations[][4] = {
    {
        "CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '', "
        "password_hash TEXT NOT NULL, disabled INTEGER NOT NULL DEFAULT 0, created_at {int64} NOT NULL)",
        "CREATE TABLE tokens (digest TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), "
        "expires_at {int64} NOT NULL)",
        "CREATE TABLE devices (id TEXT PRIMARY KEY, code TEXT NOT NULL UNIQUE, owner_id TEXT NOT NULL "
        "REFERENCES users(id), name TEXT NOT NULL DEFAULT '', platform TEXT NOT NULL DEFAULT '', "
        "password_hash TEXT NOT NULL, created_at {int64} NOT NULL)",
        "CREATE INDEX devices_owner ON devices(owner_id)",
    },
};

// Any number, so long as every node of a deployment uses the same one.
constexpr qint64 kMigrationLockKey = 0x48616c76;
// How long requests are refused at once after the database could not be reached.
constexpr qint64 kReopenPauseMs = 250;

}  // namespace

SqlCloudStore::SqlCloudStore(SqlDialect dialect, QSqlDatabase database, const QString& connectionName)
    : _dialect(dialect), _connectionName(connectionName) {
  if (!database.open()) {
    const QSqlError e = database.lastError();
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connectionName);
    fail("open database", e);
  }
  _uptime.start();
  try {
    configureSession(database);
    if (_dialect == SqlDialect::Sqlite) {
      QSqlQuery q(database);
      // WAL keeps readers and the single writer from blocking each other; NORMAL sync is
      // durable across process crashes, which is what a restart needs.
      q.exec("PRAGMA journal_mode=WAL");
      q.exec("PRAGMA synchronous=NORMAL");
      q.exec("PRAGMA foreign_keys=ON");
      q.exec("PRAGMA busy_timeout=5000");
    }
    migrate();
  } catch (...) {
    database.close();
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connectionName);
    throw;
  }
}

SqlCloudStore::~SqlCloudStore() {
  {
    // The inner block destroys this handle before removeDatabase runs.
    QSqlDatabase database = QSqlDatabase::database(_connectionName, false);
    database.close();
  }
  QSqlDatabase::removeDatabase(_connectionName);
}

// One row in kMigrations gives 1, the version a fully migrated database records.
int SqlCloudStore::latestSchemaVersion() {
  return static_cast<int>(std::size(kMigrations));
}

// With false, Qt hands back a closed connection as it is; opening is left to the constructor and
// reconnect().
QSqlDatabase SqlCloudStore::db() const {
  return QSqlDatabase::database(_connectionName, false);
}

// Narrower than the name on PostgreSQL: a missing owner is a foreign key error, 23503, so it makes
// run() throw instead of counting as taken.
bool SqlCloudStore::isConstraintViolation(const QSqlError& e) const {
  const QString code = e.nativeErrorCode();
  if (_dialect == SqlDialect::Postgres) return code == "23505";  // unique_violation
  // SQLite's extended result codes for UNIQUE / PRIMARY KEY violations, and the basic one.
  return code == "19" || code == "2067" || code == "1555";
}

void SqlCloudStore::configureSession(QSqlDatabase& database) {
  // Keeps "already exists, skipping" notices out of the service's log.
  if (_dialect == SqlDialect::Postgres) QSqlQuery(database).exec("SET client_min_messages TO warning");
}

bool SqlCloudStore::lostConnection(const QSqlError& e) const {
  // SQLite has no server to lose. For PostgreSQL, class 08 is a lost connection, and a
  // server restart ends sessions with 57P01; the driver may report neither when the socket
  // is simply gone, so a connection error without a code counts too.
  if (_dialect != SqlDialect::Postgres) return false;
  const QString code = e.nativeErrorCode();
  return code.startsWith("08") || code == "57P01" || code == "57P02" || code == "57P03" ||
         (code.isEmpty() && e.type() == QSqlError::ConnectionError) ||
         (code.isEmpty() && e.type() == QSqlError::StatementError);
}

void SqlCloudStore::reopen() {
  QSqlDatabase database = db();
  database.close();
  if (database.open()) {
    configureSession(database);
    qDebug().noquote() << "[store] reconnected to the database";
    return;
  }
  const QString why = database.lastError().text();
  database.close();
  // Every request of the outage would otherwise wait on its own connection attempt.
  _nextOpenAtMs = _uptime.elapsed() + kReopenPauseMs;
  throw StoreUnavailable(QStringLiteral("database unavailable: %1").arg(why).toStdString());
}

void SqlCloudStore::ensureOpen() {
  if (db().isOpen()) return;
  if (_uptime.elapsed() < _nextOpenAtMs) throw StoreUnavailable("database unavailable");
  reopen();
}

QSqlQuery SqlCloudStore::run(const QString& sql, const QVariantList& values, bool* taken) {
  ensureOpen();
  for (int attempt = 0;; ++attempt) {
    QSqlQuery q(db());
    if (!q.prepare(sql)) {
      if (attempt == 0 && lostConnection(q.lastError())) {
        reopen();
        continue;
      }
      fail("prepare", q.lastError());
    }
    for (const QVariant& v : values) {
      // A null QString binds as SQL NULL; every text column here means "" by that.
      const bool nullText = v.metaType().id() == QMetaType::QString && v.toString().isNull();
      q.addBindValue(nullText ? QVariant(QStringLiteral("")) : v);
    }
    if (q.exec()) return q;
    if (taken && isConstraintViolation(q.lastError())) {
      *taken = true;
      return q;
    }
    // Only statements that read or are safe to repeat come back here; a write that failed
    // for a lost connection did not happen, so running it once more is what was asked. A
    // second failure on a connection just opened is the statement's own.
    if (attempt == 0 && lostConnection(q.lastError())) {
      reopen();
      continue;
    }
    fail("exec", q.lastError());
  }
}

// A new SQLite file has user_version 0, and an empty schema_version table reads as 0 too, so 0
// means that no migration has run yet.
int SqlCloudStore::schemaVersion() {
  QSqlQuery q(db());
  if (_dialect == SqlDialect::Sqlite) {
    if (!q.exec("PRAGMA user_version") || !q.next()) fail("read schema version", q.lastError());
    return q.value(0).toInt();
  }
  if (!q.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
    fail("read schema version", q.lastError());
  if (!q.exec("SELECT version FROM schema_version")) fail("read schema version", q.lastError());
  return q.next() ? q.value(0).toInt() : 0;
}

// The current version doubles as the index of the step to run: 0 runs kMigrations[0] and records
// 1. Must run inside the caller's transaction, so that the tables and the recorded number change
// together or not at all.
void SqlCloudStore::applyStep(int version) {
  QSqlDatabase database = db();
  const QString int64 = _dialect == SqlDialect::Sqlite ? "INTEGER" : "BIGINT";
  for (const char* sql : kMigrations[version]) {
    // A row with fewer than four statements is padded with null pointers.
    if (!sql) continue;
    QSqlQuery step(database);
    if (!step.exec(QString::fromLatin1(sql).replace("{int64}", int64))) fail("migrate", step.lastError());
  }
  QSqlQuery bump(database);
  bool ok = false;
  if (_dialect == SqlDialect::Sqlite) {
    ok = bump.exec(QStringLiteral("PRAGMA user_version=%1").arg(version + 1));
  } else {
    // Emptying the table first keeps it at one row; schemaVersion() reads just the first it gets.
    ok = bump.exec("DELETE FROM schema_version");
    if (ok) {
      bump.prepare("INSERT INTO schema_version (version) VALUES (?)");
      bump.addBindValue(version + 1);
      ok = bump.exec();
    }
  }
  if (!ok) fail("migrate", bump.lastError());
}

void SqlCloudStore::migrate() {
  QSqlDatabase database = db();
  const bool shared = _dialect == SqlDialect::Postgres;
  if (shared) {
    // Nodes starting together: the first migrates, the others wait and then find it done.
    QSqlQuery lock(database);
    if (!lock.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kMigrationLockKey)))
      fail("lock schema", lock.lastError());
  }
  // The advisory lock belongs to the database session, not to a transaction, so neither commit nor
  // rollback releases it and both ways out below must call this.
  auto unlock = [&] {
    if (!shared) return;
    QSqlQuery q(database);
    q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kMigrationLockKey));
  };
  try {
    // Read only once the lock is held: a node that had to wait then sees the version the first one
    // recorded and skips the loop.
    int version = schemaVersion();
    const int latest = latestSchemaVersion();
    if (version > latest) {
      throw StoreError(QStringLiteral("database schema %1 is newer than this build (%2)")
                           .arg(version)
                           .arg(latest)
                           .toStdString());
    }
    // Each step commits by itself, so after a failure the next start resumes at the step that
    // failed.
    for (; version < latest; ++version) {
      if (!database.transaction()) fail("begin migration", database.lastError());
      try {
        applyStep(version);
      } catch (...) {
        database.rollback();
        throw;
      }
      if (!database.commit()) fail("commit migration", database.lastError());
    }
  } catch (...) {
    unlock();
    throw;
  }
  unlock();
}

// False means the id or the email is already in use; other failures throw.
bool SqlCloudStore::insertUser(const UserRecord& u) {
  bool taken = false;
  run("INSERT INTO users (id, email, name, password_hash, disabled, created_at) VALUES (?, ?, ?, ?, ?, ?)",
      {u.id, u.email, u.name, u.passwordHash, u.disabled ? 1 : 0, u.createdAtMs}, &taken);
  return !taken;
}

std::optional<UserRecord> SqlCloudStore::userByEmail(const QString& email) {
  QSqlQuery q = run(QStringLiteral("SELECT %1 FROM users WHERE email = ?").arg(kUserColumns), {email});
  if (!q.next()) return std::nullopt;
  return readUser(q);
}

std::optional<UserRecord> SqlCloudStore::userById(const QString& id) {
  QSqlQuery q = run(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(kUserColumns), {id});
  if (!q.next()) return std::nullopt;
  return readUser(q);
}

// Counts rows matched, not values changed: disabling an already disabled user still returns true,
// and false means no such email.
bool SqlCloudStore::setUserDisabled(const QString& email, bool disabled) {
  QSqlQuery q = run("UPDATE users SET disabled = ? WHERE email = ?", {disabled ? 1 : 0, email});
  return q.numRowsAffected() > 0;
}

// Passes no taken flag, so a digest that is already stored throws.
void SqlCloudStore::insertToken(const TokenRecord& t) {
  run("INSERT INTO tokens (digest, user_id, expires_at) VALUES (?, ?, ?)",
      {t.digest, t.userId, t.expiresAtMs});
}

// Does not look at the expiry: an expired token is still returned until it is deleted, with
// expiresAtMs for the caller to compare.
std::optional<TokenRecord> SqlCloudStore::tokenByDigest(const QString& digest) {
  QSqlQuery q = run("SELECT digest, user_id, expires_at FROM tokens WHERE digest = ?", {digest});
  if (!q.next()) return std::nullopt;
  return TokenRecord{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong()};
}

void SqlCloudStore::deleteToken(const QString& digest) {
  run("DELETE FROM tokens WHERE digest = ?", {digest});
}

// The bound is inclusive: with nowMs 1000, a token expiring at 1000 goes and one at 1001 stays.
void SqlCloudStore::deleteExpiredTokens(qint64 nowMs) {
  run("DELETE FROM tokens WHERE expires_at <= ?", {nowMs});
}

// False means the id or the code is taken, so a caller can try again with another.
bool SqlCloudStore::insertDevice(const DeviceRecord& d) {
  bool taken = false;
  run("INSERT INTO devices (id, code, owner_id, name, platform, password_hash, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {d.id, d.code, d.ownerId, d.name, d.platform, d.passwordHash, d.createdAtMs}, &taken);
  return !taken;
}

std::optional<DeviceRecord> SqlCloudStore::deviceById(const QString& id) {
  QSqlQuery q = run(QStringLiteral("SELECT %1 FROM devices WHERE id = ?").arg(kDeviceColumns), {id});
  if (!q.next()) return std::nullopt;
  return readDevice(q);
}

std::optional<DeviceRecord> SqlCloudStore::deviceByCode(const QString& code) {
  QSqlQuery q = run(QStringLiteral("SELECT %1 FROM devices WHERE code = ?").arg(kDeviceColumns), {code});
  if (!q.next()) return std::nullopt;
  return readDevice(q);
}

QList<DeviceRecord> SqlCloudStore::devicesOf(const QString& ownerId) {
  // The id breaks ties between devices created in the same millisecond, keeping the order the same
  // from call to call.
  QSqlQuery q = run(
      QStringLiteral("SELECT %1 FROM devices WHERE owner_id = ? ORDER BY created_at, id").arg(kDeviceColumns),
      {ownerId});
  QList<DeviceRecord> out;
  while (q.next()) out << readDevice(q);
  return out;
}

// False means no device has this id.
bool SqlCloudStore::setDevicePasswordHash(const QString& deviceId, const QString& hash) {
  QSqlQuery q = run("UPDATE devices SET password_hash = ? WHERE id = ?", {hash, deviceId});
  return q.numRowsAffected() > 0;
}

}  // namespace halvoren::cloud
