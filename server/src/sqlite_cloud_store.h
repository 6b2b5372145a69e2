#pragma once

#include "sql_cloud_store.h"

namespace halvoren::cloud {

// The embedded default: one SQLite file in the data directory. The schema is created and
// migrated forward on open (PRAGMA user_version holds the schema version).
class SqliteCloudStore final : public SqlCloudStore {
 public:
  // Throws StoreError when the file cannot be opened or migrated.
  explicit SqliteCloudStore(const QString& databasePath);

 private:
  SqliteCloudStore(const QString& connectionName, const QString& databasePath);
};

}  // namespace halvoren::cloud
