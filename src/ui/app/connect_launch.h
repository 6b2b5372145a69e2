#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace halvoren::ui {

class AppContext;
class HalvorenApp;

// `halvoren --connect CODE [--fullscreen]`: the device to open a tab to once the window is up,
// in this launch or in the running instance it is handed to. The password is the one given in
// the environment; empty, the window asks for it.
struct ConnectLaunch {
  QString code;  // white space removed
  QString password;
  bool fullScreen = false;

  // The request line the running instance reads, newline included. The channel is a socket in
  // the user's private runtime folder, so the password may travel on it.
  QByteArray toLine() const;
  // Absent for anything but a well-formed request line.
  static std::optional<ConnectLaunch> fromLine(const QByteArray& line);

  bool operator==(const ConnectLaunch&) const = default;
};

// Opens the launch's tab in the window (which is shown): at once with a password, or after the
// user typed one into the prompt prefilled with the code; full screen when asked.
void openConnectLaunch(HalvorenApp& window, AppContext& context, const ConnectLaunch& launch);

}  // namespace halvoren::ui
