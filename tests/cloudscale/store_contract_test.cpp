// The repository's contract, the same table for every database it runs on.
#include "backing_services.h"
#include "cloud_test_support.h"

#include "postgres_cloud_store.h"
#include "secret_tools.h"
#include "sqlite_cloud_store.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace halvoren::test {
namespace {

using cloud::CloudStore;
using cloud::DeviceRecord;
using cloud::TokenRecord;
using cloud::UserRecord;

struct Backend {
  const char* name;
  std::function<std::unique_ptr<CloudStore>(const QTemporaryDir&)> open;
};

std::unique_ptr<CloudStore> openPostgres() {
  const cloud::PostgresTarget target = cloud::parsePostgresUrl(scaleBackends().postgres.url());
  return std::make_unique<cloud::PostgresCloudStore>(target);
}

const Backend kBackends[] = {
    {"Sqlite",
     [](const QTemporaryDir& dir) {
       return std::make_unique<cloud::SqliteCloudStore>(dir.filePath("store.sqlite"));
     }},
    {"Postgres", [](const QTemporaryDir&) { return openPostgres(); }},
};

class StoreContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store = GetParam().open(dir);
  }
  // Ids unique across runs: the PostgreSQL database is shared by the whole binary.
  UserRecord user(const QString& email) {
    return UserRecord{cloud::newId("usr_"), email, "Ann", "$argon2id$hash", false, 1000};
  }
  DeviceRecord device(const QString& owner, const QString& code, qint64 createdAt) {
    return DeviceRecord{cloud::newId("dev_"), code, owner, "box", "linux", "$argon2id$dev", createdAt};
  }
  static QString code() { return QString::number(QRandomGenerator::global()->bounded(100000000, 999999999)); }

  QTemporaryDir dir;
  std::unique_ptr<CloudStore> store;
};

TEST_P(StoreContract, UsersAreUniqueByEmailAndRoundTripExactly) {
  // Text that would break a statement built by pasting values in.
  const QString email = uniqueEmail("o'brien\"; DROP TABLE users; --").toLower();
  UserRecord u = user(email);
  u.name = "Zoë 张 ' \" \\ %";
  ASSERT_TRUE(store->insertUser(u));
  EXPECT_FALSE(store->insertUser(user(email))) << "same e-mail twice";
  UserRecord sameId = user(uniqueEmail("other").toLower());
  sameId.id = u.id;
  EXPECT_FALSE(store->insertUser(sameId)) << "same id twice";

  for (const auto& found : {store->userByEmail(email), store->userById(u.id)}) {
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, u.id);
    EXPECT_EQ(found->email, email);
    EXPECT_EQ(found->name, u.name);
    EXPECT_EQ(found->passwordHash, u.passwordHash);
    EXPECT_FALSE(found->disabled);
    EXPECT_EQ(found->createdAtMs, 1000);
  }
  EXPECT_FALSE(store->userByEmail("' OR '1'='1"));
  EXPECT_TRUE(store->setUserDisabled(email, true));
  EXPECT_TRUE(store->userById(u.id)->disabled);
  EXPECT_FALSE(store->setUserDisabled("nobody@x.test", true));
}

TEST_P(StoreContract, TokensResolveUntilDeletedOrExpired) {
  const UserRecord u = user(uniqueEmail("tok").toLower());
  ASSERT_TRUE(store->insertUser(u));
  // Past 2^31 milliseconds: the column must hold 64 bits on every database.
  const qint64 far = 4'000'000'000'000;
  const TokenRecord live{cloud::newId("d_"), u.id, far};
  const TokenRecord stale{cloud::newId("d_"), u.id, 5000};
  store->insertToken(live);
  store->insertToken(stale);
  ASSERT_TRUE(store->tokenByDigest(live.digest));
  EXPECT_EQ(store->tokenByDigest(live.digest)->expiresAtMs, far);
  EXPECT_EQ(store->tokenByDigest(live.digest)->userId, u.id);
  store->deleteExpiredTokens(6000);
  EXPECT_FALSE(store->tokenByDigest(stale.digest));
  EXPECT_TRUE(store->tokenByDigest(live.digest));
  store->deleteToken(live.digest);
  EXPECT_FALSE(store->tokenByDigest(live.digest));
}

