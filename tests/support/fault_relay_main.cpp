// halvoren-fault-relay: a FaultRelay as a process, for scripts (the soak) that put a bad network
// between a peer and the services it uses.
//
//   halvoren-fault-relay [--netns NAME] [--listen ADDRESS] [--udp PORT=HOST:PORT]... [--tcp
//   PORT=HOST:PORT]...
//                        [--loss RATIO] [--delay-ms MS] [--blackout-first-s S --blackout-s S
//                        [--blackout-every-s S]] [--rate-kbps KBPS [--queue-ms MS]] [--stats-ms MS]
//                        [--tun A,B]...
//
// --tun shapes the IP packets between two TUN devices (in the namespace) instead of relaying
// to services: a user-space link between two namespaces whose routes lead through them.
//
// With --netns the listening sockets are opened inside that network namespace (ip netns) and
// the upstream ones where the relay was started, so the relay is the only path between the two.
// Prints "[relay] ready", then a line at each blackout's start and end.
#include "support/fault_relay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Moves the calling thread into a named namespace until destroyed.
class NetnsVisit {
 public:
  explicit NetnsVisit(const QString& name) {
    if (name.isEmpty()) {
      ok = true;
      return;
    }
    _home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(QFile::encodeName("/var/run/netns/" + name).constData(), O_RDONLY | O_CLOEXEC);
    ok = _home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }
  ~NetnsVisit() {
    if (_home >= 0) {
      (void)::setns(_home, CLONE_NEWNET);
      ::close(_home);
    }
  }
  NetnsVisit(const NetnsVisit&) = delete;
  NetnsVisit& operator=(const NetnsVisit&) = delete;
  bool ok = false;

 private:
  int _home = -1;
};

struct Route {
  quint16 listenPort = 0;
  QHostAddress target;
  quint16 targetPort = 0;
};

std::optional<Route> parseRoute(const QString& text) {
  const qsizetype eq = text.indexOf(QLatin1Char('='));
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (eq <= 0 || colon <= eq) return std::nullopt;
  bool okListen = false, okTarget = false;
  Route r{text.left(eq).toUShort(&okListen), QHostAddress(text.mid(eq + 1, colon - eq - 1)),
          text.mid(colon + 1).toUShort(&okTarget)};
  if (!okListen || !okTarget || r.target.isNull()) return std::nullopt;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  const QCommandLineOption netns("netns", "Listen inside this network namespace.", "NAME");
  const QCommandLineOption listen("listen", "Address to listen on.", "ADDRESS", "127.0.0.1");
  const QCommandLineOption udp("udp", "Forward datagrams: PORT=HOST:PORT.", "ROUTE");
  const QCommandLineOption tcp("tcp", "Forward connections: PORT=HOST:PORT.", "ROUTE");
  const QCommandLineOption loss("loss", "Share of datagrams dropped (0..1).", "RATIO", "0");
  const QCommandLineOption delay("delay-ms", "Added delay each way.", "MS", "0");
  const QCommandLineOption first("blackout-first-s", "First blackout after this long.", "S", "-1");
  const QCommandLineOption length("blackout-s", "Length of a blackout.", "S", "0");
  const QCommandLineOption every("blackout-every-s", "Blackout period (0: once).", "S", "0");
  const QCommandLineOption rate("rate-kbps", "Datagram bottleneck, each direction (0: none).", "KBPS", "0");
  const QCommandLineOption queue("queue-ms", "Bottleneck queue, in time at its rate.", "MS", "100");
  const QCommandLineOption statsEvery("stats-ms", "Counters line period.", "MS", "10000");
  const QCommandLineOption tun("tun", "Shape IP packets between two TUN devices: A,B.", "A,B");
  parser.addHelpOption();
  parser.addOptions(
      {netns, listen, udp, tcp, loss, delay, first, length, every, rate, queue, statsEvery, tun});
  parser.process(app);

  QTextStream out(stdout);
  QTextStream err(stderr);
  halvoren::test::FaultPlan plan;
  plan.lossRatio = parser.value(loss).toDouble();
  plan.delay_ms = parser.value(delay).toInt();
  plan.blackoutFirst_s = parser.value(first).toInt();
  plan.blackout_s = parser.value(length).toInt();
  plan.blackoutEvery_s = parser.value(every).toInt();
  plan.rateKbps = parser.value(rate).toInt();
  plan.queueMs = parser.value(queue).toInt();
  halvoren::test::FaultRelay relay(plan);
  const QHostAddress address(parser.value(listen));
  {
    NetnsVisit visit(parser.value(netns));
    if (!visit.ok) {
      err << "fault-relay: cannot enter network namespace " << parser.value(netns) << Qt::endl;
      return 1;
    }
    for (const QString& pair : parser.values(tun)) {
      const QStringList names = pair.split(QLatin1Char(','));
      if (names.size() != 2 || !relay.addTunPair(names[0], names[1])) {
        err << "fault-relay: cannot open the TUN devices " << pair << Qt::endl;
        return 1;
      }
    }
    for (const auto& [option, isUdp] : {std::pair{&udp, true}, std::pair{&tcp, false}}) {
      for (const QString& text : parser.values(*option)) {
        const std::optional<Route> r = parseRoute(text);
        const bool bound = r && (isUdp ? relay.addUdp(address, r->listenPort, r->target, r->targetPort)
                                       : relay.addTcp(address, r->listenPort, r->target, r->targetPort));
        if (!bound) {
          err << "fault-relay: cannot set up " << text << Qt::endl;
          return 1;
        }
      }
    }
  }
  QObject::connect(&relay, &halvoren::test::FaultRelay::blackoutChanged, &app, [&](bool on) {
    out << "[relay] " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate) << " blackout "
        << (on ? "start" : "end") << " forwarded=" << relay.forwardedDatagrams()
        << " dropped=" << relay.droppedDatagrams() << Qt::endl;
  });
  // Counters now and then, so a script can tell that traffic really took this path.
  QElapsedTimer uptime;
  uptime.start();
  QTimer stats;
  QObject::connect(&stats, &QTimer::timeout, &app, [&] {
    out << "[relay] " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate)
        << " stats forwarded=" << relay.forwardedDatagrams() << " dropped=" << relay.droppedDatagrams()
        << " queue_drops=" << relay.queueDrops() << " bytes_up=" << relay.bytesUp()
        << " bytes_down=" << relay.bytesDown() << " ms=" << uptime.elapsed() << Qt::endl;
  });
  stats.start(std::max(100, parser.value(statsEvery).toInt()));
  relay.start();
  out << "[relay] ready" << Qt::endl;
  return app.exec();
}
