#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace halvoren {

// Opening a file or URL failed: names the program and its arguments; the message is the
// program's trimmed standard error, or "无法打开安装包" when it printed nothing.
struct OpenFailure : std::runtime_error {
  OpenFailure(QString program, QStringList arguments, QString message)
      : std::runtime_error(message.toStdString()),
        program(std::move(program)),
        arguments(std::move(arguments)),
        message(std::move(message)) {}
  QString program;
  QStringList arguments;
  QString message;
};

// Hands a file (an installer, a received file) or URL to the desktop to open.
class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  // Completes when the opener program exited with 0; OpenFailure otherwise.
  virtual Task<> open(QString pathOrUrl) = 0;
};

// An opener that runs one program with the path as its only argument and waits for it.
class ProgramSystemOpener : public SystemOpener {
 public:
  ProgramSystemOpener(QString program, Clock& clock = systemClock());
  Task<> open(QString pathOrUrl) override;
  const QString& program() const { return _program; }

 private:
  QString _program;
  Clock& _clock;
};

}  // namespace halvoren
