/*
 * Runs a private PulseAudio as a child process and points this process at it through PULSE_SERVER.
 * The constructor saves the variable; start launches the server with its runtime directory, home
 * and socket under one temporary directory, and changes the variable only once pactl has had an
 * answer over that socket. The destructor ends the child and then puts the saved value back,
 * overwriting any change made in between.
 */
#include "support/sound_server.h"

#include "support/event_pump.h"

#include <QDir>
#include <QStandardPaths>

namespace halvoren::test {

SoundServer::SoundServer() {
  // Kept beside the value because an unset variable and one set to nothing both read as empty, and
  // the destructor has to choose between qputenv and qunsetenv.
  _hadPreviousServer = qEnvironmentVariableIsSet("PULSE_SERVER");
  _previousServer = qgetenv("PULSE_SERVER");
}

SoundServer::~SoundServer() {
  if (_server.state() != QProcess::NotRunning) {
    _server.terminate();
    // Five seconds to end by itself, then kill; the second wait collects the child before QProcess
    // is destroyed.
    if (!_server.waitForFinished(5000)) {
      _server.kill();
      _server.waitForFinished(2000);
    }
  }
  if (_hadPreviousServer)
    qputenv("PULSE_SERVER", _previousServer);
  else
    qunsetenv("PULSE_SERVER");
}

QString SoundServer::serverAddress() const {
  return QStringLiteral("unix:") + _dir.filePath(QStringLiteral("pulse/native"));
}

// Names the socket explicitly, since this process's own PULSE_SERVER does not point there until
// start succeeds. Blocks for up to five seconds; a missing pactl, a crash or a nonzero exit code
// all count as no answer.
bool SoundServer::answers() const {
  QProcess info;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
  info.setProcessEnvironment(env);
  info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
  return info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

bool SoundServer::start() {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
  if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
    _reason = QStringLiteral("pulseaudio and pactl are not installed");
    return false;
  }
  if (!_dir.isValid()) {
    _reason = QStringLiteral("no temporary directory");
    return false;
  }
  QDir(_dir.path()).mkpath(QStringLiteral("pulse"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.path());
  env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), _dir.filePath(QStringLiteral("pulse")));
  env.insert(QStringLiteral("HOME"), _dir.path());
  env.remove(QStringLiteral("PULSE_SERVER"));
  // Off the session bus: there the server claims one well-known name, which a second server
  // (another test running beside this one) could not have.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + _dir.filePath(QStringLiteral("no-bus")));
  _server.setProcessEnvironment(env);
  // Merged so that the readAll in the failure text below also returns what the server wrote to
  // standard error.
  _server.setProcessChannelMode(QProcess::MergedChannels);
  // -n: none of the machine's configuration, only the modules named here.
  _server.start(
      program, {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                QStringLiteral("--load=module-null-sink sink_name=") + sinkName() +
                    QStringLiteral(" rate=48000 channels=2"),
                QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") +
                    _dir.filePath(QStringLiteral("pulse/native")),
                QStringLiteral("--load=module-always-sink")});
  if (!_server.waitForStarted(5000)) {
    _reason = QStringLiteral("pulseaudio did not start");
    return false;
  }
  // The wait also ends when the server dies, so a rejected option does not cost the whole timeout.
  // That makes pumpUntil return true for a dead server too, hence the second look at the state.
  if (!pumpUntil([&] { return _server.state() != QProcess::Running || answers(); }) ||
      _server.state() != QProcess::Running) {
    _reason = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(_server.readAll());
    return false;
  }
  // Set last, so a failed start leaves this process's environment as it was.
  qputenv("PULSE_SERVER", serverAddress().toUtf8());
  return true;
}

}  // namespace halvoren::test
