#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace halvoren::test {

// The faults a relay applies to everything it forwards, in both directions.
struct FaultPlan {
  // Share of UDP datagrams dropped at random (0..1). A stream cannot lose bytes; its loss is the
  // stalls and retransmissions of the network below, which the delay and the blackouts stand for.
  double lossRatio = 0;
  int delay_ms = 0;
  // Blackouts: the first this long after start (none when negative), each lasting blackout_s,
  // repeating every blackoutEvery_s (once when 0). Datagrams are dropped during one; stream data
  // is held back and goes on afterwards, as a stream's retransmissions would carry it.
  int blackoutFirst_s = -1;
  int blackout_s = 0;
  int blackoutEvery_s = 0;
  // A bottleneck for datagrams, each direction its own (toward the targets, back to the
  // peers): at most rateKbps leave, the rest wait in a queue of queueMs at that rate; what
  // would wait longer is dropped at the tail, as a router's full buffer drops. 0: unlimited.
  int rateKbps = 0;
  int queueMs = 100;
};

// A user-space stand-in for a bad network path between a peer and a service: listens on local
// ports and forwards UDP datagrams and TCP connections to their targets under a FaultPlan.
// Kernels without a traffic-shaping queue discipline can still have loss, delay and blackouts
// this way. Lives on the event loop.
class FaultRelay : public QObject {
  Q_OBJECT
 public:
  explicit FaultRelay(FaultPlan plan, QObject* parent = nullptr);
  ~FaultRelay() override;

  // Each peer address that sends to the listening port gets its own upstream socket, so the
  // target sees one client per peer as it would without the relay. False when the port cannot
  // be bound.
  bool addUdp(const QHostAddress& listenAddress, quint16 listenPort, const QHostAddress& target,
              quint16 targetPort);
  bool addTcp(const QHostAddress& listenAddress, quint16 listenPort, const QHostAddress& target,
              quint16 targetPort);

  // Forwards IP packets between two TUN devices that exist already (in the current network
  // namespace): what is read from a is written to b through the bottleneck toward the targets,
  // the reverse through the one back. With policy routes that send the traffic between two
  // namespaces into the devices, the relay becomes the shaped path between them, and the
  // peers see each other directly. False when a device cannot be opened.
  bool addTunPair(const QString& a, const QString& b);

  // Starts the blackout schedule of the plan.
  void start();
  void setBlackout(bool on);
  bool blackedOut() const { return _blackout; }

  quint64 forwardedDatagrams() const { return _forwarded; }
  // At random (the plan's loss) and in blackouts.
  quint64 droppedDatagrams() const { return _dropped; }
  // At the tail of a full bottleneck queue.
  quint64 queueDrops() const { return _queueDrops; }
  // Datagram bytes forwarded toward the targets and back to the peers.
  quint64 bytesUp() const { return _bytesUp; }
  quint64 bytesDown() const { return _bytesDown; }

 signals:
  void blackoutChanged(bool on);

 private:
  // Deliveries in arrival order, each due delay_ms after it arrived; one line drops what falls
  // due in a blackout (datagrams), the other holds it until the blackout ends (streams).
  class DelayLine;
  class Bottleneck;
  struct UdpPath;
  struct TcpPair;

  void udpFromPeer(UdpPath& path);
  void tcpAccept(QTcpServer* server, const QHostAddress& target, quint16 targetPort);
  bool drop();

  FaultPlan _plan;
  bool _blackout = false;
  quint64 _forwarded = 0;
  quint64 _dropped = 0;
  quint64 _queueDrops = 0;
  quint64 _bytesUp = 0;
  quint64 _bytesDown = 0;
  QTimer _schedule;
  std::unique_ptr<DelayLine> _datagrams;
  std::unique_ptr<DelayLine> _streams;
  std::unique_ptr<Bottleneck> _up;
  std::unique_ptr<Bottleneck> _down;
  std::vector<std::unique_ptr<UdpPath>> _udp;
  std::vector<QTcpServer*> _servers;
  std::vector<int> _tunFds;
};

}  // namespace halvoren::test
