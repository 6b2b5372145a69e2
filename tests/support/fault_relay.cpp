/*
 * Forwards traffic between peers and targets while adding loss, delay, a rate limit and blackouts.
 * A datagram or TUN packet passes drop(), then its direction's Bottleneck, which works out when it
 * should arrive, then the datagram DelayLine, which writes it out at that time. TCP data skips the
 * first two steps and goes through the stream DelayLine, so it is delayed or held but not
 * discarded by the plan. Both lines read the relay's blackout flag, and setBlackout must run them
 * again when it clears. Forwarding works without start(), which just begins the timed blackouts.
 */
#include "support/fault_relay.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace halvoren::test {

// One single-shot timer serves the whole queue: due times do not decrease from front to back, so
// waiting for the front entry is enough.
class FaultRelay::DelayLine {
 public:
  DelayLine(const FaultRelay& relay, bool holdInBlackout) : _relay(relay), _hold(holdInBlackout) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_timer, &QTimer::timeout, [this] { run(); });
    _clock.start();
  }

  void push(std::function<void()> delivery) { pushAt(now() + _relay._plan.delay_ms, std::move(delivery)); }
  // Due at a given time on this line's clock; never earlier than what is queued before it.
  void pushAt(qint64 dueMs, std::function<void()> delivery) {
    // With an entry due at 120 in the queue, one asked for at 110 is moved to 120. run() stops at
    // the first entry not yet due, so the order has to hold.
    if (!_queue.empty()) dueMs = std::max(dueMs, _queue.back().due_ms);
    _queue.push_back({dueMs, std::move(delivery)});
    // With more entries the front one already has the timer armed, is held by a blackout, or is
    // being handled by a run() further up the stack.
    if (_queue.size() == 1) run();
  }
  qint64 now() const { return _clock.elapsed(); }

  // Called again when a blackout ends, so held deliveries go on.
  void run() {
    while (!_queue.empty()) {
      const qint64 wait = _queue.front().due_ms - _clock.elapsed();
      if (wait > 0) {
        _timer.start(int(wait));
        return;
      }
      // Leaves the entry in place with no timer armed; setBlackout(false) is what gets the line
      // going again.
      if (_relay._blackout && _hold) return;
      // Taken off the queue before delivery, so a delivery that pushes onto this line finds the
      // queue consistent.
      Entry entry = std::move(_queue.front());
      _queue.pop_front();
      // On the datagram line an entry that falls due in a blackout is discarded here, even if it
      // arrived before the blackout began.
      if (!_relay._blackout) entry.deliver();
    }
  }

 private:
  struct Entry {
    qint64 due_ms;
    std::function<void()> deliver;
  };
  const FaultRelay& _relay;
  const bool _hold;
  QElapsedTimer _clock;
  QTimer _timer;
  std::deque<Entry> _queue;
};

// One direction's bottleneck: a datagram leaves when the link has sent everything before it
// (its size at the plan's rate), then travels the plan's delay. Departures are kept in
// microseconds so small datagrams at a high rate do not round to nothing.
class FaultRelay::Bottleneck {
 public:
  explicit Bottleneck(const FaultPlan& plan) : _plan(plan) {}

  // The arrival time (ms, on the line's clock) of a datagram of this size; nothing when the
  // queue is full and it is dropped.
  std::optional<qint64> admit(qsizetype bytes, qint64 nowMs) {
    if (_plan.rateKbps <= 0) return nowMs + _plan.delay_ms;
    const qint64 nowUs = nowMs * 1000;
    const qint64 startUs = std::max(nowUs, _freeAtUs);
    // The wait is that of the data ahead, without this datagram's own sending time, and a wait of
    // exactly queueMs is still accepted. A refused datagram leaves _freeAtUs alone and so uses no
    // link time.
    if (startUs - nowUs > qint64(_plan.queueMs) * 1000) return std::nullopt;
    // Bits divided by kbit/s give milliseconds, hence the factor 1000 for microseconds. At 1000
    // kbit/s, 1250 bytes take 10000 us: two such datagrams arriving at 0 on an idle link leave at
    // 10 and 20 ms, and with a 30 ms delay arrive at 40 and 50.
    _freeAtUs = startUs + qint64(bytes) * 8 * 1000 / _plan.rateKbps;
    return _freeAtUs / 1000 + _plan.delay_ms;
  }

 private:
  const FaultPlan& _plan;
  qint64 _freeAtUs = 0;
};

struct FaultRelay::UdpPath {
  std::unique_ptr<QUdpSocket> listener;
  QHostAddress target;
  quint16 targetPort = 0;
  // One upstream socket per peer address and port.
  std::map<std::pair<QString, quint16>, std::unique_ptr<QUdpSocket>> upstream;
};

