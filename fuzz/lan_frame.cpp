// The host's LAN signalling server as a viewer on the same network reaches it: text frames
// over a real loopback WebSocket, each input ending with a ping whose answer shows that the
// server took every frame before it.
#include "fuzz_app.h"
#include "fuzz_messages.h"

#include "core/async/run_sync.h"
#include "core/protocol/message_types.h"
#include "services/lan/lan_agent_service.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QWebSocket>

#include <cstdlib>
#include <memory>

HALVOREN_FUZZ_APP()

namespace halvoren::fuzz {
namespace {

const QString kPassword = QStringLiteral("lan-pass-1");

// One server for the whole run (starting one per input would measure the socket layer, not
// the frame handling); the viewer's connection is opened again whenever the server ended it.
struct LanRig {
  LanRig()
      : service(
            systemClock(), LanAgentPorts{0, 0}, [] { return QList<LanLink>{}; },
            LanGuessPolicy{1 << 30, Ms(1), Ms(1), Ms(1), 1 << 30}) {
    service.setMessageCallback([this](const QJsonObject&) { ++delivered; });
    runSync(service.start(QStringLiteral("123456789"), QStringLiteral("dev-1"), QStringLiteral("host"),
                          kPassword));
  }

  QWebSocket& viewer() {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
      socket = std::make_unique<QWebSocket>();
      QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
        if (QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("type")).toString() ==
            signal_type::pong)
          ++pongs;
      });
      socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(service.signalPort())));
      waitFor([this] { return socket->state() == QAbstractSocket::ConnectedState; });
    }
    return *socket;
  }

  static void waitFor(const std::function<bool()>& done) {
    QElapsedTimer hang;
    hang.start();
    while (!done()) {
      if (hang.elapsed() > 20000) std::abort();  // the server stopped answering: a hang
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
  }

  LanAgentService service;
  std::unique_ptr<QWebSocket> socket;
  int delivered = 0;
  int pongs = 0;
};

LanRig* rig = nullptr;

QByteArray nextFrame(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 2) == 0)
    return QByteArray::fromStdString(in.ConsumeRandomLengthString(2048));
  const QString types[] = {signal_type::viewerReady, signal_type::hangup,       signal_type::offer,
                           signal_type::answer,      signal_type::iceCandidate, signal_type::ping};
  QJsonObject frame{
      {QStringLiteral("type"), types[in.ConsumeIntegralInRange<size_t>(0, std::size(types) - 1)]}};
  if (in.ConsumeBool())
    frame.insert(QStringLiteral("password"), in.ConsumeBool() ? QJsonValue(kPassword) : fuzzScalar(in));
  if (in.ConsumeBool()) frame.insert(QStringLiteral("sessionId"), fuzzScalar(in));
  if (in.ConsumeBool()) frame.insert(QStringLiteral("sdp"), fuzzScalar(in));
  return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

}  // namespace
}  // namespace halvoren::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvoren::fuzz;
  if (!rig) rig = new LanRig;
  FuzzedDataProvider in(data, size);
  while (in.remaining_bytes() > 0) {
    const QByteArray frame = nextFrame(in);
    rig->viewer().sendTextMessage(QString::fromUtf8(frame));
  }
  // A hang-up among the frames ends the connection; the server has then seen them all.
  QWebSocket& viewer = rig->viewer();
  const int pongs = rig->pongs;
  viewer.sendTextMessage(QStringLiteral(R"({"type":"ping"})"));
  LanRig::waitFor([&] { return rig->pongs > pongs || viewer.state() != QAbstractSocket::ConnectedState; });
  return 0;
}
