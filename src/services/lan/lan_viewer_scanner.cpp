#include "services/lan/lan_viewer_scanner.h"

#include "core/async/completer.h"
#include "services/lan/lan_discovery.h"

#include <QDebug>
#include <QHash>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>
#include <QVariant>

#include <memory>

namespace halvoren {

namespace {

// Answers in first-heard order; a later answer with the same code replaces the device in place.
class DeviceTable {
 public:
  void put(const DiscoveredDevice& device) {
    auto it = _index.constFind(device.code);
    if (it != _index.constEnd()) {
      _devices[*it] = device;
    } else {
      _index.insert(device.code, _devices.size());
      _devices.push_back(device);
    }
  }
  QList<DiscoveredDevice> devices() const { return _devices; }

 private:
  QList<DiscoveredDevice> _devices;
  QHash<QString, qsizetype> _index;
};

// Queries sent on every link; false when not a single one left the machine.
bool sendQueries(QUdpSocket& socket, const QList<LanLink>& links, quint16 port) {
  const QByteArray query = LanDiscovery::query();
  bool anySent = false;
  QSet<int> multicastDone;
  for (const LanLink& link : links) {
    if (!link.multicast || multicastDone.contains(link.interface.index())) continue;
    multicastDone.insert(link.interface.index());
    socket.setMulticastInterface(link.interface);
    anySent |= socket.writeDatagram(query, LanDiscovery::multicastGroup(), port) == query.size();
  }
  QSet<quint32> broadcastDone;
  for (const LanLink& link : links) {
    if (link.broadcast.isNull() || broadcastDone.contains(link.broadcast.toIPv4Address())) continue;
    broadcastDone.insert(link.broadcast.toIPv4Address());
    anySent |= socket.writeDatagram(query, link.broadcast, port) == query.size();
  }
  return anySent;
}

}  // namespace

LanViewerScanner::LanViewerScanner(Clock& clock, quint16 discoveryPort, LanLinkSource links)
    : _clock(clock), _port(discoveryPort), _links(std::move(links)) {}

Task<QList<DiscoveredDevice>> LanViewerScanner::scan() {
  DeviceTable table;
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
    qDebug().noquote() << "[lan] scan socket:" << socket->errorString();
    co_return table.devices();
  }
  // Our own queries come back on links that loop multicast; they are not answers and fail
  // the parse like any other stray datagram.
  socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));

  Completer<> failed;
  auto ctx = std::make_unique<QObject>();
  QUdpSocket* s = socket.get();
  QObject::connect(s, &QUdpSocket::readyRead, ctx.get(), [s, &table] {
    while (s->hasPendingDatagrams()) {
      const QNetworkDatagram datagram = s->receiveDatagram();
      if (!datagram.isValid()) continue;
      if (auto device = LanDiscovery::parseReply(datagram.data(), datagram.senderAddress()))
        table.put(*device);
    }
  });

  const QList<LanLink> links = _links ? _links() : QList<LanLink>{};
  if (sendQueries(*s, links, _port)) {
    // Connected only now: a query that found no route must not end the scan for the others.
    QObject::connect(s, &QUdpSocket::errorOccurred, ctx.get(),
                     [failed](QAbstractSocket::SocketError) mutable { failed.complete(); });
    try {
      co_await failed.wait(kListenTime, _clock);
      qDebug() << "[lan] scan ended early on a socket failure";
    } catch (const TimeoutError&) {
      // The normal end: the listening time is over.
    }
  } else {
    qDebug() << "[lan] no discovery query could be sent";
  }
  ctx.reset();
  socket->close();
  co_return table.devices();
}

}  // namespace halvoren
