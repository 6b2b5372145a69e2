#pragma once

#include "core/secret_store.h"

#include <QMap>

namespace halvoren::test {

// Credential storage in a map. `unavailable` makes every operation fail the way a locked or
// missing keyring does, with `unavailableReason` telling which.
class MemorySecretStore final : public SecretStore {
 public:
  std::optional<QString> read(const QString& key) override;
  void write(const QString& key, const QString& value) override;
  void remove(const QString& key) override;
  QString backendName() const override { return QStringLiteral("memory"); }

  QMap<QString, QString> values;
  bool unavailable = false;
  SecretStoreUnavailable::Reason unavailableReason = SecretStoreUnavailable::Reason::failed;
  int reads = 0;
  int writes = 0;

 private:
  void check() const;
};

}  // namespace halvoren::test
