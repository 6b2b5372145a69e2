#pragma once

#include "core/secret_store.h"
#include "platform/linux/file_secret_store.h"

#include <QString>

#include <memory>
#include <optional>

namespace halvoren {

// What the fallback needs from a keyring besides the values themselves.
class Keyring : public SecretStore {
 public:
  // Why the keyring cannot be used right now (missing or locked); empty when it can.
  virtual QString problem() = 0;
  // When the key's value was last written (milliseconds since the epoch); none without one.
  virtual std::optional<qint64> writtenAtMs(const QString& key) = 0;
};

// The keyring when it can be used, else a private file, merged into the keyring once it can.
//
// While a keyring that exists is locked, the file holds what was written and removed in the
// meantime, each with its time; a key the file knows nothing about is unknown, not "not
// stored" (so nothing is built on an empty read and later written over the real value). Each
// operation first checks whether the keyring has become usable; then the file is merged in
// key by key, the newer write winning and removals applied, and deleted. Without any keyring
// the file is simply the store.
class KeyringFallbackStore final : public SecretStore {
 public:
  // keyring may be null (no Secret Service at all).
  KeyringFallbackStore(std::unique_ptr<Keyring> keyring, QString filePath);

  std::optional<QString> read(const QString& key) override;
  void write(const QString& key, const QString& value) override;
  void remove(const QString& key) override;
  QString backendName() const override;

  // Uses the keyring if it has become usable, merging the file into it first. True when the
  // keyring is in use.
  bool useKeyringIfUsable();

 private:
  void mergeFile();

  std::unique_ptr<Keyring> _keyring;
  FileSecretStore _file;
  bool _keyringInUse = false;
};

}  // namespace halvoren
