#pragma once

#include "platform/termination_request.h"

#include <memory>

class QSocketNotifier;

namespace halvoren {

// SIGTERM and SIGINT read from a signalfd on the loop, so no handler runs at an arbitrary
// point of the program. The two signals must be blocked in every thread, which only works when
// blockSignals() runs before the process starts any thread: call it first thing in main.
class SignalfdTerminationRequest final : public TerminationRequest {
 public:
  // Blocks SIGTERM and SIGINT in the calling thread (and so in every thread started later).
  static void blockSignals();
  // nullptr when the signalfd cannot be made.
  static std::unique_ptr<TerminationRequest> create();
  ~SignalfdTerminationRequest() override;

 private:
  explicit SignalfdTerminationRequest(int fd);
  void onReadable();

  int _fd;
  std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace halvoren
