#pragma once

#include "core/secret_store.h"

namespace halvoren::test {

// The behaviour every credential backend shares: not stored vs stored, overwrite, exact text
// (non-ASCII, quotes, new lines, empty), independent keys, removing twice. Keys begin with
// prefix so a run never touches other items.
void exerciseSecretStoreContract(SecretStore& store, const QString& prefix);

}  // namespace halvoren::test
