#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace halvoren::test {

// The real halvoren-cloud executable on 127.0.0.1 with a port the kernel picks, for tests
// that talk to it from outside like any client would.
class CloudServiceProcess {
 public:
  // extraArgs go after --listen/--data-dir; cheap password hashing is added unless given.
  explicit CloudServiceProcess(QString dataDir, QStringList extraArgs = {});
  ~CloudServiceProcess();

  // Starts and waits for the "listening on" line; false (with output()) when it fails.
  bool start(int waitMs = 10000);
  // SIGTERM, then waits; returns the exit code (-1 when it had to be killed).
  int stop(int waitMs = 10000);
  bool running() const;
  // The environment of the next start(); without it the child inherits the test's own.
  void setEnvironment(QProcessEnvironment environment) { _environment = std::move(environment); }

  quint16 port() const { return _port; }
  // The running process's id (0 when it is not running), for reading its /proc entries.
  qint64 pid() const { return _process ? _process->processId() : 0; }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
  QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(_port); }
  QString output() const { return _output; }
  static QString binaryPath();

 private:
  void failOnSanitizerReport();

  QString _dataDir;
  QStringList _extraArgs;
  std::optional<QProcessEnvironment> _environment;
  std::unique_ptr<QProcess> _process;
  quint16 _port = 0;
  QString _output;
  bool _reportedFinding = false;
};

}  // namespace halvoren::test
