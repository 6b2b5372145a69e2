/*
 * Gives each store its own named QtSql connection to a SQLite file and passes it, not yet open, to
 * SqlCloudStore.
 */
#include "sqlite_cloud_store.h"

#include <QAtomicInteger>

namespace halvoren::cloud {

namespace {

QAtomicInteger<quint64> nextConnection{0};

QString connectionName() {
  return QStringLiteral("halvoren-cloud-sqlite-%1").arg(++nextConnection);
}

QSqlDatabase configured(const QString& name, const QString& databasePath) {
  QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", name);
  database.setDatabaseName(databasePath);
  return database;
}

}  // namespace

SqliteCloudStore::SqliteCloudStore(const QString& databasePath)
    : SqliteCloudStore(connectionName(), databasePath) {}

// Takes the name as a parameter because the base needs the same string the connection was
// registered under.
SqliteCloudStore::SqliteCloudStore(const QString& name, const QString& databasePath)
    : SqlCloudStore(SqlDialect::Sqlite, configured(name, databasePath), name) {}

}  // namespace halvoren::cloud
