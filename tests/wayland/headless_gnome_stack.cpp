/*
 * Builds a private desktop session out of child processes and tears it down again. The constructor
 * writes a bus configuration into a temporary runtime directory, then starts the bus, PipeWire,
 * its session manager and the compositor in that order, and sets _ok only after the compositor's
 * names answer. Children take their environment from _env, while this process's own variables
 * change only once the compositor has started. startPortal() extends a session that came up;
 * failures leave their text in _error. The destructor stops the children and restores the
 * variables.
 */
#include "headless_gnome_stack.h"

#include "platform/linux/gio_bus.h"
#include "support/event_pump.h"
#include "support/private_bus_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace halvoren::test {

namespace {

// Every variable the constructor changes in this process must be listed here, since the destructor
// restores these and no others.
const char* const kVariables[] = {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY",
                                  "XDG_SESSION_TYPE"};

}  // namespace

// Searches PATH and returns the first program not found; an empty string means all are there.
QString HeadlessGnomeStack::missingProgram() {
  for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "mutter"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
      return QString::fromLatin1(program);
  return {};
}

namespace {

// startPortal() picks these by index, so a change of order here must be matched in its steps.
const char* const kPortalPrograms[] = {
    "/usr/libexec/at-spi-bus-launcher", "/usr/libexec/xdg-permission-store",
    "/usr/libexec/xdg-desktop-portal-gnome", "/usr/libexec/xdg-desktop-portal"};

}  // namespace

// These are absolute paths, so each is tested directly for being executable and PATH plays no
// part.
QString HeadlessGnomeStack::missingPortalProgram() {
  for (const char* program : kPortalPrograms)
    if (!QFileInfo(QString::fromLatin1(program)).isExecutable()) return QString::fromLatin1(program);
  return {};
}

bool HeadlessGnomeStack::startPortal() {
  // Also refuses after an earlier portal start failed, because that leaves _ok false.
  if (!_ok) return false;
  // The portal picks its backend by the desktop's name, and its dialogs are Wayland clients.
  _env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
  _env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-halvoren"));
  _env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
  // Each waits for the one before it on the bus: nothing here is started by activation.
  const struct {
    const char* program;
    QStringList args;
    const char* name;
  } steps[] = {
      {kPortalPrograms[0], {QStringLiteral("--launch-immediately")}, "org.a11y.Bus"},
      {kPortalPrograms[1], {}, "org.freedesktop.impl.portal.PermissionStore"},
      {kPortalPrograms[2], {}, "org.freedesktop.impl.portal.desktop.gnome"},
      {kPortalPrograms[3], {}, "org.freedesktop.portal.Desktop"},
  };
  // Stays false if a step fails, so ok() then reports the whole stack as down, not just the
  // portal.
  _ok = false;
  for (const auto& step : steps)
    if (!_startProcess(QString::fromLatin1(step.program), step.args) || !_waitForName(step.name))
      return false;
  _ok = true;
  return true;
}

// Waits until the name answers, but gives up as soon as any child has ended, so a crash is
// reported at once instead of as a timeout.
bool HeadlessGnomeStack::_waitForName(const char* name) {
  GioBus probe = GioBus::openSession();
  const bool up = probe && pumpUntil([&] {
                    for (const auto& p : _processes)
                      if (p->state() != QProcess::Running) return true;
                    return probe.nameAnswers(name);
                  });
  // Checked before the result, because the wait also returns true when a process died.
  for (const auto& p : _processes)
    if (p->state() != QProcess::Running) {
      _error = QStringLiteral("%1 ended early\n%2").arg(p->program(), logTail());
      return false;
    }
  if (up) return true;
  _error = QStringLiteral("%1 did not appear on the bus\n%2").arg(QLatin1String(name), logTail());
  return false;
}

