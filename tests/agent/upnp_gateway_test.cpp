#include "services/upnp/upnp_gateway.h"

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

TEST(UpnpGatewayTest, SearchAndBodyAreExact) {
  EXPECT_EQ(
      UpnpGateway::ssdpSearch(),
      QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                 "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n"));
  // The service type becomes the namespace of the action, and the one port argument fills both the
  // external and the internal port.
  EXPECT_EQ(
      UpnpGateway::addPortMappingBody("urn:schemas-upnp-org:service:WANIPConnection:1", 50123,
                                      "192.168.1.20"),
      QByteArray("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                 "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping "
                 "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
                 "<NewExternalPort>50123</NewExternalPort><NewProtocol>UDP</NewProtocol>"
                 "<NewInternalPort>50123</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient>"
                 "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Halvoren</NewPortMappingDescription>"
                 "<NewLeaseDuration>3600</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>"));
  // A hostile service type cannot break out of its attribute.
  EXPECT_FALSE(UpnpGateway::addPortMappingBody("x\"><evil/>", 1, "1.2.3.4").contains("<evil/>"));
}

// The first location line wins, lines may end in a bare line feed, and spaces around the value are
// dropped. A header with an empty value gives an empty string, which differs from nullopt for no
// such header. The name must match from the start of its line, so X-LOCATION does not count.
TEST(UpnpGatewayTest, LocationHeaderInAnyCase) {
  const struct {
    QByteArray answer;
    std::optional<QString> location;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1:5000/desc.xml\r\n\r\n", "http://10.0.0.1:5000/desc.xml"},
      {"HTTP/1.1 200 OK\r\nlOcAtIoN:http://g/d.xml  \r\nST: x\r\n", "http://g/d.xml"},
      {"HTTP/1.1 200 OK\nLocation:   http://g/a\nLocation: http://g/b\n", "http://g/a"},
      {"HTTP/1.1 200 OK\r\nLOCATION:\r\n", ""},
      {"HTTP/1.1 200 OK\r\nX-LOCATION: http://g/d\r\nST: x\r\n", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe LOCATION: nope", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UpnpGateway::parseLocation(c.answer), c.location) << c.answer.toStdString();
}

// Places the services in a device nested below the root device, so a lookup that reads only the
// top level finds none. urlBase is a complete element, or empty to leave it out.
QString description(const QString& services, const QString& urlBase = {}) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + urlBase +
         "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</"
         "deviceType><deviceList><device>"
         "<serviceList>" +
         services + "</serviceList></device></deviceList></device></root>";
}
// Both arguments are inserted as they are, so a case can pass spaces around the control URL to
// check trimming.
QString service(const QString& type, const QString& control) {
  return "<service><serviceType>" + type + "</serviceType><serviceId>id</serviceId><controlURL>" + control +
         "</controlURL></service>";
}

const QString kIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
const QString kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
const QUrl kLocation("http://192.168.1.1:49152/rootDesc.xml");

TEST(UpnpGatewayTest, PicksTheServiceAndResolvesItsControlUrl) {
  const struct {
    const char* name;
    QString xml;
    std::optional<UpnpControlPoint> expected;
  } cases[] = {
      {"ip_preferred", description(service(kPpp, "/ppp") + service(kIp, "/ip")),
       UpnpControlPoint{kIp, "http://192.168.1.1:49152/ip"}},
      {"ppp_only", description(service(kPpp, "/ctl/PPP")),
       UpnpControlPoint{kPpp, "http://192.168.1.1:49152/ctl/PPP"}},
      {"relative_no_slash", description(service(kIp, "ctl/IP")),
       UpnpControlPoint{kIp, "http://192.168.1.1:49152/ctl/IP"}},
      {"url_base", description(service(kIp, "/ctl"), "<URLBase> http://10.9.9.9:7000/base/ </URLBase>"),
       UpnpControlPoint{kIp, "http://10.9.9.9:7000/ctl"}},
      {"url_base_relative", description(service(kIp, "ctl"), "<URLBase>http://10.9.9.9:7000/base/</URLBase>"),
       UpnpControlPoint{kIp, "http://10.9.9.9:7000/base/ctl"}},
      {"absolute_unchanged", description(service(kIp, " http://10.1.1.1:1/x?y=1 ")),
       UpnpControlPoint{kIp, "http://10.1.1.1:1/x?y=1"}},
      {"tags_in_any_case",
       description("<SERVICE><serviceType>" + kPpp + "</serviceType><CONTROLurl>/c</CONTROLurl></SERVICE>"),
       UpnpControlPoint{kPpp, "http://192.168.1.1:49152/c"}},
      {"empty_control_falls_back", description(service(kIp, "  ") + service(kPpp, "/p")),
       UpnpControlPoint{kPpp, "http://192.168.1.1:49152/p"}},
      {"other_services_only", description(service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3")),
       std::nullopt},
      {"no_services", description(""), std::nullopt},
      {"not_xml", "this is no description", std::nullopt},
      {"cut_inside_control_url",
       [] {
         // Keeps two characters of "/ip", so the text ends in "<controlURL>/i". An unclosed
         // element must yield nothing, not the shortened URL "/i".
         const QString xml = description(service(kIp, "/ip"));
         return xml.left(xml.indexOf("/ip</controlURL>") + 2);
       }(),
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UpnpGateway::findControlPoint(c.xml, kLocation), c.expected) << c.name;
}

TEST(UpnpGatewayTest, LocalAddressSkipsLoopbackAndLinkLocal) {
  // Turns "none found" into an empty string, so each expectation is a plain text comparison.
  auto pick = [](const QStringList& addresses) {
    QList<QHostAddress> list;
    for (const QString& a : addresses) list.push_back(QHostAddress(a));
    const auto found = UpnpGateway::pickLocalAddress(list);
    return found ? found->toString() : QString();
  };
  EXPECT_EQ(pick({"127.0.0.1", "169.254.3.4", "fe80::1", "192.168.1.20", "10.0.0.2"}), "192.168.1.20");
  // A global IPv6 address is passed over too; only IPv4 qualifies.
  EXPECT_EQ(pick({"::1", "2001:db8::5", "10.0.0.2"}), "10.0.0.2");
  EXPECT_EQ(pick({"127.0.0.1", "127.5.5.5", "169.254.0.9"}), QString());
  EXPECT_EQ(pick({}), QString());
}

TEST(UpnpGatewayTest, DefaultGatewayFromTheRoutingTable) {
  const QByteArray header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    QByteArray rows;
    QString gateway;  // empty: none
  };
  const Case cases[] = {
      {"one default route", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "192.168.1.1"},
      {"the lowest metric wins",
       "wlan0\t00000000\t010A000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "192.168.1.1"},
      {"only a link route", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", ""},
      {"a default route that is down", "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", ""},
      {"a route to one network through a router",
       "eth0\t0000000A\t0101A8C0\t0003\t0\t0\t100\t000000FF\t0\t0\t0\n", ""},
      {"fields that are not numbers", "eth0\tzz\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", ""},
      {"too few fields", "eth0\t00000000\t0101A8C0\t0003\n", ""},
      {"no rows", "", ""},
  };
  for (const Case& c : cases) {
    const auto found = UpnpGateway::parseDefaultGateway(header + c.rows);
    EXPECT_EQ(found ? found->toString() : QString(), c.gateway) << c.name;
  }
  // The first line names the columns and is never a route.
  EXPECT_FALSE(UpnpGateway::parseDefaultGateway("eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n"));
}

TEST(UpnpGatewayTest, OnlyTheGatewaysAddressCounts) {
  const QHostAddress gateway("192.168.1.1");
  const std::pair<const char*, bool> urls[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", true},
      {"https://192.168.1.1/ctl", true},
      {"http://192.168.1.10:5000/rootDesc.xml", false},
      {"http://router.lan:5000/rootDesc.xml", false},
      {"http://192.168.1.1.evil.example/x", false},
      {"http://[::ffff:192.168.1.1]:5000/x", true},
      {"/ctl/relative", false},
  };
  for (const auto& [url, ok] : urls) EXPECT_EQ(UpnpGateway::isAtGateway(QUrl(url), gateway), ok) << url;
}

}  // namespace
}  // namespace halvoren::test
