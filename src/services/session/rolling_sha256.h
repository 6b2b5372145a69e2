#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

namespace halvoren {

// SHA-256 fed piece by piece through one OpenSSL digest context.
class RollingSha256 {
 public:
  RollingSha256();
  ~RollingSha256();
  RollingSha256(const RollingSha256&) = delete;
  RollingSha256& operator=(const RollingSha256&) = delete;

  // Ignored when empty or once finished.
  void add(const QByteArray& bytes);
  void add(const char* data, qsizetype size);
  // Ends the hash on the first call; later calls return the same digest.
  QByteArray finish();
  QString finishHex();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> _ctx;
  QByteArray _digest;
  bool _finished = false;
};

}  // namespace halvoren
