#include "platform/linux/signal_pipe_termination_request.h"

#include <QDebug>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace halvoren {

namespace {
// What the handler may touch: an async-signal-safe write end, -1 while no instance exists.
std::atomic<int> writeEnd{-1};
struct sigaction previousTerm;
struct sigaction previousInt;

void onSignal(int signalNumber) {
  const int saved = errno;
  const int fd = writeEnd.load();
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // A full pipe means the loop has a number to read already; this one may be dropped.
  if (fd >= 0) {
    const ssize_t written = ::write(fd, &byte, 1);
    (void)written;
  }
  errno = saved;
}
}  // namespace

std::unique_ptr<TerminationRequest> SignalPipeTerminationRequest::create() {
  if (writeEnd.load() >= 0) return nullptr;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  return std::unique_ptr<TerminationRequest>(new SignalPipeTerminationRequest(fds[0], fds[1]));
}

SignalPipeTerminationRequest::SignalPipeTerminationRequest(int readFd, int writeFd)
    : _readFd(readFd),
      _writeFd(writeFd),
      _notifier(std::make_unique<QSocketNotifier>(readFd, QSocketNotifier::Read)) {
  connect(_notifier.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
  writeEnd.store(_writeFd);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &previousTerm);
  sigaction(SIGINT, &action, &previousInt);
}

SignalPipeTerminationRequest::~SignalPipeTerminationRequest() {
  sigaction(SIGTERM, &previousTerm, nullptr);
  sigaction(SIGINT, &previousInt, nullptr);
  writeEnd.store(-1);
  _notifier.reset();
  ::close(_readFd);
  ::close(_writeFd);
}

void SignalPipeTerminationRequest::onReadable() {
  unsigned char byte = 0;
  while (::read(_readFd, &byte, 1) == 1) {
    qDebug().noquote() << "[signals] termination signal" << int(byte);
    emit requested(int(byte));
  }
}

}  // namespace halvoren
