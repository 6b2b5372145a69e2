/*
 * Plays the part of a peer connection, its channels and its senders in tests: calls leave their
 * trace in public fields, and results come from fields the test sets beforehand. The bodies that
 * return a Task contain no co_await, so they wait for nothing. Channels and senders are children
 * of the connection that made them, and closing it moves its channels to Closed. The failure
 * switches throw RtcError before the operation takes effect, while sendAttempts, closeCalls and
 * statsReads go up first and so include failed calls.
 */
#include "support/fake_peer_connection.h"

#include <gtest/gtest.h>

#include <utility>

namespace halvoren::test {

namespace {

// The value whose standard name is `name`; enumerators run from 0 to last.
template <class State>
State stateNamed(const QString& name, State last) {
  // Casting each int back to State needs enumerators without gaps, and last must be the highest or
  // later names are not found.
  for (int i = 0; i <= int(last); ++i)
    if (rtc::stateName(State(i)) == name) return State(i);
  // A non-fatal failure: the test is marked failed but runs on, with the first enumerator as the
  // result.
  ADD_FAILURE() << "no state is named " << name.toStdString();
  return State(0);
}

}  // namespace

// ---- FakeDataChannel ----------------------------------------------------------------------

FakeDataChannel::FakeDataChannel(QString label, rtc::DataChannelInit init, QObject* parent)
    : rtc::DataChannel(parent), _label(std::move(label)), _init(init) {}

bool FakeDataChannel::sendText(const QString& text) {
  ++sendAttempts;
  if (throwOnSend) throw rtc::RtcError(QStringLiteral("send_failed"));
  // Connecting is let through on purpose; compare sendBinary, which insists on Open.
  if (refuseSends || _state == rtc::DataChannelState::Closing || _state == rtc::DataChannelState::Closed)
    return false;
  sentTexts << text;
  return true;
}

bool FakeDataChannel::sendBinary(const QByteArray&) {
  // Leaves no record: neither sendAttempts nor sentTexts changes, and throwOnSend has no effect
  // here.
  return !refuseSends && _state == rtc::DataChannelState::Open;
}

void FakeDataChannel::close() {
  ++closeCalls;
  // A throw leaves the state as it was, so closed is not emitted. Without it, a second close()
  // still counts but emits nothing, as setState ignores an unchanged state.
  if (throwOnClose) throw rtc::RtcError(QStringLiteral("close_failed"));
  setState(rtc::DataChannelState::Closed);
}

void FakeDataChannel::setState(rtc::DataChannelState state) {
  if (state == _state) return;
  // Stored before the signals, so a slot that reads readyState() sees the new state. Connecting
  // and Closing are entered silently.
  _state = state;
  if (state == rtc::DataChannelState::Open) emit opened();
  if (state == rtc::DataChannelState::Closed) emit closed();
}

void FakeDataChannel::setState(const QString& state) {
  setState(stateNamed(state, rtc::DataChannelState::Closed));
}

// ---- FakeVideoSender ----------------------------------------------------------------------

Task<void> FakeVideoSender::setParameters(rtc::RtcSendParameters parameters) {
  _params = std::move(parameters);
  co_return;
}

Task<void> FakeVideoSender::replaceSource(rtc::FrameSource* source) {
  _source = source;
  co_return;
}

// ---- FakePeerConnection -------------------------------------------------------------------

FakePeerConnection::FakePeerConnection(rtc::RtcConfiguration config, QObject* parent)
    : rtc::PeerConnection(parent), configuration(std::move(config)) {}

FakePeerConnection::~FakePeerConnection() = default;

Task<rtc::SessionDescription> FakePeerConnection::createOffer(rtc::OfferOptions options) {
  if (closed) throw rtc::RtcError(QStringLiteral("closed"));
  // Making an offer changes neither the signalling state nor the local description; that is left
  // to setLocalDescription.
  lastOfferOptions = options;
  co_return rtc::SessionDescription{QStringLiteral("offer"), offerSdp};
}

Task<rtc::SessionDescription> FakePeerConnection::createAnswer() {
  if (closed) throw rtc::RtcError(QStringLiteral("closed"));
  co_return rtc::SessionDescription{QStringLiteral("answer"), answerSdp};
}

Task<void> FakePeerConnection::setLocalDescription(rtc::SessionDescription description) {
  if (closed) throw rtc::RtcError(QStringLiteral("closed"));
  localDescriptions << description;
  _local = description;
  // Any type other than "offer" counts as completing the exchange and gives Stable. The previous
  // state is not checked, so calls out of order are accepted.
  _signalingState = description.type == QLatin1String("offer") ? rtc::SignalingState::HaveLocalOffer
                                                               : rtc::SignalingState::Stable;
  // The exchange empties the list before the first signal, so a slot may refill it without
  // disturbing this loop, and the same candidates are not emitted again by a later call.
  for (const rtc::IceCandidate& candidate : std::exchange(gatherOnLocalDescription, {}))
    emit localCandidate(candidate);
  co_return;
}

Task<void> FakePeerConnection::setRemoteDescription(rtc::SessionDescription description) {
  if (closed) throw rtc::RtcError(QStringLiteral("closed"));
  // Thrown before anything is stored, so a rejected description leaves the previous one and the
  // signalling state in place.
  if (failRemoteDescription) throw rtc::RtcError(*failRemoteDescription);
  remoteDescriptions << description;
  _remote = description;
  _signalingState = description.type == QLatin1String("offer") ? rtc::SignalingState::HaveRemoteOffer
                                                               : rtc::SignalingState::Stable;
  for (const rtc::IceCandidate& candidate : std::exchange(gatherOnLocalDescription, {}))
    emit localCandidate(candidate);
  co_return;
}

Task<void> FakePeerConnection::addIceCandidate(rtc::IceCandidate candidate) {
  if (failAddCandidate) throw rtc::RtcError(QStringLiteral("bad_candidate"));
  addedCandidates << candidate;
  co_return;
}

rtc::DataChannel* FakePeerConnection::createDataChannel(const QString& label,
                                                        const rtc::DataChannelInit& init) {
  // With 2, two calls succeed and count down to 0, then this and later calls return nullptr. A
  // negative value is not counted down, so there is no limit.
  if (createDataChannelFailuresAfter == 0) return nullptr;
  if (createDataChannelFailuresAfter > 0) --createDataChannelFailuresAfter;
  auto* ch = new FakeDataChannel(label, init, this);
  createdChannels.push_back(ch);
  return ch;
}

rtc::VideoSender* FakePeerConnection::addVideoSender(rtc::FrameSource* source) {
  auto* sender = new FakeVideoSender(source, this);
  // Held as a plain pointer, so a sender must not be deleted before the connection, its parent.
  _senders.push_back(sender);
  return sender;
}

void FakePeerConnection::removeVideoSender(rtc::VideoSender* sender) {
  // The sender stays in the list, so senders() goes on returning it after removal. A pointer not
  // in the list is ignored.
  for (FakeVideoSender* s : _senders)
    if (s == sender) (void)s->replaceSource(nullptr);
}

QList<rtc::VideoSender*> FakePeerConnection::senders() const {
  QList<rtc::VideoSender*> out;
  for (FakeVideoSender* s : _senders) out << s;
  return out;
}

Task<rtc::RtcStatsReport> FakePeerConnection::getStats() {
  ++statsReads;
  // Takes precedence over scriptedStats, whose script therefore does not advance on a failed read.
  if (failStats) throw rtc::RtcError(QStringLiteral("stats_unavailable"));
  if (scriptedStats) co_return scriptedStats();
  co_return rtc::RtcStatsReport{};
}

void FakePeerConnection::close() {
  if (closed) return;
  // Set before the channels close, so a slot on their closed signal that calls close() again
  // returns at once.
  closed = true;
  // Goes through setState, not the channel's close(), so closeCalls stays unchanged and
  // throwOnClose cannot interrupt the loop. Channels already deleted have become null and are
  // skipped.
  for (auto& ch : createdChannels)
    if (ch) ch->setState(rtc::DataChannelState::Closed);
  for (auto& ch : announcedChannels)
    if (ch) ch->setState(rtc::DataChannelState::Closed);
  _iceState = rtc::IceConnectionState::Closed;
}

void FakePeerConnection::emitIceState(rtc::IceConnectionState state) {
  // Emitted even when the state is the same as before, so a test can repeat an event.
  _iceState = state;
  emit iceConnectionStateChanged(state);
}

void FakePeerConnection::emitIceState(const QString& state) {
  emitIceState(stateNamed(state, rtc::IceConnectionState::Closed));
}

void FakePeerConnection::setSignalingState(const QString& state) {
  _signalingState = stateNamed(state, rtc::SignalingState::Closed);
}

FakeDataChannel* FakePeerConnection::announceChannel(const QString& label) {
  auto* ch = new FakeDataChannel(label, rtc::DataChannelInit{}, this);
  // Recorded before the signal and still Connecting when it arrives; the test opens it with
  // setState. channel() does not find it, as that searches createdChannels.
  announcedChannels.push_back(ch);
  emit dataChannel(ch);
  return ch;
}

FakeDataChannel* FakePeerConnection::channel(const QString& label) const {
  // With duplicate labels the oldest channel still alive wins.
  for (const auto& ch : createdChannels)
    if (ch && ch->label() == label) return ch;
  return nullptr;
}

// ---- FakePeerConnectionFactory ------------------------------------------------------------

std::unique_ptr<rtc::PeerConnection> FakePeerConnectionFactory::create(
    const rtc::RtcConfiguration& configuration) {
  if (failCreate) throw rtc::RtcError(QStringLiteral("create_failed"));
  auto pc = std::make_unique<FakePeerConnection>(configuration);
  // The caller owns the connection; last is a QPointer and turns null once the caller destroys it.
  last = pc.get();
  ++created;
  return pc;
}

}  // namespace halvoren::test
