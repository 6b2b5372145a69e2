// Signal messages as a session takes them from the peer (offer, answer, candidates, anything
// else), on either end, with the connection's events in between.
#include "fuzz_app.h"
#include "fuzz_messages.h"

#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "core/protocol/message_types.h"
#include "services/session/webrtc_session.h"
#include "support/fake_peer_connection.h"
#include "support/recording_host_input.h"

#include <QJsonDocument>
#include <QVariantMap>

HALVOREN_FUZZ_APP()

namespace halvoren::fuzz {
namespace {

// Yields a value of a kind the reader may not expect: text, an int, an invalid QVariant, or a list
// holding one text. It fills whole fields as well as the members of a candidate, so each can
// arrive with the wrong type.
QVariant fuzzVariant(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return fuzzText(in, 2048);
    case 1:
      return in.ConsumeIntegral<int>();
    case 2:
      return QVariant();
    default:
      return QVariantList{fuzzText(in)};
  }
}

// One draw in four parses raw text as JSON; text that is no JSON object becomes an empty map. The
// rest get a known type, while "sdp" and "candidate" are drawn independently of it, so an offer
// may come without a description and a hang-up may carry a candidate.
QVariantMap nextSignal(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 3) == 0)
    return QJsonDocument::fromJson(QByteArray::fromStdString(in.ConsumeRandomLengthString(4096)))
        .object()
        .toVariantMap();
  const QString types[] = {signal_type::offer, signal_type::answer, signal_type::iceCandidate,
                           signal_type::hangup, signal_type::connected};
  QVariantMap message{
      {QStringLiteral("type"), types[in.ConsumeIntegralInRange<size_t>(0, std::size(types) - 1)]}};
  if (in.ConsumeBool()) {
    const QString kinds[] = {QStringLiteral("offer"), QStringLiteral("answer"), QStringLiteral("pranswer"),
                             QString()};
    message.insert(QStringLiteral("sdp"),
                   in.ConsumeBool() ? QVariant(QVariantMap{
                                          {QStringLiteral("type"), kinds[in.ConsumeIntegralInRange(0, 3)]},
                                          {QStringLiteral("sdp"), fuzzText(in, 4096)}})
                                    : fuzzVariant(in));
  }
  if (in.ConsumeBool()) {
    message.insert(QStringLiteral("candidate"),
                   in.ConsumeBool()
                       ? QVariant(QVariantMap{{QStringLiteral("candidate"), fuzzText(in, 256)},
                                              {QStringLiteral("sdpMid"), fuzzVariant(in)},
                                              {QStringLiteral("sdpMLineIndex"), fuzzVariant(in)}})
                       : fuzzVariant(in));
  }
  return message;
}

}  // namespace
}  // namespace halvoren::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvoren;
  FuzzedDataProvider in(data, size);
  // The first byte picks the end that is played. Only the agent gets the recording input; a viewer
  // session is given a null pointer in its place.
  const WebrtcRole role = in.ConsumeBool() ? WebrtcRole::agent : WebrtcRole::viewer;
  ManualClock clock;
  test::FakePeerConnectionFactory factory;
  test::RecordingSignalSender signal;
  test::RecordingHostInput input;
  WebrtcSession session(
      {}, role, QStringLiteral("fuzz"), signal,
      WebrtcSessionServices{factory, clock, role == WebrtcRole::agent ? &input : nullptr, {}, {}});
  runSync(session.init());
  // The second draw happens only for an agent, because && stops early for a viewer. Adding a draw
  // here shifts the meaning of every later byte in saved inputs.
  if (role == WebrtcRole::agent && in.ConsumeBool()) runSync(session.createAndSendOffer());
  // Read after init has run, since the loop emits its ICE states through this pointer.
  test::FakePeerConnection* pc = factory.last;
  const char* const iceStates[] = {"checking", "connected", "disconnected", "failed", "completed", "closed"};
  while (in.remaining_bytes() > 0) {
    // About one step in eight changes the ICE state and then moves the manual clock by 0 to 7000
    // ms, so timers can fall due without real waiting. This draw takes a byte on each pass, which
    // is what ends the loop.
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
      pc->emitIceState(
          QString::fromLatin1(iceStates[in.ConsumeIntegralInRange<size_t>(0, std::size(iceStates) - 1)]));
      clock.advance(Ms(in.ConsumeIntegralInRange(0, 7000)));
      continue;
    }
    // A message the session refuses may fail its handling; the session must stay usable.
    try {
      runSync(session.handleRemoteSignal(fuzz::nextSignal(in)));
    } catch (const std::exception&) {
    }
    clock.settle();
  }
  // Disposed while the factory, clock, signal sender and input it was given are still alive.
  runSync(session.dispose());
  clock.settle();
  return 0;
}
