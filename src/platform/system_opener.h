#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace halvoren {

// Opening a file or URL failed: names the program and its arguments; the message is the
// program's trimmed standard error, empty when it printed nothing (the screens word that).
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
  enum class Slow {
    // A program still running after a minute has hung: it is killed and the open failed.
    fail,
    // A program still running after a few seconds has handed the file to an application and
    // waits for it (xdg-open may): it is left running and the open succeeded.
    leaveRunning,
  };
  static constexpr Ms kFailLimit{60000};
  static constexpr Ms kHandOffLimit{10000};

  ProgramSystemOpener(QString program, Clock& clock = systemClock(), Slow slow = Slow::fail);
  Task<> open(QString pathOrUrl) override;
  const QString& program() const { return _program; }

 private:
  QString _program;
  Clock& _clock;
  Slow _slow;
};

}  // namespace halvoren
