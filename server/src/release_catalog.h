#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace halvoren::cloud {

// Update descriptors from a JSON releases file:
//   {"releases": {"<platform>": {"version", "url", "sha256", "notes", "force", "min_supported"}}}
// "notes" may also be an object keyed by locale. The file is re-read when it changes, so a
// release is published by editing it, without a restart.
class ReleaseCatalog {
 public:
  explicit ReleaseCatalog(QString path);

  // The reply object for one platform, or none when the file names no release for it.
  std::optional<QJsonObject> describe(const QString& platform, const QString& current, const QString& locale);

 private:
  void reloadIfChanged();

  QString _path;
  QDateTime _loadedMtime;
  qint64 _loadedSize = -1;
  QJsonObject _releases;
};

}  // namespace halvoren::cloud
