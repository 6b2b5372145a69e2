#include "services/upnp/quiet_upnp_mapper.h"
#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "support/event_pump.h"
#include "support/scripted_http_server.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

const QString kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// A gateway on loopback: answers the search on its SSDP socket, serves a description that
// offers only the PPP service with a relative control URL, and records the SOAP requests.
class FakeGateway {
 public:
  FakeGateway() {
    // Port 0 lets the system pick a free port; network() hands the chosen one to the mapper.
    ssdp.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&ssdp, &QUdpSocket::readyRead, [this] {
      while (ssdp.hasPendingDatagrams()) {
        const QNetworkDatagram d = ssdp.receiveDatagram();
        // Barriers come from drain() and are counted apart, so they do not show up among the
        // recorded searches.
        if (d.data() == "barrier") {
          ++barriers;
          continue;
        }
        searches.push_back(d.data());
        // The search is recorded before this check, so a test with answer off can still wait until
        // its searches have arrived.
        if (!answer) continue;
        // The mapper reaches the description only if it matches the header name without regard to
        // case and trims the spaces before the value.
        const QByteArray reply =
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLoCaTiOn:   " + http.baseUrl().toUtf8() +
            "/rootDesc.xml\r\nST: "
            "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";
        ssdp.writeDatagram(reply, d.senderAddress(), d.senderPort());
      }
    });
    http.listen();
    http.route("GET", "/rootDesc.xml",
               ScriptedResponse::raw(
                   "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                   "<serviceList><service><serviceType>" +
                       kPpp.toUtf8() +
                       "</serviceType><controlURL>/ctl/PPP</controlURL></service>"
                       "</serviceList></device></root>",
                   200, "text/xml"));
    http.route("POST", "/ctl/PPP", ScriptedResponse::raw("<ok/>", 200, "text/xml"));
  }

  QuietUpnpMapper::Network network() {
    QuietUpnpMapper::Network n;
    n.ssdpAddress = QHostAddress::LocalHost;
    n.ssdpPort = ssdp.localPort();
    n.localAddress = [] { return std::optional<QHostAddress>(QHostAddress("192.168.50.7")); };
    n.gateway = [] { return std::optional<QHostAddress>(QHostAddress::LocalHost); };
    return n;
  }
  int soapCount() const { return http.count("/ctl/PPP"); }
  // Everything sent to the gateway before this call has been read once this returns true:
  // loopback queues datagrams in order at the moment they are sent.
  bool drain() {
    QUdpSocket s;
    const int before = barriers;
    s.writeDatagram("barrier", QHostAddress::LocalHost, ssdp.localPort());
    return pumpUntil([&] { return barriers > before; });
  }

  QUdpSocket ssdp;
  ScriptedHttpServer http;
  std::vector<QByteArray> searches;
  int barriers = 0;
  bool answer = true;
};

TEST(QuietUpnpMapperTest, MapsThroughTheGatewayAndRenewsEvery480Seconds) {
  FakeGateway gateway;
  ManualClock clock;
  QuietUpnpMapper mapper(clock, gateway.network());
  // The start can be awaited directly because the gateway answers; no clock advance is needed to
  // finish it.
  runSync(mapper.startUdpHint());
  ASSERT_TRUE(mapper.mappedPort());
  // The expected body is built from the port the mapper reports, which must appear as both the
  // external and the internal port.
  const QByteArray port = QByteArray::number(*mapper.mappedPort());

  ASSERT_TRUE(gateway.drain());
  // One round sends the search twice, yet the two answers lead to a single AddPortMapping.
  ASSERT_EQ(gateway.searches.size(), 2u);
  for (const QByteArray& s : gateway.searches) {
    EXPECT_EQ(s, QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                            "MX: 2\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n"));
  }
  ASSERT_EQ(gateway.soapCount(), 1);
  const ScriptedRequest& soap = gateway.http.requests().back();
  EXPECT_EQ(soap.method, "POST");
  EXPECT_EQ(soap.header("content-type"), "text/xml");
  EXPECT_EQ(soap.header("soapaction"), "\"urn:schemas-upnp-org:service:WANPPPConnection:1#AddPortMapping\"");
  EXPECT_EQ(
      soap.body,
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping "
      "xmlns:u=\"urn:schemas-upnp-org:service:WANPPPConnection:1\"><NewRemoteHost></NewRemoteHost>"
      "<NewExternalPort>" +
          port + "</NewExternalPort><NewProtocol>UDP</NewProtocol><NewInternalPort>" + port +
          "</NewInternalPort><NewInternalClient>192.168.50.7</NewInternalClient><NewEnabled>1</NewEnabled>"
          "<NewPortMappingDescription>Halvoren</NewPortMappingDescription><NewLeaseDuration>3600"
          "</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>");

  // One millisecond short of the interval nothing may be sent; the drain rules out a search that
  // is merely still queued.
  clock.advance(QuietUpnpMapper::kRenewInterval - Ms(1));
  ASSERT_TRUE(gateway.drain());
  EXPECT_EQ(gateway.searches.size(), 2u);
  clock.advance(Ms(1));
  ASSERT_TRUE(pumpUntil([&] { return gateway.soapCount() == 2; }));
  clock.advance(QuietUpnpMapper::kRenewInterval);
  ASSERT_TRUE(pumpUntil([&] { return gateway.soapCount() == 3; }));
  // Three rounds of two searches each: the start and two renewals.
  EXPECT_EQ(gateway.searches.size(), 6u);

  runSync(mapper.stop());
  // A renewal still armed after stop() would fall due within these two intervals and raise the
  // count above 6.
  clock.advance(QuietUpnpMapper::kRenewInterval * 2);
  ASSERT_TRUE(gateway.drain());
  EXPECT_EQ(gateway.searches.size(), 6u);
}

