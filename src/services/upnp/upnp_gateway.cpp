#include "services/upnp/upnp_gateway.h"

#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <QtEndian>

#include <algorithm>

namespace halvoren {

namespace {

// In order of preference: findControlPoint takes the second type only when the first gives no
// usable control URL.
const QStringList kServiceTypes = {
    QStringLiteral("urn:schemas-upnp-org:service:WANIPConnection:1"),
    QStringLiteral("urn:schemas-upnp-org:service:WANPPPConnection:1"),
};

// Compares the local name, without any namespace prefix, and ignores letter case.
bool named(const QXmlStreamReader& xml, QLatin1StringView name) {
  return xml.name().compare(name, Qt::CaseInsensitive) == 0;
}

struct ServiceEntry {
  // All character data inside the service element, for the "contains the type" test.
  QString text;
  // Unset when the service has no complete controlURL element, empty when that element holds no
  // text; findControlPoint skips both.
  std::optional<QString> controlUrl;
};

struct Description {
  QList<ServiceEntry> services;
  std::optional<QString> urlBase;
};

// Reads what the description offers. Gateways are not strict about their markup, so what was
// read before a syntax error is kept.
Description readDescription(const QString& xmlText) {
  Description d;
  QXmlStreamReader xml(xmlText);
  // Holds the depth of the open service element, so only the end tag at that same depth closes it.
  // With service at depth 4, its children open and close at 5 and leave it alone.
  int serviceDepth = 0;  // > 0 inside a service element
  int depth = 0;
  // May point into the last entry of d.services. That stays valid because a new entry is added
  // only outside a service element, while a controlURL capture starts and ends inside one.
  std::optional<QString>* capture = nullptr;  // element whose text is being collected
  QString captured;
  int captureDepth = 0;
  std::optional<QString> urlBaseText;

  // A syntax error also makes atEnd() true, which ends the loop. An element cut off by the error
  // is not stored, since storing happens at its end tag.
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        ++depth;
        if (serviceDepth == 0 && named(xml, QLatin1StringView("service"))) {
          serviceDepth = depth;
          d.services.push_back(ServiceEntry{});
        } else if (!capture && serviceDepth > 0 && !d.services.back().controlUrl &&
                   named(xml, QLatin1StringView("controlURL"))) {
          capture = &d.services.back().controlUrl;
          captured.clear();
          captureDepth = depth;
        } else if (!capture && !d.urlBase && !urlBaseText && named(xml, QLatin1StringView("URLBase"))) {
          capture = &urlBaseText;
          captured.clear();
          captureDepth = depth;
        }
        break;
      case QXmlStreamReader::Characters:
        // The reader may deliver one element's text in several pieces, so it is appended, not
        // assigned.
        if (serviceDepth > 0) d.services.back().text += xml.text();
        if (capture) captured += xml.text();
        break;
      case QXmlStreamReader::EndElement:
        // Compared before depth is lowered, while depth is still that of the closing element. A
        // child element inside the captured one therefore does not end the capture.
        if (capture && depth == captureDepth) {
          *capture = captured.trimmed();
          // An empty URLBase is as good as none: the location's origin is used.
          if (capture == &urlBaseText && !urlBaseText->isEmpty()) d.urlBase = urlBaseText;
          capture = nullptr;
        }
        if (serviceDepth == depth) serviceDepth = 0;
        --depth;
        break;
      default:
        break;
    }
  }
  return d;
}

// Keeps scheme, host and port and drops path and query. A location without a port gives -1, which
// setPort takes as no port.
QUrl originOf(const QUrl& location) {
  QUrl origin;
  origin.setScheme(location.scheme());
  origin.setHost(location.host());
  origin.setPort(location.port());
  return origin;
}

}  // namespace

// MX lets devices delay their answer by up to 2 seconds, so a caller has to wait longer than that;
// the port mapper waits 3. The blank line at the end closes the header block.
QByteArray UpnpGateway::ssdpSearch() {
  return QByteArrayLiteral(
      "M-SEARCH * HTTP/1.1\r\n"
      "HOST: 239.255.255.250:1900\r\n"
      "MAN: \"ssdp:discover\"\r\n"
      "MX: 2\r\n"
      "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
      "\r\n");
}

std::optional<QString> UpnpGateway::parseLocation(const QByteArray& datagram) {
  // A header line, not markup: a pattern is the right tool here.
  static const QRegularExpression line(QStringLiteral("^LOCATION:\\s*(.*)$"),
                                       QRegularExpression::CaseInsensitiveOption);
  // Invalid UTF-8 turns into replacement characters here, so an odd byte in another header does
  // not hide the location.
  const QString text = QString::fromUtf8(datagram);
  const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
  for (const QString& l : lines) {
    const QRegularExpressionMatch m = line.match(l);
    if (m.hasMatch()) return m.captured(1).trimmed();
  }
  return std::nullopt;
}

