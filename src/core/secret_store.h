#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace halvoren {

// The credential storage could not be reached or is locked. Distinct from "not stored": a
// caller that took a locked keyring for "no token" would sign the user out. The reason says
// whether the user can do something about it (unlock the keyring) or the storage failed.
struct SecretStoreUnavailable : std::runtime_error {
  enum class Reason { failed, locked };

  explicit SecretStoreUnavailable(const std::string& what, Reason why = Reason::failed)
      : std::runtime_error(what), reason(why) {}

  Reason reason;
};

// The system's protected credential storage, one text value per key. Operations are
// synchronous and run on the loop thread; every failure other than "not stored" throws
// SecretStoreUnavailable.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The stored value, or nothing when the key has none.
  virtual std::optional<QString> read(const QString& key) = 0;
  virtual void write(const QString& key, const QString& value) = 0;
  // Removing a key that has no value is not an error.
  virtual void remove(const QString& key) = 0;

  // Short name for diagnostics ("libsecret", "file", "keychain").
  virtual QString backendName() const = 0;
};

}  // namespace halvoren
