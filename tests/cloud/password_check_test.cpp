// Password checks against verifiers as the service stores them: the thread's reused work
// area must give the same answers as the general path, whatever cost each verifier names.
#include "argon2_verify.h"
#include "secret_tools.h"

#include <sodium.h>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

using cloud::PasswordHasher;
using cloud::verifyArgon2id;

TEST(PasswordCheck, ReusedWorkAreaAgreesWithTheGeneralPath) {
  // Growing, then shrinking again: the one area serves each cost in turn.
  for (const size_t memKib : {size_t(8), size_t(256), size_t(64)}) {
    SCOPED_TRACE(memKib);
    const PasswordHasher hasher(1, memKib);
    const QString stored = hasher.hash(QStringLiteral("口令-right"));
    EXPECT_EQ(verifyArgon2id(stored.toLatin1(), QStringLiteral("口令-right").toUtf8()),
              std::optional<bool>(true));
    EXPECT_EQ(verifyArgon2id(stored.toLatin1(), "wrong"), std::optional<bool>(false));
    EXPECT_TRUE(hasher.verify(stored, QStringLiteral("口令-right")));
    EXPECT_FALSE(hasher.verify(stored, "wrong"));
    // A verifier whose hash was altered matches nothing.
    QByteArray altered = stored.toLatin1();
    altered[altered.size() - 2] = altered[altered.size() - 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(verifyArgon2id(altered, QStringLiteral("口令-right").toUtf8()), std::optional<bool>(false));
  }
}

TEST(PasswordCheck, OtherVerifiersTakeTheGeneralPath) {
  ASSERT_GE(sodium_init(), 0);
  char argon2i[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_argon2i_str(argon2i, "right", 5, 3, 8 * 1024), 0);
  for (const QByteArray& notMine :
       {QByteArray(argon2i), QByteArray("$argon2id$v=19$m=8,t=1$c2FsdHNhbHQ$aGFzaA"),
        QByteArray("$argon2id$v=16$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo"), QByteArray("plain text")}) {
    SCOPED_TRACE(notMine.constData());
    EXPECT_EQ(verifyArgon2id(notMine, "right"), std::nullopt);
  }
  const PasswordHasher hasher(1, 8);
  EXPECT_TRUE(hasher.verify(QString::fromLatin1(argon2i), "right"));
  EXPECT_FALSE(hasher.verify(QString::fromLatin1(argon2i), "wrong"));
}

}  // namespace
}  // namespace halvoren::test
