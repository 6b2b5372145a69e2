// What a node's lease renewal costs Redis: the same for a node with many agents and sessions
// as for an idle one. Counted from Redis's own command statistics, which include the
// commands a script runs.
#include "backing_services.h"
#include "cloud_test_support.h"
#include "held_keys.h"
#include "redis_client.h"
#include "support/event_pump.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace halvoren::test {
namespace {

using cloud::HeldKeys;

// Calls per command name so far.
std::map<QString, qint64> commandCalls(cloud::RedisClient& redis) {
  const QString info = QString::fromUtf8(redis.command({"INFO", "commandstats"}).text);
  static const QRegularExpression line(QStringLiteral("cmdstat_([a-z|]+):calls=(\\d+)"));
  std::map<QString, qint64> calls;
  for (auto it = line.globalMatch(info); it.hasNext();) {
    const auto m = it.next();
    calls[m.captured(1)] = m.captured(2).toLongLong();
  }
  return calls;
}

TEST(LeaseCost, RenewalTouchesNoKeyPerAgent) {
  PostgresLocal postgres;
  RedisLocal redis;
  ASSERT_TRUE(postgres.start()) << postgres.log().toStdString();
  ASSERT_TRUE(redis.start()) << redis.log().toStdString();
  QTemporaryDir dir;
  CloudServiceProcess node(dir.path(),
                           {"--database", postgres.url(), "--redis", redis.url(), "--lease", "1"});
  ASSERT_TRUE(node.start()) << node.output().toStdString();
  ApiClient api(node.baseUrl());
  const TestAccount owner = registerAccount(api, "many-agents");
  constexpr int kAgents = 120;
  std::vector<std::unique_ptr<WsPeer>> agents;
  for (int i = 0; i < kAgents; ++i) {
    const TestDevice device = createDevice(api, owner);
    agents.push_back(std::make_unique<WsPeer>());
    ASSERT_TRUE(agents.back()->open(agentUrl(node.wsUrl(), owner, device)));
    ASSERT_TRUE(agents.back()->waitFor("ready"));
  }

  // Every renewal writes the lease once; wait for several of them while nothing else
  // happens, then see what else Redis was asked meanwhile.
  cloud::RedisClient stats(cloud::parseRedisUrl(redis.url()));
  const auto before = commandCalls(stats);
  constexpr int kRenewals = 4;
  ASSERT_TRUE(pumpUntil([&] { return commandCalls(stats)["set"] - before.at("set") >= kRenewals; }));
  const auto after = commandCalls(stats);
  qint64 perKeyCalls = 0;
  for (const char* name : {"get", "pexpire", "expire", "exists"}) {
    perKeyCalls += (after.count(name) ? after.at(name) : 0) - (before.count(name) ? before.at(name) : 0);
  }
  EXPECT_LT(perKeyCalls, kAgents) << "a renewal reads or extends each agent's claim";
}

// The lazy refresh: each key comes due once per period of its own, oldest first, in bounded
// shares; a key dropped or written again is not refreshed for its older writes.
TEST(HeldKeysRefresh, EachKeyDueOncePerPeriodInWritingOrder) {
  HeldKeys held(100);
  held.hold("a", "1", 0);
  held.hold("b", "1", 10);
  held.hold("c", "1", 20);
  held.hold("d", "1", 30);
  held.drop("b");
  held.hold("c", "2", 50);  // written again: due from its new write
  EXPECT_TRUE(held.due(99, 10).isEmpty());
  EXPECT_EQ(held.due(130, 10), (QList<QByteArray>{"a", "d"}));
  EXPECT_EQ(held.due(149, 10), QList<QByteArray>{});
  EXPECT_EQ(held.due(150, 10), QList<QByteArray>{"c"});
  // Refreshed keys come due again a period after their refresh, a limited share at a time.
  EXPECT_EQ(held.due(230, 1), QList<QByteArray>{"a"});
  EXPECT_EQ(held.due(230, 5), QList<QByteArray>{"d"});
  EXPECT_EQ(held.size(), 3);
  const auto all = held.all();
  EXPECT_EQ(all.size(), 3);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [](const auto& kv) { return kv.first == "c" && kv.second == "2"; }));
}

}  // namespace
}  // namespace halvoren::test