// The bottlenecks keep a reference to the plan, so they must be given the member _plan and not the
// parameter, which is gone after construction. _plan is also declared before them, so it exists
// first.
FaultRelay::FaultRelay(FaultPlan plan, QObject* parent)
    : QObject(parent),
      _plan(plan),
      _datagrams(std::make_unique<DelayLine>(*this, false)),
      _streams(std::make_unique<DelayLine>(*this, true)),
      _up(std::make_unique<Bottleneck>(_plan)),
      _down(std::make_unique<Bottleneck>(_plan)) {
  _schedule.setSingleShot(true);
  // One timer serves both halves of the cycle. With first 10, length 5 and period 30 seconds, the
  // blackout starts at 10, ends at 15 and starts again at 40. The branch follows the current flag,
  // so a manual setBlackout in between changes which half comes next.
  connect(&_schedule, &QTimer::timeout, this, [this] {
    if (!_blackout) {
      setBlackout(true);
      _schedule.start(_plan.blackout_s * 1000);
    } else {
      setBlackout(false);
      if (_plan.blackoutEvery_s > 0)
        _schedule.start(std::max(0, _plan.blackoutEvery_s - _plan.blackout_s) * 1000);
    }
  });
}

FaultRelay::~FaultRelay() {
  // Sockets first: their signals reach the lines.
  for (QTcpServer* server : _servers) delete server;
  _udp.clear();
  // Notifiers have to go before the descriptors they watch are closed.
  for (QSocketNotifier* n : findChildren<QSocketNotifier*>()) delete n;
  for (int fd : _tunFds) ::close(fd);
}

