/*
 * Alternates between testing the condition and processing Qt events, so a condition that already
 * holds returns without running any event.
 */
#include "support/event_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace halvoren::test {

bool pumpUntil(const std::function<bool()>& cond, int limitMs) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

}  // namespace halvoren::test
