/*
 * Copies a hiredis reply tree into a RedisValue that owns its data, so the caller can free the
 * reply straight afterwards.
 */
#include "redis_value.h"

#include <hiredis/hiredis.h>

namespace halvoren::cloud {

RedisValue RedisValue::from(const redisReply* r) {
  RedisValue v;
  // A null reply, a nil reply and reply types without a case below come out as Kind::Nil.
  if (!r) return v;
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      v.kind = Kind::Integer;
      v.integer = r->integer;
      break;
    case REDIS_REPLY_STRING:
      v.kind = Kind::Text;
      // The explicit length keeps zero bytes inside the value.
      v.text = QByteArray(r->str, static_cast<qsizetype>(r->len));
      break;
    case REDIS_REPLY_STATUS:
      v.kind = Kind::Status;
      v.text = QByteArray(r->str, static_cast<qsizetype>(r->len));
      break;
    case REDIS_REPLY_ERROR:
      v.kind = Kind::Error;
      v.text = QByteArray(r->str, static_cast<qsizetype>(r->len));
      break;
    case REDIS_REPLY_ARRAY:
      v.kind = Kind::Array;
      // Nested arrays are copied by recursion, in their order.
      for (size_t i = 0; i < r->elements; ++i) v.elements << from(r->element[i]);
      break;
    default:
      break;
  }
  return v;
}

}  // namespace halvoren::cloud