namespace {
int openTun(const QString& name) {
  // Non-blocking, so the read loop in addTunPair ends when no packet is left instead of stalling
  // the event loop.
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  ifreq request{};
  // IFF_NO_PI leaves out the packet information header, so reads and writes carry bare IP packets.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  const QByteArray n = name.toLocal8Bit();
  // The request is zeroed and the last byte is not written, so the name stays terminated; a longer
  // one is cut off.
  std::strncpy(request.ifr_name, n.constData(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

bool FaultRelay::addTunPair(const QString& a, const QString& b) {
  const int fa = openTun(a), fb = openTun(b);
  // Both devices or none: whichever did open is closed again before reporting failure.
  if (fa < 0 || fb < 0) {
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return false;
  }
  _tunFds.push_back(fa);
  _tunFds.push_back(fb);
  for (const auto& [from, to, line, up] :
       {std::tuple{fa, fb, _up.get(), true}, std::tuple{fb, fa, _down.get(), false}}) {
    auto* notifier = new QSocketNotifier(from, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, from, to, line, up] {
      // Large enough for the biggest IPv4 packet, 65535 bytes, so a read does not cut one short.
      char packet[65536];
      for (;;) {
        const ssize_t n = ::read(from, packet, sizeof packet);
        if (n <= 0) return;
        if (drop()) {
          ++_dropped;
          continue;
        }
        // The size here includes the IP headers, whereas the addUdp path counts payload alone, so
        // the same rate lets slightly less payload through on this path.
        const std::optional<qint64> due = line->admit(n, _datagrams->now());
        if (!due) {
          ++_queueDrops;
          continue;
        }
        // Copies the packet, as the buffer is reused by the next read long before a delayed write
        // happens.
        QByteArray data(packet, n);
        _datagrams->pushAt(*due, [this, to, data, up] {
          (void)!::write(to, data.constData(), size_t(data.size()));
          ++_forwarded;
          (up ? _bytesUp : _bytesDown) += quint64(data.size());
        });
      }
    });
  }
  return true;
}

void FaultRelay::start() {
  // A first blackout at 0 seconds is valid and starts on the next turn of the event loop; a length
  // of 0 means no schedule at all.
  if (_plan.blackoutFirst_s >= 0 && _plan.blackout_s > 0) _schedule.start(_plan.blackoutFirst_s * 1000);
}

void FaultRelay::setBlackout(bool on) {
  if (_blackout == on) return;
  // Changed before the signal and before the lines run, since both slots and run() look at it.
  _blackout = on;
  emit blackoutChanged(on);
  if (!on) {
    _streams->run();
    _datagrams->run();
  }
}

bool FaultRelay::drop() {
  // generateDouble() is below 1, so a ratio of 1 drops everything. Callers test this before
  // admit(), so a lost datagram takes up no room in the bottleneck.
  return _blackout || (_plan.lossRatio > 0 && QRandomGenerator::global()->generateDouble() < _plan.lossRatio);
}

bool FaultRelay::addUdp(const QHostAddress& listenAddress, quint16 listenPort, const QHostAddress& target,
                        quint16 targetPort) {
  auto path = std::make_unique<UdpPath>();
  path->listener = std::make_unique<QUdpSocket>();
  if (!path->listener->bind(listenAddress, listenPort)) return false;
  path->target = target;
  path->targetPort = targetPort;
  // The path lives on the heap, so this pointer stays valid when _udp grows and moves its
  // unique_ptrs.
  UdpPath* raw = path.get();
  connect(raw->listener.get(), &QUdpSocket::readyRead, this, [this, raw] { udpFromPeer(*raw); });
  _udp.push_back(std::move(path));
  return true;
}

void FaultRelay::udpFromPeer(UdpPath& path) {
  while (path.listener->hasPendingDatagrams()) {
    const QNetworkDatagram in = path.listener->receiveDatagram();
    const QHostAddress peer = in.senderAddress();
    const quint16 peerPort = quint16(in.senderPort());
    // A new peer gets an empty slot, filled through this reference. The entry then stays until the
    // relay is destroyed, so the target sees the same source port for that peer throughout.
    std::unique_ptr<QUdpSocket>& up = path.upstream[{peer.toString(), peerPort}];
    if (!up) {
      up = std::make_unique<QUdpSocket>();
      up->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
      QUdpSocket* upRaw = up.get();
      QUdpSocket* listener = path.listener.get();
      // The peer's address is captured by value: it is how a reply arriving on this socket finds
      // its way back, sent from the listener so that the peer sees the address it wrote to.
      connect(upRaw, &QUdpSocket::readyRead, this, [this, upRaw, listener, peer, peerPort] {
        while (upRaw->hasPendingDatagrams()) {
          const QByteArray data = upRaw->receiveDatagram().data();
          if (drop()) {
            ++_dropped;
            continue;
          }
          const std::optional<qint64> due = _down->admit(data.size(), _datagrams->now());
          if (!due) {
            ++_queueDrops;
            continue;
          }
          QPointer<QUdpSocket> back = listener;
          _datagrams->pushAt(*due, [this, back, data, peer, peerPort] {
            if (!back) return;
            back->writeDatagram(data, peer, peerPort);
            ++_forwarded;
            _bytesDown += quint64(data.size());
          });
        }
      });
    }
    if (drop()) {
      ++_dropped;
      continue;
    }
    // Delivery may come after the socket is gone, so the closure holds a QPointer and checks it.
    QPointer<QUdpSocket> out = up.get();
    const QByteArray data = in.data();
    const std::optional<qint64> due = _up->admit(data.size(), _datagrams->now());
    if (!due) {
      ++_queueDrops;
      continue;
    }
    const QHostAddress target = path.target;
    const quint16 port = path.targetPort;
    _datagrams->pushAt(*due, [this, out, data, target, port] {
      if (!out) return;
      out->writeDatagram(data, target, port);
      ++_forwarded;
      _bytesUp += quint64(data.size());
    });
  }
}

bool FaultRelay::addTcp(const QHostAddress& listenAddress, quint16 listenPort, const QHostAddress& target,
                        quint16 targetPort) {
  // Has no parent; once listening it belongs to _servers, and the destructor deletes it.
  auto* server = new QTcpServer;
  if (!server->listen(listenAddress, listenPort)) {
    delete server;
    return false;
  }
  _servers.push_back(server);
  connect(server, &QTcpServer::newConnection, this,
          [this, server, target, targetPort] { tcpAccept(server, target, targetPort); });
  return true;
}

void FaultRelay::tcpAccept(QTcpServer* server, const QHostAddress& target, quint16 targetPort) {
  while (QTcpSocket* client = server->nextPendingConnection()) {
    // A child of the client socket, so deleting the client takes the upstream socket with it.
    auto* upstream = new QTcpSocket(client);
    QPointer<QTcpSocket> c = client;
    QPointer<QTcpSocket> u = upstream;
    // Each direction goes through the stream line, so data and the end of the connection
    // arrive in the order they were sent, late by the plan's delay and held in a blackout.
    auto pump = [this](QPointer<QTcpSocket> from, QPointer<QTcpSocket> to) {
      return [this, from, to] {
        if (!from) return;
        const QByteArray data = from->readAll();
        if (data.isEmpty()) return;
        _streams->push([to, data] {
          if (to) to->write(data);
        });
      };
    };
    connect(client, &QTcpSocket::readyRead, this, pump(c, u));
    connect(upstream, &QTcpSocket::readyRead, this, pump(u, c));
    connect(client, &QTcpSocket::disconnected, this, [this, c, u] {
      // Queued behind the client's data already on the line, so those bytes are written to the
      // upstream socket before it is told to disconnect.
      _streams->push([c, u] {
        if (u) u->disconnectFromHost();
        if (c) c->deleteLater();
      });
    });
    connect(upstream, &QTcpSocket::disconnected, this, [this, c] {
      // Ends the client side alone; the client's own disconnected handler then does the deleting.
      _streams->push([c] {
        if (c) c->disconnectFromHost();
      });
    });
    // A refused connection emits no disconnected signal, so without this the client would stay
    // connected to nothing. When both signals fire, the second disconnectFromHost has no effect.
    connect(upstream, &QTcpSocket::errorOccurred, this, [this, c](QAbstractSocket::SocketError) {
      _streams->push([c] {
        if (c) c->disconnectFromHost();
      });
    });
    // Comes last, so an error raised at once still finds its handler connected.
    upstream->connectToHost(target, targetPort);
  }
}

}  // namespace halvoren::test
