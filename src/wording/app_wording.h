#pragma once

#include <QString>

namespace halvoren {

// Short texts the user sees that come from services and platform backends rather than from a
// screen. Kept here so those layers hold no user-facing wording of their own.
class AppWording {
 public:
  // A LAN connection to a host did not come about.
  static QString lanConnectFailed();
  // The machine name used when the host name cannot be read.
  static QString thisComputer();
  // Opening a file or address failed and the opener said nothing about why.
  static QString openFailed();

  // Share quality presets by id ("low", "mid", "high", "relay").
  static QString shareQualityLow();
  static QString shareQualityMid();
  static QString shareQualityHigh();
  static QString shareQualityRelay();
};

}  // namespace halvoren
