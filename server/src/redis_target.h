#pragma once

#include <QString>

namespace halvoren::cloud {

// Where the Redis server is, from a redis:// URL.
struct RedisTarget {
  QString host = "127.0.0.1";
  int port = 6379;
  QString user;      // Redis 6 ACL user; empty: the default user
  QString password;  // empty: no AUTH
  int database = 0;
  QString error;  // non-empty: the URL is unusable
};

// redis://[[user]:password@]host[:port][/database]
RedisTarget parseRedisUrl(const QString& url);

}  // namespace halvoren::cloud
