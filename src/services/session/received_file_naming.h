#pragma once

#include <QString>

namespace halvoren {

// How an incoming file is named on this disk: the peer chooses neither the folder nor a name
// the file system would misread.
class ReceivedFileNaming {
 public:
  // The folder joined with `name`, or "base (n).ext" for the first free n up to 999.
  static QString uniqueTargetFile(const QString& folder, const QString& name, qint64 nowUs);
  // The base name with characters file systems refuse replaced by "_" and text-direction
  // controls dropped; "file.bin" when nothing usable is left.
  static QString sanitizeName(const QString& name);
  // The id names the partial file, so only a plain token is taken.
  static bool isValidTransferId(const QString& id);
};

}  // namespace halvoren
