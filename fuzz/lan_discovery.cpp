// Datagrams on the LAN discovery port: the host's query check and the viewer's reading of an
// answer from any neighbour.
#include "services/lan/lan_discovery.h"

#include <cstdint>
#include <cstdlib>

using halvoren::LanDiscovery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
  (void)LanDiscovery::isQuery(datagram);
  static const QHostAddress from(QStringLiteral("192.168.1.20"));
  if (const auto device = LanDiscovery::parseReply(datagram, from)) {
    // An accepted answer names a host, at the address it came from, never one it claims.
    if (device->code.isEmpty() || device->address != from.toString()) std::abort();
  }
  return 0;
}
