#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace halvoren {

struct ProcessResult {
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::NormalExit;
  QByteArray standardOutput;
  QByteArray standardError;
};

// The program could not be started at all (missing, not executable).
struct ProcessStartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs a program to its end. A program that fails to start raises ProcessStartError at
// once (Qt then emits no `finished`); one still running at the limit is killed and
// TimeoutError raised. Destroying the task kills the process. Neither ever blocks the loop
// waiting for the process to go: it is reaped whenever it ends.
Task<ProcessResult> runProcess(QString program, QStringList arguments, Ms limit,
                               Clock& clock = systemClock());

// The same for programs that may hand off and return at once, or may keep running (a desktop
// opener that waits for the application it started): one still running at the limit is left
// to run on its own and the result is none.
Task<std::optional<ProcessResult>> runProcessOrLeaveRunning(QString program, QStringList arguments, Ms limit,
                                                            Clock& clock = systemClock());

}  // namespace halvoren
