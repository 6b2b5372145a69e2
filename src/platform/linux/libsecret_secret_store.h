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

  // Why the default collection cannot be used right now (missing or locked); empty when it
  // can. A locked collection makes lookups come back empty without any error, so this is the
  // only way to tell "locked" from "not stored".
  QString defaultCollectionProblem();
  QString problem() override { return defaultCollectionProblem(); }
  // The item's modification time (the keyring keeps whole seconds).
  std::optional<qint64> writtenAtMs(const QString& key) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// The Linux credential store: the keyring when its default collection is reachable and
// unlocked, otherwise a 0600 file in configDir (with one warning line saying so). When the
// keyring is usable again, even later in the same run, the file is merged into it key by key
// and deleted (see KeyringFallbackStore). application names the keyring items (tests use
// their own).
std::unique_ptr<SecretStore> openLinuxSecretStore(const QString& configDir,
                                                  const QString& application = QStringLiteral("halvoren"));

}  // namespace halvoren
