/*
 * Builds the two namespaces by running the ip tool and moves the calling thread between them with
 * setns. The constructor stops at the first step that fails and leaves a reason, and the
 * destructor removes whatever had been made by then.
 */
#include "netns_pair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace halvoren::test {

// The process id in the names keeps test programs running side by side from colliding.
NetnsPair::NetnsPair() : _tag(QString::number(QCoreApplication::applicationPid())) {
  if (QStandardPaths::findExecutable("ip").isEmpty() && !QFile::exists("/usr/sbin/ip") &&
      !QFile::exists("/sbin/ip")) {
    _whyNot = "the ip tool is not installed";
    return;
  }
  // A namespace belongs to a thread, so the handle comes from thread-self; /proc/self would give
  // the main thread's.
  _home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (_home < 0) {
    _whyNot = "this thread's network namespace cannot be opened";
    return;
  }
  for (Side side : {Side::A, Side::B}) {
    if (!run({"netns", "add", name(side)})) {
      _whyNot = "network namespaces are not permitted here (ip netns add failed)";
      return;
    }
    // Noted after each add, so side A is still deleted when adding side B fails.
    _created[side == Side::A ? 0 : 1] = true;
  }
  const QString a = device(Side::A), b = device(Side::B);
  const bool linked =
      run({"link", "add", a, "netns", name(Side::A), "type", "veth", "peer", "name", b, "netns",
           name(Side::B)}) &&
      run({"-n", name(Side::A), "addr", "add", address(Side::A) + "/24", "broadcast", "+", "dev", a}) &&
      run({"-n", name(Side::B), "addr", "add", address(Side::B) + "/24", "broadcast", "+", "dev", b}) &&
      run({"-n", name(Side::A), "link", "set", "lo", "up"}) &&
      run({"-n", name(Side::B), "link", "set", "lo", "up"}) &&
      run({"-n", name(Side::A), "link", "set", a, "up"}) &&
      run({"-n", name(Side::B), "link", "set", b, "up"});
  if (!linked || !carrierUp(Side::A, a) || !carrierUp(Side::B, b)) {
    _whyNot = "the veth pair between the namespaces could not be set up";
    return;
  }
  _ready = true;
}

NetnsPair::~NetnsPair() {
  // Must come before the handle is closed. A thread still inside a namespace would also keep it
  // alive after its name is deleted.
  leave();
  if (_home >= 0) ::close(_home);
  for (Side side : {Side::A, Side::B}) {
    if (_created[side == Side::A ? 0 : 1]) run({"netns", "del", name(side)});
  }
}

QString NetnsPair::name(Side side) const {
  return (side == Side::A ? "halvoren-a-" : "halvoren-b-") + _tag;
}

QString NetnsPair::device(Side side) const {
  // Linux allows 15 characters in an interface name, so the prefix is kept short to leave room for
  // the process id.
  return (side == Side::A ? "hva" : "hvb") + _tag;
}

bool NetnsPair::addRoute(Side side, const QStringList& destination) {
  return _ready &&
         run(QStringList{"-n", name(side), "route", "add"} + destination + QStringList{"dev", device(side)});
}

bool NetnsPair::run(const QStringList& args) {
  QProcess p;
  p.start("ip", args);
  // A program that cannot start, runs past ten seconds, crashes or exits with a nonzero code all
  // count as failure.
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A veth end reports its carrier a moment after both ends are up; until then the interface
// is not running and the LAN code rightly ignores it.
bool NetnsPair::carrierUp(Side side, const QString& device) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 10000) {
    QProcess p;
    p.start("ip", {"-n", name(side), "-o", "link", "show", "dev", device});
    if (p.waitForFinished(10000) && p.readAllStandardOutput().contains("LOWER_UP")) return true;
    QThread::msleep(20);
  }
  return false;
}

bool NetnsPair::enter(Side side) {
  if (!_ready) return false;
  const QByteArray path = ("/var/run/netns/" + name(side)).toLocal8Bit();
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Membership does not depend on the descriptor, which can be closed at once. On failure the
  // thread stays where it was.
  const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

void NetnsPair::leave() {
  if (_home >= 0) ::setns(_home, CLONE_NEWNET);
}

}  // namespace halvoren::test
