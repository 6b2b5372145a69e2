#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace halvoren {

// What the download dialog does after "下载并安装" failed.
struct UpdateFailure {
  // A cancelled download ends without a word.
  bool quiet = false;
  QString errorText;
  // The installer to offer through "打开安装包": it was downloaded, but installing it failed.
  std::optional<QString> heldFile;

  // `error` is what the download or the install threw; `downloadedFile` is where the verified
  // installer would be, checked on disk.
  static UpdateFailure classify(const std::exception_ptr& error, const QString& downloadedFile);
};

}  // namespace halvoren
