#pragma once

#include "core/secret_store.h"
#include "platform/linux/file_secret_store.h"

#include <QString>

#include <memory>
#include <optional>

namespace halvoren {

// Whether a keyring can hold this application's values right now.
enum class KeyringState {
  usable,
  // A service without a default collection (a keyring daemon nobody set up): nothing of ours
  // can be in it, and writing to it would ask the user to create a keyring.
  noDefaultCollection,
  locked,
  // The service did not answer the question.
  unreachable,
};

// What the fallback needs from a keyring besides the values themselves.
class Keyring : public SecretStore {
 public:
  // Asked anew on every call: the keyring can be unlocked or set up while the application runs.
  virtual KeyringState state() = 0;
  // Whether the key has an item the keyring will not give out before it is unlocked. Answered
  // without unlocking (and so without prompting the user); throws SecretStoreUnavailable
  // when the keyring cannot tell.
  virtual bool holdsLockedItem(const QString& key) = 0;
  // When the key's value was last written (milliseconds since the epoch); none without one.
  virtual std::optional<qint64> writtenAtMs(const QString& key) = 0;
};

// The keyring when it can be used, else a private file, merged into the keyring once it can.
//
// Without a keyring, or with a service that has no default collection, the file is simply the
// store: a key it does not hold is not stored. While a keyring is locked, the file holds what
// was written and removed in the meantime, each with its time; a key the file does not know
// is "not stored" only when the keyring has no item for it either. A key with a locked item
// is unavailable, not "not stored", so nothing is built on an empty read and later written
// over the real value; a first run, whose keys have no items yet, goes on without waiting for
// an unlock. Each operation first checks whether the keyring has become usable; then the file
// is merged in key by key, the newer write winning and removals applied, and deleted.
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
  // As found by the last useKeyringIfUsable().
  KeyringState _lastState = KeyringState::unreachable;
};

}  // namespace halvoren
