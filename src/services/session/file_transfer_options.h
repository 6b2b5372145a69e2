#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace halvoren {

// What the file system holding the download folder has left.
struct DiskSpace {
  qint64 availableBytes = 0;
  qint64 totalBytes = 0;
};

struct FileTransferOptions {
  // Where received files go; empty means the user's download folder + "Halvoren".
  QString downloadDir;
  // Reads the space of the file system holding a folder; empty = the real one. Nothing when it
  // cannot be read, and then no file is refused for want of space.
  std::function<std::optional<DiskSpace>(const QString& folder)> diskSpace;
  // A file is refused before its first byte when it would leave less free than the smaller of
  // these two (on a small disk five per cent, otherwise a gigabyte).
  qint64 keepFreeBytes = 1LL << 30;
  int keepFreePercent = 5;
};

}  // namespace halvoren