HeadlessGnomeStack::HeadlessGnomeStack(std::vector<QSize> monitors) {
  // Saved before the first early return, so the destructor can restore even after a failed start.
  for (const char* name : kVariables) _savedEnv.emplace_back(name, qgetenv(name));
  if (!_runtime.isValid()) {
    _error = QStringLiteral("no temporary directory");
    return;
  }
  // A runtime directory must be accessible to its owner alone (mode 0700).
  QFile::setPermissions(_runtime.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString bus = _runtime.path() + QStringLiteral("/bus");

  _env = QProcessEnvironment::systemEnvironment();
  _env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
  _env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + bus);
  // The compositor must not take an X display of the surrounding test environment for its own.
  _env.remove(QStringLiteral("DISPLAY"));
  _env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  _env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
  // Software rendering only: the machine may have no GPU.
  _env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));

  // No service activation: nothing a program under test asks for (a keyring, say) is started
  // behind the test's back; the session has what the test starts in it.
  const QString busConfig = _runtime.path() + QStringLiteral("/bus.conf");
  {
    // The inner scope closes the file, which flushes it to disk before dbus-daemon reads it.
    QFile conf(busConfig);
    if (!conf.open(QIODevice::WriteOnly)) {
      _error = QStringLiteral("cannot write %1").arg(busConfig);
      return;
    }
    conf.write(privateSessionBusConfig("unix:path=" + bus).toUtf8());
  }
  // With --nofork the daemon stays our direct child, so its state can be watched and it can be
  // stopped. Its socket must exist before anything connects.
  if (!_startProcess(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--config-file=") + busConfig}) ||
      !_waitForPath(bus))
    return;
  // The session manager connects to this socket, so it has to exist first.
  if (!_startProcess(QStringLiteral("pipewire"), {}) ||
      !_waitForPath(_runtime.path() + QStringLiteral("/pipewire-0")))
    return;
  if (!_startProcess(QStringLiteral("wireplumber"), {})) return;
  QStringList args{QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--no-x11"),
                   QStringLiteral("--wayland-display"), QStringLiteral("wayland-halvoren")};
  // One option pair per monitor: QSize(1280, 720) becomes "--virtual-monitor 1280x720".
  for (const QSize& size : monitors)
    args << QStringLiteral("--virtual-monitor")
         << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
  if (!_startProcess(QStringLiteral("mutter"), args)) return;

  // Must come before the probe below, which finds the session bus through this process's
  // environment.
  for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE"})
    qputenv(name, _env.value(QString::fromLatin1(name)).toUtf8());
  qputenv("WAYLAND_DISPLAY", "wayland-halvoren");
  qunsetenv("DISPLAY");

  // Up once the compositor's API answers and its monitors are configured.
  GioBus probe = GioBus::openSession();
  const bool up = probe && pumpUntil([&] {
                    for (const auto& p : _processes)
                      if (p->state() != QProcess::Running) return true;
                    return probe.nameAnswers("org.gnome.Mutter.ScreenCast") &&
                           probe.nameAnswers("org.gnome.Mutter.RemoteDesktop");
                  });
  for (const auto& p : _processes)
    if (p->state() != QProcess::Running) {
      _error = QStringLiteral("%1 ended early\n%2").arg(p->program(), logTail());
      return;
    }
  if (!up) {
    _error = QStringLiteral("the compositor's API did not appear on the bus\n") + logTail();
    return;
  }
  _ok = true;
}

HeadlessGnomeStack::~HeadlessGnomeStack() {
  // Reverse start order: the compositor goes before PipeWire, and the bus they use goes last. Each
  // gets five seconds to end by itself before it is killed.
  for (auto it = _processes.rbegin(); it != _processes.rend(); ++it) {
    QProcess& p = **it;
    if (p.state() == QProcess::NotRunning) continue;
    p.terminate();
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished(2000);
    }
  }
  for (const auto& [name, value] : _savedEnv) {
    // A null value means the variable was unset, which differs from set but empty.
    if (value.isNull())
      qunsetenv(name.constData());
    else
      qputenv(name.constData(), value);
  }
}

// The name must match the one it was started with: "mutter" is bare, but portal programs need
// their full path.
qint64 HeadlessGnomeStack::pidOf(const QString& program) const {
  for (const auto& p : _processes)
    if (p->program() == program && p->state() == QProcess::Running) return p->processId();
  return 0;
}

QProcessEnvironment HeadlessGnomeStack::clientEnvironment() const {
  // _env has no WAYLAND_DISPLAY until startPortal() runs, so a copy gets it here.
  QProcessEnvironment env = _env;
  env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-halvoren"));
  env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
  return env;
}

bool HeadlessGnomeStack::_startProcess(const QString& program, const QStringList& args) {
  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(_env);
  process->setProcessChannelMode(QProcess::MergedChannels);
  // Named after the file alone: "/usr/libexec/xdg-desktop-portal" logs to
  // "xdg-desktop-portal.log", which logTail() finds by its suffix.
  process->setStandardOutputFile(_runtime.path() +
                                 QStringLiteral("/%1.log").arg(QFileInfo(program).fileName()));
  process->start(program, args);
  if (!process->waitForStarted(5000)) {
    _error = QStringLiteral("%1 did not start: %2").arg(program, process->errorString());
    return false;
  }
  // Only started processes are kept, so the checks for ended ones never meet one that failed to
  // start.
  _processes.push_back(std::move(process));
  return true;
}

bool HeadlessGnomeStack::_waitForPath(const QString& path) {
  if (pumpUntil([&] { return QFileInfo::exists(path); })) return true;
  _error = QStringLiteral("%1 never appeared\n%2").arg(path, logTail());
  return false;
}

QString HeadlessGnomeStack::logTail() const {
  QString out;
  for (const QFileInfo& log : QDir(_runtime.path()).entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
    QFile f(log.filePath());
    if (!f.open(QIODevice::ReadOnly)) continue;
    // At most the last 1500 bytes of each log, to keep failure messages short.
    out += QStringLiteral("--- %1\n%2\n").arg(log.fileName(), QString::fromUtf8(f.readAll().right(1500)));
  }
  return out;
}

}  // namespace halvoren::test
