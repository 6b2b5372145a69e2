// On several nodes a /ws upgrade is checked against the database off the service's thread;
// whatever the connection does meanwhile reaches the relay after its adoption, in order.
#include "backing_services.h"
#include "cloud_test_support.h"
#include "support/event_pump.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

TEST(UpgradeCheck, AgentThatLeavesBeforeItsCheckEndsIsNotLeftOnline) {
  ApiClient api(sharedCloud().baseUrl());
  const TestAccount owner = registerAccount(api, "hasty-host");
  const TestAccount viewerAccount = registerAccount(api, "hasty-viewer");
  const TestDevice device = createDevice(api, owner);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    WsPeer agent;
    ASSERT_TRUE(agent.open(agentUrl(sharedAgentCloud().wsUrl(), owner, device)));
    // Gone before waiting for "ready": its close may arrive while the check still runs.
    agent.close();
    QElapsedTimer limit;
    limit.start();
    QString error;
    while (error != "agent_offline" && limit.elapsed() < kHangLimitMs) {
      error = api.post("/api/v1/sessions", {{"deviceCode", device.code}, {"password", device.password}},
                       viewerAccount.token)
                  .error();
    }
    EXPECT_EQ(error, "agent_offline") << "a closed agent connection still counts as online";
  }
}

}  // namespace
}  // namespace halvoren::test
