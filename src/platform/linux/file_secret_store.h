#pragma once

#include "platform/secret_store.h"

#include <QMap>
#include <QString>

namespace halvoren {

// Credentials in a JSON file readable by the owner only (0600), for desktops without an
// unlocked Secret Service. Weaker than a keyring: the values are protected by file
// permissions alone, which is why choosing this store is logged.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(QString filePath);

  std::optional<QString> read(const QString& key) override;
  void write(const QString& key, const QString& value) override;
  void remove(const QString& key) override;
  QString backendName() const override { return QStringLiteral("file"); }

  // Every stored value, for moving them elsewhere; throws like read().
  QMap<QString, QString> readAll() const { return load(); }
  // Deletes the file with everything in it.
  void discard();

  const QString& filePath() const { return _path; }
  static QString defaultFileName() { return QStringLiteral("secrets.json"); }

 private:
  QMap<QString, QString> load() const;
  void save(const QMap<QString, QString>& values) const;

  QString _path;
};

}  // namespace halvoren
