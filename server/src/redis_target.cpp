#include "redis_target.h"

#include <QUrl>

namespace halvoren::cloud {

RedisTarget parseRedisUrl(const QString& text) {
  RedisTarget t;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != "redis" || url.host().isEmpty() || url.hasQuery()) {
    t.error = "the Redis URL must look like redis://host:port/0";
    return t;
  }
  t.host = url.host();
  t.port = url.port(6379);
  t.user = url.userName(QUrl::FullyDecoded);
  t.password = url.password(QUrl::FullyDecoded);
  // Drops the leading slash: "/2" gives database 2, while "/" or no path keeps 0.
  const QString path = url.path().mid(1);
  if (!path.isEmpty()) {
    bool ok = false;
    t.database = path.toInt(&ok);
    if (!ok || t.database < 0) {
      t.error = "the Redis URL's database must be a number";
      return t;
    }
  }
  return t;
}

}  // namespace halvoren::cloud
