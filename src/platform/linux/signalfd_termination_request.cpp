/*
 * Turns SIGTERM and SIGINT into a Qt signal emitted from the event loop. Blocking keeps them
 * pending, the descriptor makes them readable, and the notifier then calls onReadable().
 */
#include "platform/linux/signalfd_termination_request.h"

#include <QDebug>
#include <QSocketNotifier>

#include <sys/signalfd.h>
#include <unistd.h>
#include <csignal>

namespace halvoren {

namespace {
// Shared by blockSignals() and create(), so the signals blocked and the signals read stay the
// same.
sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void SignalfdTerminationRequest::blockSignals() {
  const sigset_t set = terminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::unique_ptr<TerminationRequest> SignalfdTerminationRequest::create() {
  const sigset_t set = terminationSet();
  const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TerminationRequest>(new SignalfdTerminationRequest(fd));
}

SignalfdTerminationRequest::SignalfdTerminationRequest(int fd)
    : _fd(fd), _notifier(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
  connect(_notifier.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
}

SignalfdTerminationRequest::~SignalfdTerminationRequest() {
  // The notifier goes before the descriptor it watches is closed.
  _notifier.reset();
  ::close(_fd);
}

void SignalfdTerminationRequest::onReadable() {
  signalfd_siginfo info;
  // Drains what is pending, as one activation may cover both signals; the non-blocking descriptor
  // makes the last read fail instead of stalling the loop.
  while (::read(_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    qDebug().noquote() << "[signals] termination signal" << info.ssi_signo;
    emit requested(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace halvoren
