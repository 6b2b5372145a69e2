#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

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
// once (Qt then emits no `finished`); one still running at the limit is killed, reaped, and
// TimeoutError raised. Destroying the task kills the process.
Task<ProcessResult> runProcess(QString program, QStringList arguments, Ms limit,
                               Clock& clock = systemClock());

}  // namespace halvoren
