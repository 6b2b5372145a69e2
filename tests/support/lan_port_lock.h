#pragma once

#include <QDir>
#include <QLockFile>

namespace halvoren::test {

// The LAN signalling port of `halvoren --agent` is fixed, and a test run shares one network
// namespace: two tests that run a LAN host at the same time (ctest -j) would have one host's
// viewer reach the other. Such tests hold this lock, across processes, while their host runs.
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
