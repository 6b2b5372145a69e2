// The cloud's signalling relay in-process: an agent, its viewer and a stranger's connection
// send whatever they like about a live session. Nothing the stranger sends may reach the
// session's two ends.
#include "cloud_rig.h"
#include "fuzz_app.h"
#include "fuzz_messages.h"

#include "core/protocol/message_types.h"
#include "signal_hub.h"
#include "signal_link.h"

#include <QJsonDocument>

// Each input adopts three logging links into one hub, starts a session between the owner's agent
// and viewer, then spends its remaining bytes on steps that send a message or move the clock. The
// rig with its accounts and device is built on the first input and shared by later ones, so an
// input has to close its own connections before it returns. The verdict comes from the frame
// counts in the logs, read before a step and compared after it.
HALVOREN_FUZZ_APP()

namespace halvoren::fuzz {
namespace {

// What the relay sent one connection; outlives the link, which the relay destroys on close.
struct LinkLog {
  int frames = 0;
  bool closed = false;
};

class LoggingLink : public cloud::SignalLink {
 public:
  explicit LoggingLink(std::shared_ptr<LinkLog> log) : _log(std::move(log)) {}
  void sendText(const QString& text) override {
    if (_log->closed) std::abort();  // nothing goes out on a link after its close
    if (!QJsonDocument::fromJson(text.toUtf8()).isObject()) std::abort();
    ++_log->frames;
  }
  // Only marks the log; from then on a sendText on this link aborts the run.
  void close(int, const QString&) override { _log->closed = true; }

 private:
  std::shared_ptr<LinkLog> _log;
};

struct RelayRig {
  RelayRig() {
    const auto owner = cloud.account(QStringLiteral("relay-owner@example.com"));
    ownerId = owner.second;
    deviceId = cloud.device(owner.first);
    strangerId = cloud.account(QStringLiteral("relay-stranger@example.com")).second;
  }
  CloudRig cloud;
  QString ownerId;
  QString deviceId;
  QString strangerId;
};

RelayRig* rig = nullptr;

}  // namespace
}  // namespace halvoren::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvoren;
  using namespace halvoren::fuzz;
  if (!rig) rig = new RelayRig;
  cloud::SignalHub& hub = rig->cloud.service->hub();
  FuzzedDataProvider in(data, size);

  // Only the agent carries a device id. The digest is built from the user id, so the owner's agent
  // and viewer share one and the stranger's differs.
  auto adopt = [&](cloud::SignalRole role, const QString& userId, const std::shared_ptr<LinkLog>& log) {
    cloud::SignalIdentity who{userId, role, role == cloud::SignalRole::Agent ? rig->deviceId : QString(),
                              QStringLiteral("digest-") + userId};
    return hub.adopt(std::make_unique<LoggingLink>(log), who);
  };
  const auto agentLog = std::make_shared<LinkLog>();
  const auto viewerLog = std::make_shared<LinkLog>();
  const auto strangerLog = std::make_shared<LinkLog>();
  // The order matters: index 0 is the agent, 1 the viewer and 2 the stranger, and the check in the
  // loop relies on 2.
  const quint64 conns[] = {adopt(cloud::SignalRole::Agent, rig->ownerId, agentLog),
                           adopt(cloud::SignalRole::Viewer, rig->ownerId, viewerLog),
                           adopt(cloud::SignalRole::Viewer, rig->strangerId, strangerLog)};
  const cloud::SessionStart start = hub.startSession(rig->deviceId, rig->ownerId, rig->ownerId);
  const QString types[] = {signal_type::accept,       signal_type::offer,       signal_type::answer,
                           signal_type::iceCandidate, signal_type::connected,   signal_type::fail,
                           signal_type::hangup,       signal_type::viewerReady, signal_type::ping,
                           signal_type::pong,         QStringLiteral("other")};
  while (in.remaining_bytes() > 0) {
    const int from = in.ConsumeIntegralInRange(0, 2);
    QString text;
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
      text = QString::fromStdString(in.ConsumeRandomLengthString(1024));
    } else {
      QJsonObject message{{"type", types[in.ConsumeIntegralInRange<size_t>(0, std::size(types) - 1)]},
                          {"sessionId", in.ConsumeBool() ? QJsonValue(start.sessionId) : fuzzScalar(in)}};
      const int extra = in.ConsumeIntegralInRange(0, 3);
      // insert replaces an existing key, so an extra named "type" or "sessionId" overrides the
      // value chosen above.
      for (int i = 0; i < extra; ++i) message.insert(fuzzText(in, 12), fuzzScalar(in));
      text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
    const int agentBefore = agentLog->frames;
    const int viewerBefore = viewerLog->frames;
    const int action = in.ConsumeIntegralInRange(0, 9);
    // A clock step drops the text and skips the comparison, as frames sent while time passes are
    // no reply to the stranger.
    if (action == 1) {
      rig->cloud.clock.advance(Ms(in.ConsumeIntegralInRange(0, 60000)));
      continue;
    }
    if (action == 0)
      hub.onBinary(conns[from]);
    else
      hub.onText(conns[from], text);
    // The snapshots already hold frames from earlier steps, so a difference here comes from this
    // one call.
    if (from == 2 && (agentLog->frames != agentBefore || viewerLog->frames != viewerBefore)) std::abort();
  }
  // The hub outlives this input; connections left registered would carry over into the next one.
  for (quint64 conn : conns) hub.onClosed(conn);
  rig->cloud.clock.settle();
  return 0;
}
