#include "core/async/task_scope.h"

#include <QDebug>

namespace halvoren {

namespace detail {
void logUnjoinedFailure(const std::string& label, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qCritical().noquote()
        << QStringLiteral("[task] %1 failed: %2").arg(QString::fromStdString(label), e.what());
  } catch (...) {
    qCritical().noquote() << QStringLiteral("[task] %1 failed").arg(QString::fromStdString(label));
  }
}
}  // namespace detail

TaskScope::~TaskScope() {
  // Closed first, so a destructor that runs below cannot start a new guarded call here.
  std::shared_ptr<detail::GuardedCalls> calls = std::move(_calls);
  destroyRoots();
  cutCalls(*calls, std::make_exception_ptr(ObjectDestroyedError()));
}

void TaskScope::cancelAll() {
  destroyRoots();
  cutCalls(*_calls, std::make_exception_ptr(CancelledError()));
}

void TaskScope::destroyRoots() {
  // Destroying a frame can run destructors that spawn again; repeat until nothing is left.
  while (!_roots.empty()) {
    auto roots = std::move(_roots);
    _roots.clear();
    roots.clear();
  }
}

void TaskScope::cutCalls(detail::GuardedCalls& calls, const std::exception_ptr& why) {
  // Destroying one member frame can end other guarded calls nested in it; they leave the set
  // themselves, so take one at a time.
  while (!calls.calls.empty()) {
    detail::GuardedCall* call = *calls.calls.begin();
    calls.calls.erase(calls.calls.begin());
    call->ownerGone(why);
  }
}

}  // namespace halvoren
