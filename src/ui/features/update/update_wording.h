#pragma once

#include "platform/desktop_platform.h"

#include <QString>

namespace halvoren {

// Texts of the update prompt and the download dialog.
class UpdateWording {
 public:
  static QString upToDate();
  static QString checkFailed();
  static QString later();
  static QString cancel();
  static QString downloadAndInstall();
  static QString openInstaller();
  static QString downloadFailed();
  static QString installFailed(DesktopPlatform platform = kDesktopPlatform);
  static QString digestFailed();
  static QString title(const QString& latest);
  // Shown in place of release notes that are empty.
  static QString currentVersion(const QString& version);
  static QString downloading(int percent);
  static QString updateFailed(const QString& error);
  static QString openFailed(const QString& error);
  // The text of a failure: its own message, or for an opener that said nothing, that the
  // package could not be opened.
  static QString failureText(const std::exception& error);
};

}  // namespace halvoren
