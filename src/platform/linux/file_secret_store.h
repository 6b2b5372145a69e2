#pragma once

#include "core/secret_store.h"

#include <QMap>
#include <QString>

#include <optional>

namespace halvoren {

// Credentials in a JSON file readable by the owner only (0600), for desktops without an
// unlocked Secret Service. Weaker than a keyring: the values are protected by file
// permissions alone, which is why choosing this store is logged. Each entry carries the time
// it was written, and a removal can be kept as an entry of its own, so the file can later be
// merged into a keyring key by key.
class FileSecretStore final : public SecretStore {
 public:
  // One key's entry: its value, or none for a recorded removal; when it was written.
  struct Record {
    std::optional<QString> value;
    qint64 atMs = 0;
  };

  explicit FileSecretStore(QString filePath);

  std::optional<QString> read(const QString& key) override;
  void write(const QString& key, const QString& value) override;
  // Drops the key's entry.
  void remove(const QString& key) override;
  QString backendName() const override { return QStringLiteral("file"); }

  // Records that the key was removed now, for a later merge.
  void recordRemoval(const QString& key);
  // The key's entry, if the file has one; throws like read().
  std::optional<Record> record(const QString& key) const;
  // Every entry, for merging them elsewhere; throws like read().
  QMap<QString, Record> records() const { return load(); }
  // Deletes the file with everything in it.
  void discard();
  bool exists() const;

  const QString& filePath() const { return _path; }
  static QString defaultFileName() { return QStringLiteral("secrets.json"); }

 private:
  QMap<QString, Record> load() const;
  void save(const QMap<QString, Record>& records) const;

  QString _path;
};

}  // namespace halvoren
