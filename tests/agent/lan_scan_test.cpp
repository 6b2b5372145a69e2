/*
 * Runs scans and signal sessions against hosts in three settings: the LAN service on loopback, a
 * scripted UDP socket, and the service in another network namespace. A scan takes its links from a
 * function, so each test decides which interfaces and addresses are queried, and the resulting
 * list is compared whole, order included. The namespace fixture starts the host on side A and then
 * moves the thread to side B, where the tests open their viewers.
 */
#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "lan_test_peers.h"
#include "netns_pair.h"
#include "services/lan/lan_agent_service.h"
#include "services/lan/lan_discovery.h"
#include "services/lan/lan_viewer_scanner.h"
#include "support/missing_prerequisite.h"

#include <gtest/gtest.h>

#include <functional>

namespace halvoren::test {
namespace {

// Scans run on real time: three seconds of listening, no figure is asserted on.
constexpr Ms kScanWatchdog{10000};

// The scanner is a local, so the scan has to be run to its end here, before the return destroys
// it.
QList<DiscoveredDevice> scanWith(quint16 port, LanLinkSource links) {
  LanViewerScanner scanner(systemClock(), port, std::move(links));
  return runSync(scanner.scan(), kScanWatchdog);
}

// A host on loopback found through the group and the broadcast address is listed once.
TEST(LanScanTest, FindsALoopbackHostOnceByMulticastAndBroadcast) {
  ManualClock clock;
  // Port 0 lets the system pick free ports, so the scans below ask the host for the port it got.
  LanAgentService host(clock, LanAgentService::Ports{0, 0}, loopbackLinks);
  runSync(host.start("555000111", "dev-5", "Lab", "pw"));
  ASSERT_TRUE(host.isDiscoverable());

  const auto both = scanWith(host.discoveryPort(), loopbackLinks);
  ASSERT_EQ(both.size(), 1);
  EXPECT_EQ(both[0], (DiscoveredDevice{"555000111", "Lab", "127.0.0.1"}));

  // loopbackLinks gives a single link, so clearing its multicast flag leaves the broadcast address
  // as the only way to the host.
  const auto byBroadcastOnly = scanWith(host.discoveryPort(), [] {
    auto links = loopbackLinks();
    links[0].multicast = false;
    return links;
  });
  EXPECT_EQ(byBroadcastOnly, both);
  runSync(host.stop());
}

// Hosts that answer in a scripted way: several codes, repeats, strangers.
TEST(LanScanTest, ListsEachCodeOnceInFirstHeardOrder) {
  QUdpSocket hosts;
  ASSERT_TRUE(hosts.bind(QHostAddress::LocalHost, 0));
  int queries = 0;
  QObject::connect(&hosts, &QUdpSocket::readyRead, [&] {
    // One readyRead can stand for several datagrams, and Qt does not signal again while some are
    // left unread, so the queue is emptied each time.
    while (hosts.hasPendingDatagrams()) {
      const QNetworkDatagram q = hosts.receiveDatagram();
      if (q.data() != LanDiscovery::query()) continue;
      ++queries;
      // Code 222 answers twice, around a stranger, code 111 and plain garbage. It keeps its first
      // place in the list but takes the later name, while 111, which sends no name, is listed with
      // an empty one.
      for (const char* answer :
           {R"({"app":"halvoren","code":"222","name":"Second"})",
            R"({"app":"other","code":"999","name":"Stranger"})", R"({"app":"halvoren","code":"111"})",
            "garbage", R"({"app":"halvoren","code":"222","name":"Second renamed","port":48200})"}) {
        hosts.writeDatagram(QByteArray(answer), q.senderAddress(), q.senderPort());
      }
    }
  });
  // The "broadcast" of this link is the fake hosts' own address, so the query stays local.
  const auto devices = scanWith(hosts.localPort(), [] {
    return QList<LanLink>{LanLink{QNetworkInterface::interfaceFromName("lo"), QHostAddress::LocalHost,
                                  QHostAddress::LocalHost, false}};
  });
  // One link without multicast has one destination, so a second query here would mean that the
  // scan repeats itself.
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(devices,
            (QList<DiscoveredDevice>{{"222", "Second renamed", "127.0.0.1"}, {"111", "", "127.0.0.1"}}));
}

TEST(LanScanTest, NothingToSendEndsAtOnceWithNothing) {
  ManualClock clock;  // never advanced: the scan must not wait for it
  LanViewerScanner scanner(clock, 48201, [] { return QList<LanLink>{}; });
  EXPECT_TRUE(runSync(scanner.scan()).isEmpty());
}

// Two machines: a host in one private namespace, the viewer in the other, a veth pair
// between them. The host runs on the real ports.
class LanAcrossHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net = std::make_unique<NetnsPair>();
    if (!net->ready())
      HALVOREN_SKIP_UNLESS_CI("the LAN test between namespaces needs root and the ip tool: " +
                              net->whyNot().toStdString());
    // The host has to start while the thread is on side A. Its sockets stay in that namespace when
    // the thread moves on to side B.
    ASSERT_TRUE(net->enter(NetnsPair::Side::A));
    host = std::make_unique<LanAgentService>(hostClock);
    host->setMessageCallback(agent.callback());
    runSync(host->start("700800900", "dev-ns", "Namespace Host", "secret-1"));
    ASSERT_TRUE(host->isServing());
    ASSERT_TRUE(host->isDiscoverable());
    // No ports were passed to the constructor, so these are the defaults, which the tests below
    // use as literals.
    ASSERT_EQ(host->signalPort(), 48200);
    ASSERT_EQ(host->discoveryPort(), 48201);
    ASSERT_TRUE(net->enter(NetnsPair::Side::B));
  }
  // GoogleTest calls this even when SetUp skipped or failed, so host may still be null. The
  // namespaces go last, after the sockets in them are closed.
  void TearDown() override {
    viewers.clear();
    if (host) runSync(host->stop());
    host.reset();
    net.reset();
  }

