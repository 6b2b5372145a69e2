#pragma once

#include <QDir>
#include <QLockFile>

namespace halvoren::test {

// The LAN signalling port is fixed, and a test run shares one network namespace: two tests that
// run a LAN host at the same time (ctest -j) would have one test's viewer reach the other's host.
// Every test that runs one (`halvoren --agent` without --no-lan, a signed-in application window)
// holds this lock, across processes, from before the host starts until it has gone; in-process
// hosts serve on ports of their own instead. A file lock rather than a test property: the tests
// are listed only when they run, and a property would reach every test of a binary.
class LanPortLock {
 public:
  LanPortLock() : _file(QDir::temp().filePath(QStringLiteral("halvoren-test-lan-port.lock"))) {
    _file.setStaleLockTime(0);
    _locked = _file.lock();
  }
  bool locked() const { return _locked; }

 private:
  QLockFile _file;
  bool _locked = false;
};

}  // namespace halvoren::test
