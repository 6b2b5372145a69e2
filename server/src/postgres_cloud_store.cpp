#include "postgres_cloud_store.h"

#include <QAtomicInteger>
#include <QUrlQuery>

namespace halvoren::cloud {

namespace {

QAtomicInteger<quint64> nextConnection{0};

// libpq keywords a URL may carry through to the connection; anything else is refused, so a
// URL cannot switch on options nobody reviewed.
const QStringList kPassedOptions{
    "sslmode",          "sslrootcert",         "sslcert", "sslkey", "connect_timeout",
    "application_name", "target_session_attrs"};

bool plainOptionValue(const QString& v) {
  // QPSQL joins options with ';' and libpq splits on spaces: neither may appear in a value.
  for (const QChar c : v) {
    if (c.isSpace() || c == ';' || c == '\'' || c == '\\' || c == '=') return false;
  }
  return !v.isEmpty();
}

QSqlDatabase configured(const QString& name, const PostgresTarget& t) {
  QSqlDatabase database = QSqlDatabase::addDatabase("QPSQL", name);
  database.setHostName(t.host);
  database.setPort(t.port);
  database.setUserName(t.user);
  if (!t.password.isEmpty()) database.setPassword(t.password);
  database.setDatabaseName(t.database);
  // A server that does not answer must not hold a request for the system's TCP time-out:
  // while it is away, requests are to fail fast.
  QString options = t.options;
  if (!options.contains("connect_timeout="))
    options += QString(options.isEmpty() ? "" : ";") + "connect_timeout=2";
  database.setConnectOptions(options);
  return database;
}

QString connectionName() {
  return QStringLiteral("halvoren-cloud-pg-%1").arg(++nextConnection);
}

}  // namespace

PostgresTarget parsePostgresUrl(const QString& text) {
  PostgresTarget t;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "postgresql" && url.scheme() != "postgres")) {
    t.error = "the database URL must look like postgresql://user@host:port/database";
    return t;
  }
  t.host = url.host();
  t.port = url.port(5432);
  t.user = url.userName(QUrl::FullyDecoded);
  t.password = url.password(QUrl::FullyDecoded);
  t.database = url.path(QUrl::FullyDecoded).mid(1);
  QStringList options;
  const QUrlQuery query(url);
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == "host") {
      // A unix socket's directory, libpq's way.
      t.host = value;
    } else if (key == "user") {
      t.user = value;
    } else if (key == "dbname") {
      t.database = value;
    } else if (kPassedOptions.contains(key) && plainOptionValue(value)) {
      options << key + "=" + value;
    } else {
      t.error = QStringLiteral("unsupported database URL parameter %1").arg(key);
      return t;
    }
  }
  if (t.database.isEmpty() || t.database.contains('/')) {
    t.error = "the database URL names no database";
    return t;
  }
  if (t.host.isEmpty()) t.host = "localhost";
  t.options = options.join(';');
  return t;
}

PostgresCloudStore::PostgresCloudStore(const PostgresTarget& target)
    : PostgresCloudStore(connectionName(), target) {}

PostgresCloudStore::PostgresCloudStore(const QString& name, const PostgresTarget& target)
    : SqlCloudStore(SqlDialect::Postgres, configured(name, target), name) {}

}  // namespace halvoren::cloud
