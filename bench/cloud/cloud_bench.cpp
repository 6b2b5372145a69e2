// cloud-bench: how many agents one service process holds online, relay latency between two
// connected clients at a fixed message rate, and session starts per second (each one a full
// argon2id device-password check at the default cost).
//
// The service runs as its own process (so it has a core to itself); this process plays every
// client. Everything stays on 127.0.0.1.
#include "cloud_store.h"
#include "secret_tools.h"
#include "sqlite_cloud_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace halvoren::cloud;

namespace {

struct Options {
  int agents = 10000;
  int holdSeconds = 15;
  int relaySeconds = 5;
  int rate = 2000;
  int starts = 40;
};

void spinFor(int ms) {
  QDeadlineTimer d(ms);
  QEventLoop loop;
  while (!d.hasExpired()) loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

template <class Pred>
bool spinUntil(Pred pred, int ms) {
  QDeadlineTimer d(ms);
  QEventLoop loop;
  while (!pred()) {
    if (d.hasExpired()) return false;
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

void raiseFdLimit(rlim_t want) {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  l.rlim_cur = std::min(std::max(l.rlim_cur, want), l.rlim_max);
  setrlimit(RLIMIT_NOFILE, &l);
}

rlim_t fdLimit() {
  rlimit l{};
  getrlimit(RLIMIT_NOFILE, &l);
  return l.rlim_cur;
}

struct Agent {
  std::unique_ptr<QWebSocket> socket;
  bool ready = false;
  bool closed = false;
  int pongs = 0;
  qint64 nextPingMs = 0;
};

QJsonObject httpJson(QNetworkAccessManager& nam, const QByteArray& verb, const QString& url,
                     const QJsonObject& body, const QString& token, int* status) {
  QNetworkRequest req{QUrl(url)};
  req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  QNetworkReply* reply = nam.sendCustomRequest(req, verb, QJsonDocument(body).toJson(QJsonDocument::Compact));
  spinUntil([reply] { return reply->isFinished(); }, 60000);
  *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
  reply->deleteLater();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Thousands of client sockets: the plain poll dispatcher scales far better than GLib's.
  qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options opt;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    const int v = args[i + 1].toInt();
    if (args[i] == "--agents") opt.agents = v;
    if (args[i] == "--hold-seconds") opt.holdSeconds = v;
    if (args[i] == "--relay-seconds") opt.relaySeconds = v;
    if (args[i] == "--rate") opt.rate = v;
    if (args[i] == "--starts") opt.starts = v;
  }
  // Each agent costs one descriptor here and one in the service (which inherits the limit).
  raiseFdLimit(static_cast<rlim_t>(opt.agents) + 1024);
  if (fdLimit() < static_cast<rlim_t>(opt.agents) + 256) {
    opt.agents = static_cast<int>(fdLimit()) - 256;
    std::printf("fd limit %llu: agents lowered to %d\n", static_cast<unsigned long long>(fdLimit()),
                opt.agents);
  }

  // Seed the registry directly: one account, `agents` devices sharing one default-cost verifier.
  QTemporaryDir dir;
  const QString token = newToken();
  const QString devicePassword = "bench-pass";
  std::vector<DeviceRecord> devices;
  QString userId = newId("usr_");
  {
    QElapsedTimer t;
    t.start();
    SqliteCloudStore store(dir.filePath("halvoren-cloud.sqlite"));
    PasswordHasher hasher(2, 19 * 1024);  // the service's default cost
    const QString verifier = hasher.hash(devicePassword);
    store.insertUser(UserRecord{userId, "bench@example.test", "bench", verifier, false, 0});
    store.insertToken(
        TokenRecord{tokenDigest(token), userId, QDateTime::currentMSecsSinceEpoch() + 86400000});
    // Codes are random; a rare collision just draws again.
    while (static_cast<int>(devices.size()) < opt.agents) {
      DeviceRecord d{newId("dev_"), newDeviceCode(), userId, "bench", "linux", verifier, 0};
      if (store.insertDevice(d)) devices.push_back(d);
    }
    std::printf("seeded %zu devices in %lld ms\n", devices.size(), static_cast<long long>(t.elapsed()));
  }

  QProcess server;
  // The service logs every request; the benchmark does not want it.
  server.setStandardErrorFile(QProcess::nullDevice());
  server.start(HALVOREN_CLOUD_BINARY, {"--listen", "127.0.0.1:0", "--data-dir", dir.path()});
  quint16 port = 0;
  {
    QString out;
    static const QRegularExpression re("listening on [^\\s]+:(\\d+)");
    QDeadlineTimer d(10000);
    while (!port && !d.hasExpired() && server.state() != QProcess::NotRunning) {
      server.waitForReadyRead(100);
      out += QString::fromUtf8(server.readAllStandardOutput());
      if (auto m = re.match(out); m.hasMatch()) port = static_cast<quint16>(m.captured(1).toUInt());
    }
  }
  if (!port) {
    std::fprintf(stderr, "cloud-bench: the service did not start\n");
    return 1;
  }
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
  const QString wsBase = QStringLiteral("ws://127.0.0.1:%1/ws?token=%2").arg(port).arg(token);

  // 1. Agents online.
  std::vector<std::unique_ptr<Agent>> agents;
  agents.reserve(devices.size());
  QElapsedTimer clock;
  clock.start();
  // Every agent pings every 15 s from its own offset, from the moment it is ready, as the
  // client does; the service closes a connection that stays silent for 60 s.
  QTimer pinger;
  pinger.setInterval(20);
  QObject::connect(&pinger, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    for (auto& a : agents) {
      if (!a->ready || a->closed) continue;
      if (a->nextPingMs == 0) a->nextPingMs = now + QRandomGenerator::global()->bounded(15000);
      if (now >= a->nextPingMs) {
        a->socket->sendTextMessage(R"({"type":"ping"})");
        a->nextPingMs += 15000;
      }
    }
  });
  pinger.start();
  const int batch = 200;
  for (size_t i = 0; i < devices.size(); ++i) {
    auto a = std::make_unique<Agent>();
    a->socket = std::make_unique<QWebSocket>();
    Agent* ap = a.get();
    QObject::connect(ap->socket.get(), &QWebSocket::textMessageReceived, [ap](const QString& text) {
      if (text.contains("\"ready\"")) ap->ready = true;
      if (text.contains("\"pong\"")) ++ap->pongs;
    });
    QObject::connect(ap->socket.get(), &QWebSocket::disconnected, [ap] { ap->closed = true; });
    ap->socket->open(QUrl(wsBase + "&role=agent&deviceId=" + devices[i].id));
    agents.push_back(std::move(a));
    if ((i + 1) % batch == 0) {
      spinUntil(
          [&] {
            int pending = 0;
            for (size_t k = i + 1 - batch; k <= i; ++k) pending += !agents[k]->ready && !agents[k]->closed;
            return pending == 0;
          },
          30000);
    }
  }
  spinUntil(
      [&] {
        return std::all_of(agents.begin(), agents.end(), [](const auto& a) { return a->ready || a->closed; });
      },
      30000);
  const qint64 connectMs = clock.elapsed();
  int ready =
      static_cast<int>(std::count_if(agents.begin(), agents.end(), [](const auto& a) { return a->ready; }));
  std::printf("connected %d/%zu agents in %lld ms\n", ready, agents.size(),
              static_cast<long long>(connectMs));

  spinFor(opt.holdSeconds * 1000);

  int status = 0;
  const QJsonObject listed =
      httpJson(*new QNetworkAccessManager(&app), "GET", base + "/api/v1/devices", {}, token, &status);
  int onlineServerSide = 0;
  for (const QJsonValue& d : listed.value("devices").toArray())
    onlineServerSide += d.toObject().value("online").toBool();
  // Everyone pings once more and must be answered: held means still served.
  pinger.stop();
  std::vector<int> pongsBefore;
  for (auto& a : agents) {
    pongsBefore.push_back(a->pongs);
    if (a->ready && !a->closed) a->socket->sendTextMessage(R"({"type":"ping"})");
  }
  spinUntil(
      [&] {
        for (size_t i = 0; i < agents.size(); ++i) {
          if (agents[i]->ready && !agents[i]->closed && agents[i]->pongs == pongsBefore[i]) return false;
        }
        return true;
      },
      30000);
  int online = 0;
  for (size_t i = 0; i < agents.size(); ++i)
    online += !agents[i]->closed && agents[i]->pongs > pongsBefore[i];
  online = std::min(online, onlineServerSide);
  std::printf("held %d agents for %d s (service reports %d online)\n", online, opt.holdSeconds,
              onlineServerSide);

  // 2. Relay latency: a viewer and agents[0] in one session; viewer -> agent candidates.
  QNetworkAccessManager nam;
  QWebSocket viewer;
  std::vector<double> latencies;
  QString sid;
  bool viewerOpen = false;
  QObject::connect(&viewer, &QWebSocket::connected, [&] { viewerOpen = true; });
  viewer.open(QUrl(wsBase + "&role=viewer"));
  spinUntil([&] { return viewerOpen; }, 10000);
  Agent& target = *agents[0];
  QObject::connect(target.socket.get(), &QWebSocket::textMessageReceived, [&](const QString& text) {
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = m.value("type").toString();
    if (type == "session.incoming") {
      target.socket->sendTextMessage(QString::fromUtf8(
          QJsonDocument(QJsonObject{{"type", "session.accept"},
                                    {"sessionId", m.value("session").toObject().value("id")}})
              .toJson(QJsonDocument::Compact)));
    } else if (type == "session.ice_candidate") {
      const qint64 sentNs = m.value("candidate").toObject().value("candidate").toString().toLongLong();
      latencies.push_back((clock.nsecsElapsed() - sentNs) / 1e6);
    }
  });
  const QJsonObject started =
      httpJson(nam, "POST", base + "/api/v1/sessions",
               {{"deviceId", devices[0].id}, {"password", devicePassword}}, token, &status);
  sid = started.value("session").toObject().value("id").toString();
  viewer.sendTextMessage(
      QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "session.viewer_ready"}, {"sessionId", sid}})
                            .toJson(QJsonDocument::Compact)));
  spinFor(300);
  const int total = opt.rate * opt.relaySeconds;
  int sent = 0;
  QElapsedTimer relayClock;
  relayClock.start();
  while (sent < total) {
    const qint64 due = relayClock.elapsed() * opt.rate / 1000;
    while (sent < due && sent < total) {
      const QJsonObject cand{
          {"candidate", QString::number(clock.nsecsElapsed())}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
      viewer.sendTextMessage(QString::fromUtf8(
          QJsonDocument(
              QJsonObject{{"type", "session.ice_candidate"}, {"sessionId", sid}, {"candidate", cand}})
              .toJson(QJsonDocument::Compact)));
      ++sent;
    }
    QEventLoop loop;
    loop.processEvents(QEventLoop::AllEvents, 1);
  }
  spinUntil([&] { return static_cast<int>(latencies.size()) >= total; }, 10000);
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    if (latencies.empty()) return -1.0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
  };
  std::printf("relayed %zu/%d messages at %d/s\n", latencies.size(), total, opt.rate);

  // 3. Session starts: each one checks the device password (argon2id at the default cost) and rings.
  QElapsedTimer startsClock;
  startsClock.start();
  int okStarts = 0;
  for (int i = 0; i < opt.starts; ++i) {
    const DeviceRecord& d = devices[1 + (i % std::max<size_t>(1, devices.size() - 1))];
    httpJson(nam, "POST", base + "/api/v1/sessions", {{"deviceId", d.id}, {"password", devicePassword}},
             token, &status);
    okStarts += status == 200;
  }
  const double startsPerSecond = okStarts * 1000.0 / std::max<qint64>(1, startsClock.elapsed());
  std::printf("%d/%d session starts succeeded\n", okStarts, opt.starts);

  for (auto& a : agents) a->socket->abort();
  viewer.abort();
  server.terminate();
  server.waitForFinished(10000);
  std::printf("agents_online=%d relay_p50_ms=%.3f relay_p99_ms=%.3f session_starts_per_s=%.1f\n", online,
              pct(0.50), pct(0.99), startsPerSecond);
  return 0;
}
