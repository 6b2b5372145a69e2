#pragma once

#include "platform/ime_lock.h"

#include <functional>

namespace halvoren {

// The lock count in front of an ImeLock backend: several viewer tabs may capture the keyboard in
// overlapping spans, and only the first lock and the last unlock touch the system. Extra unlocks
// are ignored, so a tab that unlocks twice cannot release another tab's lock. Event loop only.
class HostIme {
 public:
  // hideTextInput closes any text entry the application itself has open before the switch; by
  // default the toolkit's input method is hidden.
  explicit HostIme(ImeLock& backend, std::function<void()> hideTextInput = {});

  void lockForRemote();
  void unlock();
  int lockCount() const { return _lockCount; }
  void addCaptureView(QObject* view) { _backend.addCaptureView(view); }

 private:
  void apply(bool lock);

  ImeLock& _backend;
  std::function<void()> _hideTextInput;
  int _lockCount = 0;
};

}  // namespace halvoren
