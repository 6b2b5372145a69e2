#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace halvoren::test {

// A headless GNOME Wayland session of our own: a private runtime directory and session bus,
// PipeWire with its session manager, and the compositor with virtual monitors. While it lives,
// this process's XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS point at it (and WAYLAND_DISPLAY
// at its socket), so code under test finds it as it would find a user's session.
class HeadlessGnomeStack {
 public:
  explicit HeadlessGnomeStack(std::vector<QSize> monitors);
  ~HeadlessGnomeStack();
  HeadlessGnomeStack(const HeadlessGnomeStack&) = delete;
  HeadlessGnomeStack& operator=(const HeadlessGnomeStack&) = delete;

  bool ok() const { return _ok; }
  // Why it did not come up, with the tail of the logs.
  QString error() const { return _error; }
  // Whether the programs it needs are installed at all.
  static QString missingProgram();

  // Adds the desktop portal with its GNOME backend (and the accessibility bus its dialogs are
  // read through, and the permission store that keeps restore tokens) to the running session.
  // false with error() when one of them does not come up.
  bool startPortal();
  // Which program of the portal is not installed, empty when all are.
  static QString missingPortalProgram();

  // The environment of a Wayland client of this session.
  QProcessEnvironment clientEnvironment() const;
  QString runtimeDir() const { return _runtime.path(); }
  // The process id of one of the stack's programs ("mutter"…), 0 when it is not running.
  qint64 pidOf(const QString& program) const;
  // The end of each program's log, for failure messages.
  QString logTail() const;

 private:
  bool _startProcess(const QString& program, const QStringList& args);
  bool _waitForPath(const QString& path);
  bool _waitForName(const char* name);

  QTemporaryDir _runtime;
  QProcessEnvironment _env;
  std::vector<std::unique_ptr<QProcess>> _processes;  // in start order
  std::vector<std::pair<QByteArray, QByteArray>> _savedEnv;
  bool _ok = false;
  QString _error;
};

}  // namespace halvoren::test
