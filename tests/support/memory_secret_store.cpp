/*
 * Keeps secrets in a map, with each read, write and remove passing one check that can throw before
 * the map is touched.
 */
#include "support/memory_secret_store.h"

namespace halvoren::test {

void MemorySecretStore::check() const {
  if (unavailable) throw SecretStoreUnavailable("memory store set unavailable", unavailableReason);
}

std::optional<QString> MemorySecretStore::read(const QString& key) {
  // Counted before the check, so refused reads count too, unlike refused writes.
  ++reads;
  check();
  auto it = values.constFind(key);
  if (it == values.constEnd()) return std::nullopt;
  return *it;
}

void MemorySecretStore::write(const QString& key, const QString& value) {
  check();
  ++writes;
  values.insert(key, value);
}

void MemorySecretStore::remove(const QString& key) {
  check();
  values.remove(key);
}

}  // namespace halvoren::test
