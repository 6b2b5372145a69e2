/*
 * Wraps one OpenSSL digest context: the constructor prepares it for SHA-256, add feeds it, and
 * finish closes it and keeps the digest for later calls.
 */
#include "services/session/rolling_sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace halvoren {

void RollingSha256::ContextFree::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

RollingSha256::RollingSha256() : _ctx(EVP_MD_CTX_new()) {
  if (!_ctx || EVP_DigestInit_ex(_ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256_unavailable");
}

RollingSha256::~RollingSha256() = default;

void RollingSha256::add(const QByteArray& bytes) {
  add(bytes.constData(), bytes.size());
}

void RollingSha256::add(const char* data, qsizetype size) {
  // A finalised context must not be updated, and a negative size would turn huge in the cast to
  // size_t.
  if (_finished || size <= 0) return;
  if (EVP_DigestUpdate(_ctx.get(), data, size_t(size)) != 1) throw std::runtime_error("sha256_failed");
}

QByteArray RollingSha256::finish() {
  if (!_finished) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_ctx.get(), out, &length) != 1) throw std::runtime_error("sha256_failed");
    _digest = QByteArray(reinterpret_cast<const char*>(out), int(length));
    // Set only after success, so a failed finish stores no digest.
    _finished = true;
  }
  return _digest;
}

QString RollingSha256::finishHex() {
  return QString::fromLatin1(finish().toHex());
}

}  // namespace halvoren
