/*
 * Runs the opener program once per request through runProcess and reports a failed start, an
 * abnormal exit or a nonzero exit code to the awaiting caller as one type, OpenFailure.
 */
#include "platform/system_opener.h"

#include "core/async/process_runner.h"

#include <QDebug>

namespace halvoren {

namespace {
// Openers hand off to the desktop and return; this only guards against one that hangs.
constexpr Ms kOpenLimit{60000};
}  // namespace

ProgramSystemOpener::ProgramSystemOpener(QString program, Clock& clock)
    : _program(std::move(program)), _clock(clock) {}

Task<> ProgramSystemOpener::open(QString pathOrUrl) {
  const QStringList arguments{pathOrUrl};
  const QString fallback = QStringLiteral("无法打开安装包");
  ProcessResult result;
  try {
    result = co_await runProcess(_program, arguments, kOpenLimit, _clock);
  } catch (const ProcessStartError& e) {
    // The start error's own text goes to the log; the caller gets the fallback message.
    qDebug().noquote() << "[opener] could not start" << _program << ":" << e.what();
    throw OpenFailure(_program, arguments, fallback);
  }
  if (result.exitStatus == QProcess::NormalExit && result.exitCode == 0) co_return;
  // Standard error is read on failure alone, so warnings from a successful run are ignored.
  const QString err = QString::fromUtf8(result.standardError).trimmed();
  throw OpenFailure(_program, arguments, err.isEmpty() ? fallback : err);
}

}  // namespace halvoren
