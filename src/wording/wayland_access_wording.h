#pragma once

#include "models/desktop_access.h"

#include <QString>

namespace halvoren {

// The permission panel's and the home screen's texts on a Wayland desktop, where which backend
// serves capture and input, and what the user must do for it, is known only at run time.
class WaylandAccessWording {
 public:
  static QString panel(const DesktopAccess& access);
  static QString hint(const DesktopAccess& access);
  static QString capture(const DesktopAccess& access);
  static QString input(const DesktopAccess& access);
  // The home screen's line where the platform keeps the host from serving unattended sessions.
  static QString homeBanner(const DesktopAccess& access);
};

}  // namespace halvoren
