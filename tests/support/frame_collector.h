#pragma once

#include "platform/desktop_capturer.h"
#include "support/event_pump.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace halvoren::test {

// Collects the frames a capture stream delivers (on its own thread) for the test thread.
class FrameCollector : public CaptureFrameSink {
 public:
  void deliverFrame(const CapturedFrame& frame) override {
    std::lock_guard lock(_mutex);
    _frames.push_back(frame);
  }
  // Waits until a frame after the first `after` ones satisfies pred; that frame, or nothing
  // when the event pump's watchdog ran out.
  std::optional<CapturedFrame> waitFor(std::function<bool(const CapturedFrame&)> pred, size_t after = 0) {
    std::optional<CapturedFrame> found;
    pumpUntil([&] {
      std::lock_guard lock(_mutex);
      for (size_t i = after; i < _frames.size(); ++i)
        if (pred(_frames[i])) {
          found = _frames[i];
          return true;
        }
      return false;
    });
    return found;
  }
  std::optional<CapturedFrame> last() const {
    std::lock_guard lock(_mutex);
    if (_frames.empty()) return std::nullopt;
    return _frames.back();
  }
  size_t count() const {
    std::lock_guard lock(_mutex);
    return _frames.size();
  }

 private:
  mutable std::mutex _mutex;
  std::vector<CapturedFrame> _frames;
};

}  // namespace halvoren::test
