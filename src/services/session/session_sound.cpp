#include "services/session/session_sound.h"

#include "core/protocol/message_types.h"
#include "rtc/peer_connection.h"

namespace halvoren {

int audioBitrateFor(const ShareQuality& quality) {
  if (quality.id == QLatin1String("relay")) return 32000;
  if (quality.bitrate >= 5000000) return 96000;
  if (quality.bitrate >= 2500000) return 64000;
  return 48000;
}

SessionSound::SessionSound(WebrtcRole role, std::function<bool()> allowed,
                           std::function<void(const QJsonObject&)> send)
    : _role(role), _allowed(std::move(allowed)), _send(std::move(send)) {}

void SessionSound::setViewerWantsSound(bool wants) {
  _viewerWants = wants;
  applyCapture();
}

void SessionSound::beforeOffer(rtc::PeerConnection& pc, const ShareQuality& quality) {
  if (_role != WebrtcRole::agent || _stopped || _sender || !_viewerWants || !isAllowed()) return;
  _sender = pc.addAudioSender();
  if (_sender) _sender->setBitrate(audioBitrateFor(quality));
  applyCapture();
}

bool SessionSound::refresh() {
  applyCapture();
  return _role == WebrtcRole::agent && !_stopped && !_sender && _viewerWants && isAllowed();
}

void SessionSound::qualityChanged(const ShareQuality& quality) {
  if (_sender) _sender->setBitrate(audioBitrateFor(quality));
}

void SessionSound::onViewerPlays(const QJsonObject& message) {
  if (_role != WebrtcRole::agent) return;
  const QJsonValue on = message.value(QStringLiteral("on"));
  if (!on.isBool()) return;
  _viewerPlays = on.toBool();
  applyCapture();
}

bool SessionSound::capturing() const {
  return _sender && _sender->capturing();
}

void SessionSound::stop() {
  _stopped = true;
  applyCapture();
}

void SessionSound::applyCapture() {
  if (!_sender) return;
  _sender->setCapturing(!_stopped && _viewerWants && _viewerPlays && isAllowed());
}

void SessionSound::adoptRemote(rtc::RemoteAudio* audio) {
  _remote = audio;
  if (!_remote) return;
  _remote->setVolume(_volume);
  _remote->setMuted(!_playing);
  // The host assumes a viewer that asked for sound plays it; only a muted start is news.
  if (!_playing) tellHost();
}

void SessionSound::setPlaying(bool on) {
  if (_playing == on) return;
  _playing = on;
  if (!_remote) return;
  _remote->setMuted(!on);
  tellHost();
}

void SessionSound::setVolume(double volume) {
  _volume = std::clamp(volume, 0.0, 1.0);
  if (_remote) _remote->setVolume(_volume);
}

void SessionSound::tellHost() {
  if (_send)
    _send(QJsonObject{{QStringLiteral("type"), control_type::audio}, {QStringLiteral("on"), _playing}});
}

}  // namespace halvoren
