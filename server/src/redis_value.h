#pragma once

#include <QByteArray>
#include <QList>

struct redisReply;

namespace halvoren::cloud {

// One reply from Redis, copied out of the library's memory.
struct RedisValue {
  enum class Kind { Nil, Integer, Text, Status, Error, Array };
  Kind kind = Kind::Nil;
  long long integer = 0;
  QByteArray text;  // Text, Status and Error
  QList<RedisValue> elements;

  bool isError() const { return kind == Kind::Error; }
  static RedisValue from(const redisReply* reply);
};

}  // namespace halvoren::cloud
