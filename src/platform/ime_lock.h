#pragma once

class QObject;

namespace halvoren {

// Keeps this computer's input method out of the way while a viewer sends the keyboard to a remote
// machine, so keys arrive there as plain key presses instead of local compositions. Only the
// lock-count facade (HostIme) calls disable and restore, once per outer lock and unlock; a backend
// absorbs every failure of the system it talks to. Event loop only.
class ImeLock {
 public:
  virtual ~ImeLock() = default;
  // Switch to plain keys, remembering what to go back to.
  virtual void disable() = 0;
  // Go back to what disable remembered; nothing when it remembered nothing.
  virtual void restore() = 0;
  // The view that receives the captured keys. A backend that works per view (rather than on the
  // system's input source) acts on it while locked; the view may be destroyed at any time.
  virtual void addCaptureView(QObject* view) { (void)view; }
};

}  // namespace halvoren
