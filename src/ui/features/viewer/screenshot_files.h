#pragma once

#include <QString>

#include <optional>

namespace halvoren {

// Where a viewer tab's screenshots go and what they are called.
class ScreenshotFiles {
 public:
  // The user's downloads folder, or the documents folder when there is none, with
  // Halvoren/Screenshots under it.
  static QString defaultFolder();
  // The device code as it may appear inside a file name: white space dropped, anything but
  // letters, digits, '.', '-' and '_' replaced by '_', so a code can never name another folder.
  // "unknown" when nothing is left.
  static QString safeCode(const std::optional<QString>& deviceCode);
  // "Screenshot_<code>_<ms>.png".
  static QString fileName(const std::optional<QString>& deviceCode, qint64 epoch_ms);
};

}  // namespace halvoren
