/*
 * Flattens the system's interfaces into one entry per IPv4 address, so an interface with two
 * addresses appears twice and sendQueries has to skip repeats.
 */
#include "services/lan/lan_link.h"

#include <QAbstractSocket>

namespace halvoren {

QList<LanLink> lanLinks() {
  QList<LanLink> links;
  const auto interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& iface : interfaces) {
    const auto flags = iface.flags();
    // An interface can be enabled (up) without being operational (running), so both flags are
    // required.
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)) continue;
    const auto entries = iface.addressEntries();
    for (const QNetworkAddressEntry& entry : entries) {
      if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
      links.push_back(
          LanLink{iface, entry.ip(), entry.broadcast(), flags.testFlag(QNetworkInterface::CanMulticast)});
    }
  }
  return links;
}

}  // namespace halvoren
