#pragma once

#include "core/secret_store.h"
#include "platform/linux/keyring_fallback_store.h"

#include <QString>

#include <memory>

namespace halvoren {

// Credentials in the desktop keyring through the Secret Service (libsecret). Items carry the
// attributes application=<application> and key=<key name> and go to the default collection.
// Calls are synchronous D-Bus round trips on the loop thread.
class LibsecretSecretStore final : public Keyring {
 public:
  // Connects to the Secret Service on the session bus. Throws SecretStoreUnavailable when no
  // session bus or no service answers. Tests pass their own application name so they never
  // touch the application's items.
  explicit LibsecretSecretStore(QString application = QStringLiteral("halvoren"));
  ~LibsecretSecretStore() override;

  std::optional<QString> read(const QString& key) override;
  void write(const QString& key, const QString& value) override;
  void remove(const QString& key) override;
  QString backendName() const override { return QStringLiteral("libsecret"); }

  // Whether the default collection exists and is unlocked; detail gets the reason when it is
  // not usable. A locked collection makes lookups come back empty without any error, so this
  // and holdsLockedItem() are the only ways to tell "locked" from "not stored".
  KeyringState collectionState(QString* detail = nullptr);
  KeyringState state() override { return collectionState(); }
  // Why the default collection cannot be used right now; empty when it can.
  QString defaultCollectionProblem();
  bool holdsLockedItem(const QString& key) override;
  // The item's modification time (the keyring keeps whole seconds).
  std::optional<qint64> writtenAtMs(const QString& key) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// The Linux credential store: the keyring when its default collection is reachable and
// unlocked, otherwise a 0600 file in configDir (with one warning line saying so). Without a
// Secret Service, or with one that has no default collection, the file is the store; while
// the collection is locked only keys with a locked item in it are unavailable. When the
// keyring is usable again, even later in the same run, the file is merged into it key by key
// and deleted (see KeyringFallbackStore). application names the keyring items (tests use
// their own).
std::unique_ptr<SecretStore> openLinuxSecretStore(const QString& configDir,
                                                  const QString& application = QStringLiteral("halvoren"));

}  // namespace halvoren
