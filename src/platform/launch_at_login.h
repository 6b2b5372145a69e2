#pragma once

#include <QList>
#include <QString>

#include <utility>

#include <stdexcept>

namespace halvoren {

// The launch-at-login entry could not be written or removed.
struct LaunchAtLoginError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Starts the application when the user logs in. setup names the application and the program to
// start; enable and disable write and remove the system's entry for it (LaunchAtLoginError on
// failure). Loop thread only.
class LaunchAtLogin {
 public:
  using Environment = QList<std::pair<QString, QString>>;

  virtual ~LaunchAtLogin() = default;
  virtual void setup(const QString& appName, const QString& executablePath) = 0;
  // Variables the program is started with, written into the entry by the next enable(): the
  // self-hosted service address this copy runs with must also be the one it starts with at
  // login. setup() leaves them as they are.
  virtual void setEnvironment(const Environment& variables) = 0;
  virtual void enable() = 0;
  virtual void disable() = 0;
  virtual bool isEnabled() const = 0;
};

}  // namespace halvoren
