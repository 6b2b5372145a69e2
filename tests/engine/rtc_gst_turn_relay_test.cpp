// Relay-only connection through a real TURN server with time-limited credentials: the
// user name carries a ':' and the password base64 characters, so the conversion to webrtcbin's
// URI form (percent-escaping) is what makes or breaks the allocation.
#include "core/async/clock.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "support/negotiate_pair.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "support/event_pump.h"
#include "support/missing_prerequisite.h"

#include <gtest/gtest.h>

#include <functional>

namespace halvoren::rtc {
namespace {

using test::pumpUntil;

// libnice gathers nothing on loopback, so the server and both peers use the machine's own
// address.
QString hostAddress() {
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
  return {};
}

Task<void> deliver(PeerConnection* to, IceCandidate c) {
  co_await to->addIceCandidate(std::move(c));
}

TEST(GstTurnRelayTest, RelayOnlyPeersConnectWithTimeLimitedCredentials) {
  const QString turnserver = QStandardPaths::findExecutable("turnserver");
  const QString ip = hostAddress();
  // scripts/install-deps installs coturn: its absence is a broken set-up, not a reason to pass.
  ASSERT_FALSE(turnserver.isEmpty()) << "turnserver (coturn) is not installed";
  if (ip.isEmpty()) HALVOREN_SKIP_UNLESS_CI("no non-loopback IPv4 address to relay on");

  QUdpSocket probe;
  ASSERT_TRUE(probe.bind(QHostAddress(ip), 0));
  const quint16 port = probe.localPort();
  probe.close();
  const QByteArray secret = "relay-test-secret";
  // Its process-id file too stays in the test's own folder (the default is a system one).
  QTemporaryDir turnDir;
  ASSERT_TRUE(turnDir.isValid());
  QProcess turn;
  turn.setProgram(turnserver);
  turn.setArguments({"-n", "--no-cli", "--no-tls", "--no-dtls", "--listening-ip=" + ip, "--relay-ip=" + ip,
                     "--listening-port=" + QString::number(port), "--min-port=49400", "--max-port=49600",
                     "--use-auth-secret", "--static-auth-secret=" + QString::fromLatin1(secret),
                     "--realm=halvoren.test", "--allowed-peer-ip=" + ip, "--log-file=stdout", "--simple-log",
                     "--pidfile=" + turnDir.filePath("turnserver.pid")});
  turn.start();
  ASSERT_TRUE(turn.waitForStarted(5000));
  QByteArray log;
  pumpUntil([&] {
    log += turn.readAllStandardOutput();
    return log.contains("listener opened") || turn.state() != QProcess::Running;
  });
  ASSERT_EQ(turn.state(), QProcess::Running) << log.toStdString();

  const QString user = QString::number(QDateTime::currentSecsSinceEpoch() + 3600) + ":viewer";
  const QString password = QString::fromLatin1(
      QMessageAuthenticationCode::hash(user.toUtf8(), secret, QCryptographicHash::Sha1).toBase64());
  RtcConfiguration config;
  config.iceServers = {
      RtcIceServer{{"turn:" + ip + ":" + QString::number(port) + "?transport=udp"}, user, password}};
  config.iceTransportPolicy = "relay";

  GstPeerConnectionFactory factory;
  TaskScope scope;
  auto a = factory.create(config);
  auto b = factory.create(config);
  DataChannelInit init;
  init.id = 1;
  init.negotiated = true;
  DataChannel* ca = a->createDataChannel("xfer", init);
  DataChannel* cb = b->createDataChannel("xfer", init);
  QStringList candidateTypes;
  for (auto [from, to] : {std::pair{a.get(), b.get()}, std::pair{b.get(), a.get()}}) {
    QObject::connect(from, &PeerConnection::localCandidate, [&, to](const IceCandidate& c) {
      candidateTypes << c.candidate.section(" typ ", 1).section(' ', 0, 0);
      spawn(scope, deliver(to, c), "candidate");
    });
  }
  QString received;
  QObject::connect(cb, &DataChannel::textMessage, [&](const QString& s) { received = s; });
  runSync(negotiatePair(a.get(), b.get()));

  // Allocating relays on both sides takes longer than a local pair: twice the usual hang limit.
  ASSERT_TRUE(pumpUntil(
      [&] {
        return ca->readyState() == DataChannelState::Open && cb->readyState() == DataChannelState::Open;
      },
      2 * test::kHangLimitMs))
      << "ice " << stateName(a->iceConnectionState()).toStdString();
  EXPECT_FALSE(candidateTypes.isEmpty());
  EXPECT_EQ(candidateTypes.filter("relay").size(), candidateTypes.size())
      << candidateTypes.join(',').toStdString();
  EXPECT_TRUE(ca->sendText("over the relay"));
  EXPECT_TRUE(pumpUntil([&] { return received == "over the relay"; }));

  a->close();
  b->close();
  turn.terminate();
  turn.waitForFinished(3000);
}

}  // namespace
}  // namespace halvoren::rtc