  // Works on copies of the current namespace's links, so it must be called after the move to side
  // B. It can only switch a way off: multicast stays false where the link lacks it, and a null
  // address stands for no broadcast.
  static QList<LanLink> viewerLinks(bool multicast, bool broadcast) {
    QList<LanLink> links;
    for (LanLink link : lanLinks()) {
      if (link.interface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
      link.multicast = link.multicast && multicast;
      if (!broadcast) link.broadcast = QHostAddress();
      links.push_back(link);
    }
    return links;
  }
  // The reference stays valid when more viewers are added, because the vector holds pointers and
  // only those move.
  TestViewer& connectViewer() {
    viewers.push_back(std::make_unique<TestViewer>());
    EXPECT_TRUE(viewers.back()->open(NetnsPair::address(NetnsPair::Side::A), 48200));
    return *viewers.back();
  }

  std::unique_ptr<NetnsPair> net;
  ManualClock hostClock;
  // The callback given to host points at this inbox, which is declared first so that it is
  // destroyed after host.
  AgentInbox agent;
  std::unique_ptr<LanAgentService> host;
  std::vector<std::unique_ptr<TestViewer>> viewers;
};

TEST_F(LanAcrossHostsTest, ScannerFindsTheHostByMulticastByBroadcastAndOnceByBoth) {
  const DiscoveredDevice expected{"700800900", "Namespace Host", NetnsPair::address(NetnsPair::Side::A)};
  const struct {
    const char* how;
    bool multicast;
    bool broadcast;
  } ways[] = {{"multicast", true, false}, {"broadcast", false, true}, {"both", true, true}};
  for (const auto& way : ways) {
    const auto links = viewerLinks(way.multicast, way.broadcast);
    ASSERT_FALSE(links.isEmpty());
    LanViewerScanner scanner(systemClock(), 48201, [links] { return links; });
    EXPECT_EQ(runSync(scanner.scan(), kScanWatchdog), QList<DiscoveredDevice>{expected}) << way.how;
  }
}

TEST_F(LanAcrossHostsTest, ViewerSessionOverTheLink) {
  TestViewer& v = connectViewer();
  v.send(viewerReady("lan_1700000000000000", "wrong"));
  ASSERT_TRUE(v.waitFor("session.rejected"));
  EXPECT_EQ(v.last("session.rejected").value("reason"), "bad_password");
  // The answered ping shows that the connection outlives a wrong password, so the next try can use
  // the same socket.
  ASSERT_TRUE(v.sync());
  EXPECT_FALSE(v.closed);

  // The spaces around the password must not turn it into a wrong one.
  v.send(viewerReady("lan_1700000000000000", " secret-1 "));
  ASSERT_TRUE(v.waitFor("session.accepted"));
  EXPECT_EQ(v.last("session.accepted").value("sessionId"), "lan_1700000000000000");
  // The viewer's own answer does not prove that the agent's callback has run, so that is awaited
  // separately.
  ASSERT_TRUE(pumpUntil([&] { return agent.count("session.accepted") == 1; }));
  EXPECT_TRUE(agent.messages.front().value("sessionId").toString().startsWith("lan_"));

  v.close();
  // The viewer only closes its socket, and the agent must still hear of an ended session.
  ASSERT_TRUE(pumpUntil([&] { return agent.count("session.ended") == 1; }));
  EXPECT_EQ(agent.messages.back().value("reason"), "hangup");
}

TEST_F(LanAcrossHostsTest, GuessingLimitTrips) {
  TestViewer& v = connectViewer();
  const int free = LanGuessPolicy{}.freeGuesses;
  // Rounds 1 to free send a wrong password and the last round sends the right one, which must be
  // refused as well. With 5 free guesses, that would be the sixth. Waiting for rejection number i
  // keeps the attempts strictly one after another.
  for (int i = 1; i <= free + 1; ++i) {
    v.send(viewerReady("lan_1", i <= free ? "guess" : "secret-1"));
    ASSERT_TRUE(v.waitFor("session.rejected", i));
  }
  EXPECT_EQ(v.last("session.rejected").value("error"), "device_password_locked");
  EXPECT_EQ(agent.count("session.accepted"), 0);
}

}  // namespace
}  // namespace halvoren::test