TEST_P(StoreContract, DevicesAreUniqueByIdAndCodeAndListInOrder) {
  const UserRecord owner = user(uniqueEmail("dev").toLower());
  ASSERT_TRUE(store->insertUser(owner));
  const DeviceRecord later = device(owner.id, code(), 2'000'000'000'000);
  const DeviceRecord earlier = device(owner.id, code(), 1'000'000'000'000);
  ASSERT_TRUE(store->insertDevice(later));
  ASSERT_TRUE(store->insertDevice(earlier));
  DeviceRecord sameCode = device(owner.id, later.code, 3);
  EXPECT_FALSE(store->insertDevice(sameCode));
  DeviceRecord sameId = device(owner.id, code(), 3);
  sameId.id = earlier.id;
  EXPECT_FALSE(store->insertDevice(sameId));

  const QList<DeviceRecord> listed = store->devicesOf(owner.id);
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0].id, earlier.id);
  EXPECT_EQ(listed[1].id, later.id);
  EXPECT_EQ(listed[1].createdAtMs, later.createdAtMs);
  EXPECT_EQ(store->deviceByCode(later.code)->id, later.id);
  EXPECT_EQ(store->deviceById(earlier.id)->code, earlier.code);
  EXPECT_TRUE(store->devicesOf("usr_nobody").isEmpty());

  EXPECT_TRUE(store->setDevicePasswordHash(later.id, "$argon2id$new"));
  EXPECT_EQ(store->deviceById(later.id)->passwordHash, "$argon2id$new");
  EXPECT_FALSE(store->setDevicePasswordHash("dev_nobody", "$argon2id$new"));
}

TEST_P(StoreContract, OpeningAgainKeepsDataAndMigratesNothingTwice) {
  const UserRecord u = user(uniqueEmail("reopen").toLower());
  ASSERT_TRUE(store->insertUser(u));
  store.reset();
  store = GetParam().open(dir);
  ASSERT_TRUE(store->userById(u.id));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreContract, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PostgresUrl, AcceptsWhatLibpqTakesAndRefusesTheRest) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* user;
    const char* database;
  } cases[] = {
      {"postgresql://app:s%40cret@db.example:6543/halvoren", true, "db.example", 6543, "app", "halvoren"},
      {"postgres://app@127.0.0.1/halvoren?sslmode=require", true, "127.0.0.1", 5432, "app", "halvoren"},
      {"postgresql:///halvoren?host=/run/postgresql&user=svc", true, "/run/postgresql", 5432, "svc",
       "halvoren"},
      {"postgresql://app@db/halvoren?options=-c%20search_path%3Devil", false, "", 0, "", ""},
      {"postgresql://app@db/halvoren?sslmode=require%20host%3Devil", false, "", 0, "", ""},
      {"postgresql://app@db/", false, "", 0, "", ""},
      {"mysql://app@db/halvoren", false, "", 0, "", ""},
  };
  for (const Case& c : cases) {
    const cloud::PostgresTarget t = cloud::parsePostgresUrl(QString::fromLatin1(c.url));
    EXPECT_EQ(t.error.isEmpty(), c.ok) << c.url << " " << t.error.toStdString();
    if (!c.ok) continue;
    EXPECT_EQ(t.host, QLatin1String(c.host)) << c.url;
    EXPECT_EQ(t.port, c.port) << c.url;
    EXPECT_EQ(t.user, QLatin1String(c.user)) << c.url;
    EXPECT_EQ(t.database, QLatin1String(c.database)) << c.url;
  }
  EXPECT_EQ(cloud::parsePostgresUrl("postgresql://app:s%40cret@db/h").password, "s@cret");
}

}  // namespace
}  // namespace halvoren::test
