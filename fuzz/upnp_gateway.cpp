// What a gateway (or anything on the network answering in its place) sends the port mapper:
// the SSDP answer, and the device description fetched from the location it named; and the
// routing table the gateway's address is read from.
#include "services/upnp/upnp_gateway.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

using halvoren::UpnpGateway;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The routing table the gateway is read from.
  const QByteArray routes = QByteArray::fromStdString(in.ConsumeRandomLengthString(1024));
  if (const auto gateway = UpnpGateway::parseDefaultGateway(routes)) {
    if (gateway->protocol() != QAbstractSocket::IPv4Protocol) std::abort();
  }
  const QByteArray datagram = QByteArray::fromStdString(in.ConsumeRandomLengthString(2048));
  const std::optional<QString> location = UpnpGateway::parseLocation(datagram);
  const QUrl from = location ? QUrl(*location) : QUrl(QStringLiteral("http://192.168.1.1:5000/rootDesc.xml"));
  const QString description =
      QString::fromUtf8(QByteArray::fromStdString(in.ConsumeRemainingBytesAsString()));
  if (const auto point = UpnpGateway::findControlPoint(description, from)) {
    // The body the mapper then posts must come out whatever service type was read.
    if (UpnpGateway::addPortMappingBody(point->serviceType, 48200, QStringLiteral("192.168.1.20")).isEmpty())
      std::abort();
  }
  return 0;
}
