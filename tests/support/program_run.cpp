/*
 * Runs the built program and gathers its output into two growing strings, which the waiting
 * methods search while the event pump runs. start() comes first; waitFor() may follow repeatedly,
 * and finish() ends the run.
 */
#include "support/program_run.h"

#include "support/event_pump.h"

#include <signal.h>

namespace halvoren::test {

void ProgramRun::start(const QProcessEnvironment& env, const QStringList& args) {
  QProcessEnvironment withStateLines = env;
  withStateLines.insert(QStringLiteral("HALVOREN_STATE_LINES"), QStringLiteral("1"));
  process.setProcessEnvironment(withStateLines);
  process.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"), args);
  // The program sees end of file if it reads standard input.
  process.closeWriteChannel();
}

void ProgramRun::read() {
  out += QString::fromUtf8(process.readAllStandardOutput());
  err += QString::fromUtf8(process.readAllStandardError());
}

bool ProgramRun::waitFor(const QRegularExpression& line) {
  pumpUntil([&] {
    read();
    return line.match(out).hasMatch() || process.state() == QProcess::NotRunning;
  });
  // Matched again because the pump also stops on exit or timeout. All output so far is searched,
  // so a line printed before the call counts.
  return line.match(out).hasMatch();
}

QRegularExpression ProgramRun::stateLine(const QString& fields) {
  // "state=connected" matches "state=connected ms=5" but not "state=connected2".
  return QRegularExpression("^" + QRegularExpression::escape(fields) + "( .*)?$",
                            QRegularExpression::MultilineOption);
}

QRegularExpression ProgramRun::hostOnline() {
  return stateLine(QStringLiteral("state=reachable code=reachable"));
}

QRegularExpression ProgramRun::identityLine() {
  return QRegularExpression(QStringLiteral("^device_code=(\\d{9}) password=(\\S+)$"),
                            QRegularExpression::MultilineOption);
}

int ProgramRun::finish(bool terminate) {
  return finish(terminate, kHangLimitMs);
}

int ProgramRun::finish(bool terminate, int limitMs) {
  if (terminate && process.state() != QProcess::NotRunning) ::kill(pid_t(process.processId()), SIGTERM);
  pumpUntil(
      [&] {
        read();
        return process.state() == QProcess::NotRunning;
      },
      limitMs);
  // Picks up output written since the last poll.
  read();
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace halvoren::test
