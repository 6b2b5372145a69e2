/*
 * Takes an exclusive lock on one file and keeps the descriptor open while this object lives, as
 * the lock goes with the descriptor. acquire() either stores the descriptor and leaves the role in
 * the file, or reads the role the holder left and closes its own descriptor again. The text in the
 * file serves the answer about the holder; flock alone decides who has the lock.
 */
#include "platform/linux/flock_host_lock.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace halvoren {

namespace {
constexpr char kDesktop[] = "desktop";
constexpr char kAgent[] = "agent";
// The holder writes its role right after taking the lock; a loser that reads in between waits
// this long for it.
constexpr int kRoleWaitMs = 500;
}  // namespace

FlockHostLock::FlockHostLock(QString profileDir) : _profileDir(std::move(profileDir)) {}

FlockHostLock::~FlockHostLock() {
  if (_fd >= 0) ::close(_fd);
}

QString FlockHostLock::path() const {
  return QDir(_profileDir).filePath(QStringLiteral("host.lock"));
}

HostLockState FlockHostLock::acquire(HostRole role) {
  if (_fd >= 0) return HostLockState::Acquired;
  if (!QDir().mkpath(_profileDir)) {
    qDebug().noquote() << "[host-lock] cannot create" << _profileDir;
    return HostLockState::Unavailable;
  }
  // Close-on-exec: a program this process starts (a file opener, say) and that outlives it
  // must not go on holding the lock.
  const QByteArray file = QFile::encodeName(path());
  // No O_TRUNC: the file may belong to a running holder, whose role must stay readable.
  const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    qDebug().noquote() << "[host-lock] cannot open" << path() << ":" << strerror(errno);
    return HostLockState::Unavailable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since the calls below may overwrite errno.
    const int error = errno;
    const HostLockState held = error == EWOULDBLOCK ? readHolder(fd) : HostLockState::Unavailable;
    if (error != EWOULDBLOCK)
      qDebug().noquote() << "[host-lock] cannot lock" << path() << ":" << strerror(error);
    ::close(fd);
    return held;
  }
  // An agent with process id 4321 writes "agent 4321"; readHolder() looks at the first word.
  const QByteArray text = QByteArray(role == HostRole::Desktop ? kDesktop : kAgent) + ' ' +
                          QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  // The file is changed only once the lock is won, and a failure here does not give the lock up.
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0) != text.size())
    qDebug().noquote() << "[host-lock] cannot write the holder into" << path();
  _fd = fd;
  return HostLockState::Acquired;
}

// Blocks the caller for up to about 500 ms, reading from the start of the file every 10 ms or so
// until a known role shows up.
HostLockState FlockHostLock::readHolder(int fd) const {
  QDeadlineTimer deadline(kRoleWaitMs);
  for (;;) {
    char buffer[64] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const QByteArray text = n > 0 ? QByteArray(buffer, static_cast<int>(n)) : QByteArray();
    if (text.startsWith(kDesktop)) return HostLockState::HeldByDesktop;
    if (text.startsWith(kAgent)) return HostLockState::HeldByAgent;
    if (deadline.hasExpired()) return HostLockState::HeldByOther;
    QThread::msleep(10);
  }
}

}  // namespace halvoren
