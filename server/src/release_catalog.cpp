/*
 * Answers update queries from a JSON file whose contents stay cached in memory. describe() first
 * has reloadIfChanged() compare the file's time and size with those of the last load, then builds
 * the reply from the cached object. The cache changes without a lock, so calls must not overlap.
 */
#include "release_catalog.h"

#include "models/app_update_info.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace halvoren::cloud {

ReleaseCatalog::ReleaseCatalog(QString path) : _path(std::move(path)) {}

void ReleaseCatalog::reloadIfChanged() {
  if (_path.isEmpty()) return;
  const QFileInfo info(_path);
  if (!info.exists()) {
    _releases = {};
    // No real file has size -1, so a file that comes back is read again even with its old time
    // stamp.
    _loadedSize = -1;
    return;
  }
  if (info.lastModified() == _loadedMtime && info.size() == _loadedSize) return;
  QFile f(_path);
  // An unreadable file leaves the earlier releases and the recorded time alone, so the next call
  // tries again.
  if (!f.open(QIODevice::ReadOnly)) return;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
  // Recorded before the check below, so a broken file is parsed and logged once, not on every
  // request.
  _loadedMtime = info.lastModified();
  _loadedSize = info.size();
  if (!doc.isObject() || !doc.object().value("releases").isObject()) {
    // Keep serving nothing rather than a half-read file; the operator sees why.
    qDebug().noquote() << "[cloud] releases file is not valid:" << _path << error.errorString();
    _releases = {};
    return;
  }
  _releases = doc.object().value("releases").toObject();
}

std::optional<QJsonObject> ReleaseCatalog::describe(const QString& platform, const QString& current,
                                                    const QString& locale) {
  reloadIfChanged();
  const QJsonValue entry = _releases.value(platform);
  if (!entry.isObject()) return std::nullopt;
  const QJsonObject r = entry.toObject();
  const QString latest = r.value("version").toString();
  if (latest.isEmpty()) return std::nullopt;
  QString notes;
  const QJsonValue n = r.value("notes");
  if (n.isObject()) {
    const QJsonObject byLocale = n.toObject();
    notes = byLocale.value(locale).toString();
    // Keys iterate in sorted order: with notes for "de" and "en", locale "fr" gets the "de" text.
    if (notes.isEmpty() && !byLocale.isEmpty()) notes = byLocale.begin().value().toString();
  } else {
    notes = n.toString();
  }
  // A blank current version counts as outdated.
  QJsonObject out{
      {"ok", true},
      {"update_available", current.trimmed().isEmpty() || halvoren::compareSemver(latest, current) > 0},
      {"latest", latest},
      {"current", current},
      {"url", r.value("url").toString()},
      {"notes", notes},
      {"force", r.value("force").toBool(false)},
  };
  if (r.value("sha256").isString()) out.insert("sha256", r.value("sha256").toString().trimmed().toLower());
  if (r.value("min_supported").isString()) out.insert("min_supported", r.value("min_supported").toString());
  // Made offline (sign-release); passed on for the client to check against its own keys.
  if (r.value("signature").isString()) out.insert("signature", r.value("signature").toString());
  return out;
}

}  // namespace halvoren::cloud
