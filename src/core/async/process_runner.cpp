#include "core/async/process_runner.h"

#include "core/async/async_errors.h"
#include "core/async/completer.h"

#include <memory>

namespace halvoren {

namespace {
struct ProcessKiller {
  void operator()(QProcess* p) const {
    if (p->state() != QProcess::NotRunning) {
      p->disconnect();
      p->kill();
      p->waitForFinished(1000);
    }
    delete p;
  }
};
}  // namespace

Task<ProcessResult> runProcess(QString program, QStringList arguments, Ms limit, Clock& clock) {
  std::unique_ptr<QProcess, ProcessKiller> process(new QProcess);
  Completer<ProcessResult> done;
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
  Timer limitTimer = clock.after(limit, [p = process.get(), &timedOut] {
    timedOut = true;
    p->kill();  // `finished` follows and completes the wait.
  });
  process->start(program, arguments);
  ProcessResult result = co_await done.wait();
  if (timedOut) throw TimeoutError("process_timeout");
  co_return result;
}

}  // namespace halvoren
