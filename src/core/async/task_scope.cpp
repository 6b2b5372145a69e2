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

void TaskScope::cancelAll() {
  // Destroying a frame can run destructors that spawn again; repeat until nothing is left.
  while (!_roots.empty()) {
    auto roots = std::move(_roots);
    _roots.clear();
    roots.clear();
  }
}

}  // namespace halvoren
