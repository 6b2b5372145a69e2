// The agent host with the real LAN server on loopback: a viewer on the local network connects
// straight to the host, gives the device password and gets a "lan_" session negotiated over
// that connection; its leaving returns the host to "可被连接". (Which messages may reach the
// cloud is checked with a recording LAN server in the cloud tests.)
#include "agent_host_support.h"

#include "core/protocol/message_types.h"
#include "lan_test_peers.h"
#include "services/host/lan_agent_server_link.h"
#include "support/fake_peer_connection.h"
#include "wording/agent_wording.h"

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

TEST(AgentHostLan, LanViewerWithThePasswordGetsASessionAndItsLeavingEndsIt) {
  QTemporaryDir data;
  CloudServiceProcess cloud(data.path());
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();
  CloudAccount account(cloud.baseUrl());
  runSync(account.auth->registerAccount("lan-host@example.com", "lan-pass-1"), kAgentWatchdog);

  HostInputService input(nullptr);
  FakePeerConnectionFactory factory;
  auto lan = std::make_unique<LanAgentServerLink>(systemClock(), LanAgentService::Ports{0, 0}, loopbackLinks);
  LanAgentServerLink* link = lan.get();
  AgentHostServices services{account.config,   *account.prefs, *account.local, *account.devices,
                             *account.runtime, input,          factory,        systemClock()};
  services.lan = std::move(lan);
  services.builtInStunUrls = {};
  AgentHost host(std::move(services));
  runSync(host.start(), kAgentWatchdog);
  ASSERT_EQ(host.state().phase, AgentHostPhase::reachable);
  ASSERT_TRUE(pumpUntil([&] { return link->service().isServing(); }));

  TestViewer wrong;
  ASSERT_TRUE(wrong.open("127.0.0.1", link->service().signalPort()));
  wrong.send(viewerReady(QString(), "not-the-password"));
  ASSERT_TRUE(wrong.waitFor(signal_type::rejected));
  EXPECT_FALSE(host.currentSessionId());

  TestViewer viewer;
  ASSERT_TRUE(viewer.open("127.0.0.1", link->service().signalPort()));
  viewer.send(viewerReady(QString(), " " + *host.state().devicePassword + " "));
  ASSERT_TRUE(viewer.waitFor(signal_type::accepted));
  const QString sessionId = viewer.last(signal_type::accepted).value("sessionId").toString();
  ASSERT_TRUE(sessionId.startsWith("lan_"));
  ASSERT_TRUE(viewer.waitFor(signal_type::offer));
  EXPECT_EQ(viewer.last(signal_type::offer).value("sessionId"), sessionId);
  EXPECT_EQ(host.currentSessionId(), sessionId);
  ASSERT_TRUE(pumpUntil([&] { return host.state().phase == AgentHostPhase::inSession; }));

  viewer.close();
  ASSERT_TRUE(pumpUntil([&] { return host.state().phase == AgentHostPhase::reachable; }));
  EXPECT_FALSE(host.currentSessionId());
  // The viewer that never gave the right password heard nothing of the session.
  EXPECT_EQ(wrong.count(signal_type::offer), 0);
  EXPECT_EQ(wrong.count(signal_type::accepted), 0);

  runSync(host.stop(), kAgentWatchdog);
  EXPECT_FALSE(link->service().isServing());
}

}  // namespace
}  // namespace halvoren::test
