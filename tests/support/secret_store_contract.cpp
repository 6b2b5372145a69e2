/*
 * Takes one backend through a fixed series of writes, reads and removals on two keys, where each
 * step builds on the state the step before it left.
 */
#include "support/secret_store_contract.h"

#include <gtest/gtest.h>

namespace halvoren::test {

void exerciseSecretStoreContract(SecretStore& store, const QString& prefix) {
  SCOPED_TRACE(store.backendName().toStdString());
  const QString key = prefix + "_token";
  const QString other = prefix + "_other";
  // A run that stopped halfway may have left this key behind, so it is cleared before the first
  // read.
  store.remove(key);
  EXPECT_EQ(store.read(key), std::nullopt);
  store.write(key, "first");
  EXPECT_EQ(store.read(key), "first");
  const QString tricky = QString::fromUtf8("第二 \"value\" with\nnewline");
  store.write(key, tricky);
  EXPECT_EQ(store.read(key), tricky);
  store.write(key, "");
  EXPECT_EQ(store.read(key), "");
  store.write(other, "kept");
  store.remove(key);
  EXPECT_EQ(store.read(key), std::nullopt);
  EXPECT_EQ(store.read(other), "kept");
  store.remove(key);  // nothing left to remove is not an error
  store.remove(other);
  EXPECT_EQ(store.read(other), std::nullopt);
}

}  // namespace halvoren::test
