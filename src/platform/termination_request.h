#pragma once

#include <QObject>

namespace halvoren {

// Tells the event loop that the process was asked to end (a service manager stopping it, or
// Ctrl-C), so a headless host can hang up and go offline before it exits instead of dying
// mid-session. Loop thread only.
class TerminationRequest : public QObject {
  Q_OBJECT
 public:
  ~TerminationRequest() override = default;

 signals:
  void requested(int signalNumber);
};

}  // namespace halvoren
