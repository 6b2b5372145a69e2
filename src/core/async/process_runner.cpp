#include "core/async/process_runner.h"

#include "core/async/async_errors.h"
#include "core/async/completer.h"

#include <memory>

namespace halvoren {

namespace {

// Lets a process that is still running go without blocking the loop: it is killed (or left
// to run), and the QProcess frees itself once the process has ended.
void release(QProcess* p, bool kill) {
  p->disconnect();
  if (p->state() == QProcess::NotRunning) {
    delete p;
    return;
  }
  // Nobody reads its output any more; a full pipe must not stall a process left running.
  p->closeReadChannel(QProcess::StandardOutput);
  p->closeReadChannel(QProcess::StandardError);
  QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
  if (kill) p->kill();
}

struct ProcessKiller {
  void operator()(QProcess* p) const { release(p, true); }
};

// Waits for the end of the program, or until `limit`: then it is killed (TimeoutError) or,
// with leaveRunning, left to run on its own (none).
Task<std::optional<ProcessResult>> runUntil(QString program, QStringList arguments, Ms limit, Clock& clock,
                                            bool leaveRunning) {
  std::unique_ptr<QProcess, ProcessKiller> process(new QProcess);
  Completer<std::optional<ProcessResult>> done;
  bool timedOut = false;
  QObject::connect(process.get(), &QProcess::errorOccurred, process.get(),
                   [p = process.get(), done](QProcess::ProcessError e) mutable {
                     if (e == QProcess::FailedToStart)
                       done.failWith(ProcessStartError(p->errorString().toStdString()));
                   });
  QObject::connect(process.get(), &QProcess::finished, process.get(),
                   [p = process.get(), done](int code, QProcess::ExitStatus status) mutable {
                     ProcessResult r;
                     r.exitCode = code;
                     r.exitStatus = status;
                     r.standardOutput = p->readAllStandardOutput();
                     r.standardError = p->readAllStandardError();
                     done.complete(std::move(r));
                   });
  Timer limitTimer = clock.after(limit, [p = process.get(), &timedOut, leaveRunning, done]() mutable {
    timedOut = true;
    if (leaveRunning)
      done.complete(std::nullopt);
    else
      p->kill();  // `finished` follows and completes the wait.
  });
  process->start(program, arguments);
  std::optional<ProcessResult> result = co_await done.wait();
  if (timedOut && leaveRunning && !result) {
    release(process.release(), false);
    co_return std::nullopt;
  }
  if (timedOut) throw TimeoutError("process_timeout");
  co_return result;
}

}  // namespace

Task<ProcessResult> runProcess(QString program, QStringList arguments, Ms limit, Clock& clock) {
  std::optional<ProcessResult> result =
      co_await runUntil(std::move(program), std::move(arguments), limit, clock, false);
  co_return std::move(*result);
}

Task<std::optional<ProcessResult>> runProcessOrLeaveRunning(QString program, QStringList arguments, Ms limit,
                                                            Clock& clock) {
  return runUntil(std::move(program), std::move(arguments), limit, clock, true);
}

}  // namespace halvoren