std::optional<UpnpControlPoint> UpnpGateway::findControlPoint(const QString& description,
                                                              const QUrl& location) {
  const Description d = readDescription(description);
  // The types form the outer loop, so a WANIPConnection service wins even when a WANPPPConnection
  // one is listed before it.
  for (const QString& type : kServiceTypes) {
    auto service = std::find_if(d.services.begin(), d.services.end(),
                                [&type](const ServiceEntry& s) { return s.text.contains(type); });
    if (service == d.services.end() || !service->controlUrl || service->controlUrl->isEmpty()) continue;
    QString url = *service->controlUrl;
    if (!url.startsWith(QLatin1StringView("http"))) {
      // A URLBase in the description takes precedence over the location. Without one, a control
      // URL of /ctl in a description fetched from /desc.xml on host gw, port 5000, becomes /ctl on
      // gw, port 5000.
      const QUrl base = d.urlBase ? QUrl(*d.urlBase) : originOf(location);
      url = base.resolved(QUrl(url)).toString();
    }
    return UpnpControlPoint{type, url};
  }
  return std::nullopt;
}

QByteArray UpnpGateway::addPortMappingBody(const QString& serviceType, quint16 port,
                                           const QString& internalClient) {
  // The service type comes from the gateway; it is escaped so it cannot break the envelope.
  const QString p = QString::number(port);
  // One port number serves as both external and internal port. An empty NewRemoteHost is UPnP's
  // way of accepting any sender, and the lease is in seconds.
  const QString body =
      QStringLiteral(
          "<?xml version=\"1.0\"?>"
          "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
          "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
          "<s:Body><u:AddPortMapping xmlns:u=\"") +
      serviceType.toHtmlEscaped() + QStringLiteral("\"><NewRemoteHost></NewRemoteHost><NewExternalPort>") +
      p + QStringLiteral("</NewExternalPort><NewProtocol>UDP</NewProtocol><NewInternalPort>") + p +
      QStringLiteral("</NewInternalPort><NewInternalClient>") + internalClient.toHtmlEscaped() +
      QStringLiteral(
          "</NewInternalClient><NewEnabled>1</NewEnabled>"
          "<NewPortMappingDescription>Halvoren</NewPortMappingDescription>"
          "<NewLeaseDuration>3600</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>");
  // The XML declaration names no encoding, which means UTF-8 to a parser.
  return body.toUtf8();
}

std::optional<QHostAddress> UpnpGateway::pickLocalAddress(const QList<QHostAddress>& inSystemOrder) {
  for (const QHostAddress& a : inSystemOrder) {
    if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback()) continue;
    const QString dotted = a.toString();
    // 169.254. addresses are link-local, typically self-assigned when no DHCP server answered, and
    // so no use as a forwarding target.
    if (dotted.startsWith(QLatin1StringView("127.")) || dotted.startsWith(QLatin1StringView("169.254.")))
      continue;
    return a;
  }
  return std::nullopt;
}

// Collects addresses in the order the system lists interfaces; with several usable ones, that
// order decides.
std::optional<QHostAddress> UpnpGateway::localAddress() {
  QList<QHostAddress> addresses;
  const auto interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& iface : interfaces) {
    if (iface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    const auto entries = iface.addressEntries();
    for (const QNetworkAddressEntry& e : entries) addresses.push_back(e.ip());
  }
  return pickLocalAddress(addresses);
}

std::optional<QHostAddress> UpnpGateway::parseDefaultGateway(const QByteArray& routeTable) {
  constexpr quint32 routeUp = 0x1;
  constexpr quint32 routeGateway = 0x2;
  std::optional<QHostAddress> best;
  quint64 bestMetric = 0;
  const QList<QByteArray> lines = routeTable.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {  // the first line names the columns
    const QList<QByteArray> f = lines[i].simplified().split(' ');
    if (f.size() < 8) continue;
    bool ok[5] = {};
    const quint32 destination = f[1].toUInt(&ok[0], 16);
    const quint32 gateway = f[2].toUInt(&ok[1], 16);
    const quint32 flags = f[3].toUInt(&ok[2], 16);
    const quint64 metric = f[6].toULongLong(&ok[3], 10);
    const quint32 mask = f[7].toUInt(&ok[4], 16);
    if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4])) continue;
    if (destination != 0 || mask != 0 || gateway == 0) continue;
    if ((flags & (routeUp | routeGateway)) != (routeUp | routeGateway)) continue;
    if (best && metric >= bestMetric) continue;
    // The kernel prints the address's four bytes read as one number of this machine's byte
    // order, so the number's bytes in memory are the address in network order.
    best = QHostAddress(qFromBigEndian(gateway));
    bestMetric = metric;
  }
  return best;
}

std::optional<QHostAddress> UpnpGateway::defaultGateway() {
  QFile table(QStringLiteral("/proc/net/route"));
  if (!table.open(QIODevice::ReadOnly)) return std::nullopt;
  // A routing table is small; the cap only guards against a file that never ends.
  return parseDefaultGateway(table.read(1 << 20));
}

bool UpnpGateway::isAtGateway(const QUrl& url, const QHostAddress& gateway) {
  const QHostAddress host(url.host());
  return !host.isNull() && host.isEqual(gateway, QHostAddress::ConvertV4MappedToIPv4);
}

}  // namespace halvoren
