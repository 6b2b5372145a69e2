/*
 * Checks a password against an encoded argon2id verifier by recomputing the hash with the costs
 * and salt the verifier carries. The text is split and validated first, and anything unfit ends
 * the check before hashing starts. The library's working memory comes from a per-thread area
 * through two callbacks, so repeated checks on a thread reuse one block.
 */
#include "argon2_verify.h"

#include <argon2.h>

#include <QList>

#include <cstdint>
#include <memory>
#include <new>

namespace halvoren::cloud {

namespace {

// Far above any cost this service sets; a verifier asking for more is not read here.
constexpr uint32_t kMaxMemKib = 4u * 1024 * 1024;

struct WorkArea {
  std::unique_ptr<uint8_t[]> memory;
  size_t bytes = 0;
};

// One area per thread needs no lock. It grows to the largest size asked for and is freed when the
// thread ends.
thread_local WorkArea tWorkArea;

int lend(uint8_t** memory, size_t bytes) {
  WorkArea& area = tWorkArea;
  // The old block goes before the new one is requested, so the two are never held together.
  // Zeroing the size first keeps the area consistent if the allocation fails, and the next call
  // tries again.
  if (area.bytes < bytes) {
    area.memory.reset();
    area.bytes = 0;
    area.memory.reset(new (std::nothrow) uint8_t[bytes]);
    if (!area.memory) return ARGON2_MEMORY_ALLOCATION_ERROR;
    area.bytes = bytes;
  }
  *memory = area.memory.get();
  return ARGON2_OK;
}

// The library wipes the area before handing it back; the thread keeps it for its next check.
void giveBack(uint8_t*, size_t) {}

std::optional<QByteArray> unbase64(const QByteArray& text) {
  // Without the abort option Qt skips invalid characters and would decode a damaged field to other
  // bytes.
  const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

bool number(const QByteArray& field, const char* name, uint32_t& out) {
  if (!field.startsWith(name)) return false;
  bool ok = false;
  const qulonglong v = field.mid(qsizetype(qstrlen(name))).toULongLong(&ok);
  // The range check comes before the cast, which would turn 4294967297 into 1.
  if (!ok || v == 0 || v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// True is a match, false a mismatch, and nullopt means no verdict was reached, so it must not be
// read as a wrong password.
std::optional<bool> verifyArgon2id(const QByteArray& encoded, const QByteArray& password) {
  // "", "argon2id", "v=19", "m=..,t=..,p=..", salt, hash
  const QList<QByteArray> parts = encoded.split('$');
  if (parts.size() != 6 || !parts[0].isEmpty() || parts[1] != "argon2id") return std::nullopt;
  uint32_t version = 0;
  if (!number(parts[2], "v=", version) || version != ARGON2_VERSION_13) return std::nullopt;
  const QList<QByteArray> costs = parts[3].split(',');
  uint32_t memKib = 0;
  uint32_t passes = 0;
  uint32_t lanes = 0;
  if (costs.size() != 3 || !number(costs[0], "m=", memKib) || !number(costs[1], "t=", passes) ||
      !number(costs[2], "p=", lanes) || memKib > kMaxMemKib) {
    return std::nullopt;
  }
  std::optional<QByteArray> salt = unbase64(parts[4]);
  const std::optional<QByteArray> expected = unbase64(parts[5]);
  if (!salt || !expected || salt->size() < ARGON2_MIN_SALT_LENGTH || expected->size() < ARGON2_MIN_OUTLEN) {
    return std::nullopt;
  }
  // The output length follows the stored hash, since the library compares that many bytes.
  QByteArray computed(expected->size(), Qt::Uninitialized);
  QByteArray pwd = password;
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(computed.data());
  ctx.outlen = static_cast<uint32_t>(computed.size());
  ctx.pwd = reinterpret_cast<uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = reinterpret_cast<uint8_t*>(salt->data());
  ctx.saltlen = static_cast<uint32_t>(salt->size());
  ctx.t_cost = passes;
  ctx.m_cost = memKib;
  ctx.lanes = lanes;
  // Lanes are part of the hash, threads are not: one thread computes them in turn with the same
  // result.
  ctx.threads = 1;
  ctx.version = version;
  ctx.allocate_cbk = &lend;
  ctx.free_cbk = &giveBack;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_verify_ctx(&ctx, expected->constData(), Argon2_id);
  if (rc == ARGON2_OK) return true;
  if (rc == ARGON2_VERIFY_MISMATCH) return false;
  // Anything else (parameters the library refuses, no memory) goes the general way.
  return std::nullopt;
}

}  // namespace halvoren::cloud
