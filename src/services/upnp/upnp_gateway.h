#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace halvoren {

// The gateway's port-mapping service: its type and absolute control URL.
struct UpnpControlPoint {
  QString serviceType;
  QString url;

  bool operator==(const UpnpControlPoint&) const = default;
};

// What the port mapper says to and reads from an Internet gateway. Pure functions, so every
// byte and every rule is tested without a gateway.
class UpnpGateway {
 public:
  static QHostAddress ssdpGroup() { return QHostAddress(QStringLiteral("239.255.255.250")); }
  static constexpr quint16 kSsdpPort = 1900;

  static QByteArray ssdpSearch();
  // The LOCATION header of one SSDP answer (header name in any letter case), trimmed; none
  // when the answer has no such line.
  static std::optional<QString> parseLocation(const QByteArray& datagram);
  // The preferred connection service of a device description fetched from `location`, with
  // its control URL made absolute; none when the description offers neither service.
  static std::optional<UpnpControlPoint> findControlPoint(const QString& description, const QUrl& location);
  static QByteArray addPortMappingBody(const QString& serviceType, quint16 port,
                                       const QString& internalClient);
  // The first address that is IPv4 and neither loopback nor link-local.
  static std::optional<QHostAddress> pickLocalAddress(const QList<QHostAddress>& inSystemOrder);
  // pickLocalAddress over this machine's interfaces.
  static std::optional<QHostAddress> localAddress();
  // The IPv4 default route's gateway in a table written like the kernel's /proc/net/route
  // (hexadecimal fields, addresses in the machine's byte order as the kernel writes them); the
  // lowest metric wins. None when there is no usable default route.
  static std::optional<QHostAddress> parseDefaultGateway(const QByteArray& routeTable);
  // parseDefaultGateway over this machine's routing table; none where it cannot be read.
  static std::optional<QHostAddress> defaultGateway();
  // Whether the URL names `gateway` by its address. Anyone on the network can answer the
  // search, so only the gateway itself is asked for its description or to map a port; a host
  // name never counts, whatever it resolves to.
  static bool isAtGateway(const QUrl& url, const QHostAddress& gateway);
};

}  // namespace halvoren
