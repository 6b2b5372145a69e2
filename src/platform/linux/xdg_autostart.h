#pragma once

#include "platform/launch_at_login.h"

namespace halvoren {

// An XDG autostart entry: <config dir>/autostart/<name>.desktop, which desktop sessions
// following the freedesktop rules start at login.
class XdgAutostart final : public LaunchAtLogin {
 public:
  // configDir: $XDG_CONFIG_HOME (or ~/.config) when empty.
  explicit XdgAutostart(QString configDir = {});

  void setup(const QString& appName, const QString& executablePath) override;
  void setEnvironment(const Environment& variables) override;
  void enable() override;
  void disable() override;
  bool isEnabled() const override;

  QString entryPath() const;
  // One argument of an Exec line, quoted by the desktop entry rules when it needs it.
  static QString quoteExecArgument(const QString& argument);
  // The Exec value (before the desktop entry's own escaping): the program, started through
  // env when there are variables.
  static QString execLine(const QString& executablePath, const Environment& variables);

 private:
  QString _configDir;
  QString _appName;
  QString _executable;
  Environment _environment;
};

}  // namespace halvoren