TEST(QuietUpnpMapperTest, WithoutAUsableAddressNothingIsSearched) {
  FakeGateway gateway;
  ManualClock clock;
  auto network = gateway.network();
  network.localAddress = [] { return std::optional<QHostAddress>(); };
  QuietUpnpMapper mapper(clock, network);
  runSync(mapper.startUdpHint());
  ASSERT_TRUE(gateway.drain());
  EXPECT_TRUE(gateway.searches.empty());
  // Neither a search wait nor a renewal is left on the clock when there is no address to map to.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Every failure is silent: startUdpHint completes, nothing is thrown, renewals still run.
TEST(QuietUpnpMapperTest, FailuresAreSilentAndTheNextTickTriesAgain) {
  FakeGateway gateway;
  ManualClock clock;
  gateway.answer = false;
  QuietUpnpMapper mapper(clock, gateway.network());
  TaskScope scope;
  // Spawned rather than run to completion: without an answer the start waits on the manual clock,
  // which moves only further down in this test.
  auto started = scope.spawn(mapper.startUdpHint(), "start");
  ASSERT_TRUE(pumpUntil([&] { return gateway.searches.size() == 2; }));
  // Ends the wait for an answer. Both searches have arrived by now, so the start is already past
  // sending.
  clock.advance(QuietUpnpMapper::kSsdpWait);
  ASSERT_TRUE(pumpUntil([&] { return started.finished(); }));
  EXPECT_EQ(gateway.soapCount(), 0);

  // A description that cannot be fetched is as quiet.
  gateway.answer = true;
  gateway.http.route("GET", "/rootDesc.xml", ScriptedResponse::raw("gone", 404, "text/plain"));
  clock.advance(QuietUpnpMapper::kRenewInterval);
  // The count is 1, not 2, because the unanswered first round never learned where the description
  // is.
  ASSERT_TRUE(pumpUntil([&] { return gateway.http.count("/rootDesc.xml") == 1; }));
  ASSERT_TRUE(gateway.drain());
  EXPECT_EQ(gateway.soapCount(), 0);
}

// Anyone on the network may answer the search or write the description: only the default
// gateway's own address is asked for a description or a mapping.
TEST(QuietUpnpMapperTest, OnlyTheGatewaysOwnAddressIsFollowed) {
  struct Case {
    const char* name;
    std::optional<QHostAddress> gateway;
    const char* controlUrl;  // as the description gives it; %1 is the fake's port
    bool searched;
    bool described;
  };
  const Case cases[] = {
      {"no default gateway", std::nullopt, "/ctl/PPP", false, false},
      {"the answer points away from the gateway", QHostAddress("10.1.2.3"), "/ctl/PPP", true, false},
      {"an absolute control URL on another host", QHostAddress::LocalHost, "http://127.0.0.2:%1/ctl/PPP",
       true, true},
      {"a control URL by host name", QHostAddress::LocalHost, "http://localhost:%1/ctl/PPP", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway gateway;
    gateway.http.route("GET", "/rootDesc.xml",
                       ScriptedResponse::raw(
                           "<root><device><serviceList><service><serviceType>" + kPpp.toUtf8() +
                               "</serviceType><controlURL>" +
                               QByteArray(c.controlUrl)
                                   .replace("%1", QByteArray::number(QUrl(gateway.http.baseUrl()).port())) +
                               "</controlURL></service></serviceList></device></root>",
                           200, "text/xml"));
    ManualClock clock;
    auto network = gateway.network();
    network.gateway = [g = c.gateway] { return g; };
    QuietUpnpMapper mapper(clock, network);
    TaskScope scope;
    auto started = scope.spawn(mapper.startUdpHint(), "start");
    if (c.searched) {
      ASSERT_TRUE(pumpUntil([&] { return gateway.searches.size() == 2; }));
      if (c.described) ASSERT_TRUE(pumpUntil([&] { return gateway.http.count("/rootDesc.xml") == 1; }));
      ASSERT_TRUE(gateway.drain());
      clock.advance(QuietUpnpMapper::kSsdpWait);
    }
    ASSERT_TRUE(pumpUntil([&] { return started.finished(); }));
    EXPECT_EQ(gateway.searches.size(), c.searched ? 2u : 0u);
    EXPECT_EQ(gateway.http.count("/rootDesc.xml"), c.described ? 1 : 0);
    EXPECT_EQ(gateway.soapCount(), 0);
  }
}

TEST(QuietUpnpMapperTest, StopReleasesAWaitingStart) {
  FakeGateway gateway;
  ManualClock clock;
  gateway.answer = false;
  QuietUpnpMapper mapper(clock, gateway.network());
  TaskScope scope;
  auto started = scope.spawn(mapper.startUdpHint(), "start");
  ASSERT_TRUE(pumpUntil([&] { return gateway.searches.size() == 2; }));
  // The clock is not advanced here, so the start can finish only because stop() releases it, and
  // its wait must leave no timer behind.
  runSync(mapper.stop());
  ASSERT_TRUE(pumpUntil([&] { return started.finished(); }));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace halvoren::test
