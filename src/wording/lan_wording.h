#pragma once

#include <QString>

namespace halvoren {

// Texts of LAN direct mode that the user sees.
class LanWording {
 public:
  // Shown for a host whose discovery reply carried no name.
  static QString unknownDeviceName();
};

}  // namespace halvoren
