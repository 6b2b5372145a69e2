#include "support/cloud_service_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace halvoren::test {

CloudServiceProcess::CloudServiceProcess(QString dataDir, QStringList extraArgs)
    : _dataDir(std::move(dataDir)), _extraArgs(std::move(extraArgs)) {}

CloudServiceProcess::~CloudServiceProcess() {
  if (running()) {
    stop();
  } else if (_process) {
    _output += QString::fromUtf8(_process->readAll());
    failOnSanitizerReport();
  }
}

void CloudServiceProcess::failOnSanitizerReport() {
  // A sanitizer's finding in the service fails the test that caused it, whether or not the
  // test looks at the exit status or the output. (Under scripts/run-tests ASan writes its
  // reports to files, which the script checks; UBSan always writes here.) Reported once.
  if (_reportedFinding) return;
  for (const char* marker : {"runtime error: ", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"}) {
    if (_output.contains(QLatin1String(marker))) {
      _reportedFinding = true;
      ADD_FAILURE() << "halvoren-cloud reported a sanitizer finding:\n" << _output.toStdString();
      return;
    }
  }
}

QString CloudServiceProcess::binaryPath() {
  return QStringLiteral(HALVOREN_BINARY_DIR "/server/halvoren-cloud");
}

bool CloudServiceProcess::start(int waitMs) {
  _process = std::make_unique<QProcess>();
  _process->setProcessChannelMode(QProcess::MergedChannels);
  if (_environment) _process->setProcessEnvironment(*_environment);
  QStringList args{"--listen", "127.0.0.1:0", "--data-dir", _dataDir};
  // Full-strength argon2id makes every account and device cost ~100 ms; tests need the
  // behaviour, not the cost.
  if (!_extraArgs.contains("--hash-mem-kib"))
    args << "--hash-mem-kib"
         << "8"
         << "--hash-ops"
         << "1";
  // Every test registers its accounts from the one loopback address.
  if (!_extraArgs.contains("--registrations-per-address"))
    args << "--registrations-per-address"
         << "1000000";
  args << _extraArgs;
  _output.clear();
  _port = 0;
  _process->start(binaryPath(), args);
  if (!_process->waitForStarted(waitMs)) {
    _output = _process->errorString();
    return false;
  }
  static const QRegularExpression listening(QStringLiteral("listening on [^\\s]+:(\\d+)"));
  QDeadlineTimer deadline(waitMs);
  while (!deadline.hasExpired()) {
    if (_process->state() == QProcess::NotRunning) break;
    _process->waitForReadyRead(100);
    _output += QString::fromUtf8(_process->readAll());
    const auto m = listening.match(_output);
    if (m.hasMatch()) {
      _port = static_cast<quint16>(m.captured(1).toUInt());
      // From here the log is drained as it comes so the pipe never fills up.
      QObject::connect(_process.get(), &QProcess::readyRead, _process.get(),
                       [this] { _output += QString::fromUtf8(_process->readAll()); });
      return true;
    }
  }
  _output += QString::fromUtf8(_process->readAll());
  return false;
}

int CloudServiceProcess::stop(int waitMs) {
  if (!_process) return -1;
  _process->terminate();
  if (!_process->waitForFinished(waitMs)) {
    _process->kill();
    _process->waitForFinished(waitMs);
    return -1;
  }
  _output += QString::fromUtf8(_process->readAll());
  failOnSanitizerReport();
  return _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
}

bool CloudServiceProcess::running() const {
  return _process && _process->state() != QProcess::NotRunning;
}

}  // namespace halvoren::test
