#include "platform/system_opener.h"

#include "core/async/async_errors.h"
#include "core/async/process_runner.h"

#include <QDebug>

namespace halvoren {

ProgramSystemOpener::ProgramSystemOpener(QString program, Clock& clock, Slow slow)
    : _program(std::move(program)), _clock(clock), _slow(slow) {}

Task<> ProgramSystemOpener::open(QString pathOrUrl) {
  const QStringList arguments{pathOrUrl};
  std::optional<ProcessResult> result;
  try {
    if (_slow == Slow::leaveRunning) {
      result = co_await runProcessOrLeaveRunning(_program, arguments, kHandOffLimit, _clock);
    } else {
      result = co_await runProcess(_program, arguments, kFailLimit, _clock);
    }
  } catch (const ProcessStartError& e) {
    qDebug().noquote() << "[opener] could not start" << _program << ":" << e.what();
    throw OpenFailure(_program, arguments, QString());
  } catch (const TimeoutError&) {
    qDebug().noquote() << "[opener]" << _program << "did not return; stopped it";
    throw OpenFailure(_program, arguments, QString());
  }
  if (!result) {
    qDebug().noquote() << "[opener]" << _program << "still runs; left to the application it started";
    co_return;
  }
  if (result->exitStatus == QProcess::NormalExit && result->exitCode == 0) co_return;
  const QString err = QString::fromUtf8(result->standardError).trimmed();
  throw OpenFailure(_program, arguments, err);
}

}  // namespace halvoren
