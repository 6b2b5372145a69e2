#pragma once

#include "sql_cloud_store.h"

#include <QString>
#include <QUrl>

namespace halvoren::cloud {

// Where a PostgreSQL database is, from a postgresql:// URL.
struct PostgresTarget {
  QString host;  // a name, an address, or the directory of a unix socket
  int port = 5432;
  QString user;
  QString password;  // empty: libpq's own sources (PGPASSWORD, ~/.pgpass)
  QString database;
  QString options;  // libpq keywords that were allowed through (sslmode, ...)
  QString error;    // non-empty: the URL is unusable
};

// postgresql://user:password@host:port/database?host=/run/postgresql&sslmode=require
PostgresTarget parsePostgresUrl(const QString& url);

// The repository in PostgreSQL, shared by every node of a deployment. Nodes that start at
// the same time migrate the schema one after the other (an advisory lock).
class PostgresCloudStore final : public SqlCloudStore {
 public:
  // Throws StoreError when the server cannot be reached or the schema migrated.
  explicit PostgresCloudStore(const PostgresTarget& target);

 private:
  PostgresCloudStore(const QString& connectionName, const PostgresTarget& target);
};

}  // namespace halvoren::cloud
