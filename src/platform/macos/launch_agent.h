#pragma once

#include "platform/launch_at_login.h"

namespace halvoren::macos {

// A per-user LaunchAgent: <home>/Library/LaunchAgents/<label>.plist that launchd loads at login
// and runs once (RunAtLoad) with the program's path as its only argument.
class LaunchAgent final : public LaunchAtLogin {
 public:
  // home: the user's home folder (QDir::homePath() when empty).
  explicit LaunchAgent(QString home = {});

  void setup(const QString& appName, const QString& executablePath) override;
  void setEnvironment(const Environment& variables) override;
  void enable() override;
  void disable() override;
  bool isEnabled() const override;

  QString label() const;
  QString plistPath() const;
  // The property list written by enable.
  QString plistText() const;

 private:
  QString environmentText() const;

  QString _home;
  QString _appName;
  QString _executable;
  Environment _environment;
};

}  // namespace halvoren::macos
