#include "backing_calls.h"

#include <QDebug>

namespace halvoren::cloud {

BackingCalls::BackingCalls(int threads, Ms answerWithin, Clock& clock, StoreWorkers::Open open,
                           std::shared_ptr<ServiceMailbox> mailbox)
    : _answerWithin(answerWithin),
      _clock(&clock),
      _mailbox(std::move(mailbox)),
      _workers(std::make_unique<StoreWorkers>(threads, kMaxQueued, std::move(open))) {}

// The threads finish the calls in hand first; their answers find the mailbox closed.
BackingCalls::~BackingCalls() = default;

void BackingCalls::logDropped(const std::exception& e) {
  qDebug().noquote() << "[cloud] background store work failed:" << e.what();
}

}  // namespace halvoren::cloud
