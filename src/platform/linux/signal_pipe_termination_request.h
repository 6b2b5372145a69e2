#pragma once

#include "platform/termination_request.h"

#include <memory>

class QSocketNotifier;

namespace halvoren {

// SIGTERM and SIGINT for a process that could not block them before its first thread (the
// desktop application: the toolkit starts threads of its own before any mode is chosen, and the
// command-line modes that do not ask for this keep the signals' default action). The handler
// only writes the signal's number into a socket pair; the loop reads it. One per process, since
// a signal handler is process-wide: create() gives nullptr while another one exists. The
// previous dispositions come back when it is destroyed.
class SignalPipeTerminationRequest final : public TerminationRequest {
 public:
  static std::unique_ptr<TerminationRequest> create();
  ~SignalPipeTerminationRequest() override;

 private:
  SignalPipeTerminationRequest(int readFd, int writeFd);
  void onReadable();

  int _readFd;
  int _writeFd;
  std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace halvoren
