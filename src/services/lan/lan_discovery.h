#pragma once

#include "services/lan/discovered_device.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <optional>

namespace halvoren {

// The discovery datagrams: the viewer's query and the host's answer. Pure functions, so the
// rules for hostile datagrams are tested without sockets.
class LanDiscovery {
 public:
  static constexpr quint16 kDefaultPort = 48201;
  static QHostAddress multicastGroup() { return QHostAddress(QStringLiteral("224.0.0.123")); }

  static QByteArray query() { return QByteArrayLiteral("halvoren_whois"); }
  // Only the exact query bytes count; a trailing newline or any other byte does not.
  static bool isQuery(const QByteArray& datagram) { return datagram == query(); }

  // {"app":"halvoren","code":…,"name":…,"port":…} in that key order.
  static QByteArray reply(const QString& code, const QString& name, quint16 signalPort);
  // A host's answer, or none when it is not one (not a JSON object, another app, no code, a
  // port that is not a number).
  static std::optional<DiscoveredDevice> parseReply(const QByteArray& datagram, const QHostAddress& from);
};

}  // namespace halvoren
