#pragma once

#include "services/session/share_quality.h"
#include "services/session/webrtc_role.h"

#include <QJsonObject>
#include <QPointer>

#include <functional>

namespace halvoren {

namespace rtc {
class AudioSender;
class PeerConnection;
class RemoteAudio;
}  // namespace rtc

// Opus bit rate for a share preset: sound scales with the picture's budget, and the relay
// preset, which pays for every byte, gets the least.
int audioBitrateFor(const ShareQuality& quality);

// The host's sound on one session. The host offers an audio track only to a viewer that said
// it wants sound, and only while its own setting allows it; it captures only while the viewer
// also plays it. On the viewer it holds the received track's mute and volume, and tells the
// host when it starts or stops playing. Loop thread.
class SessionSound {
 public:
  // allowed: the host's setting, read anew at each decision (absent: allowed); send: the
  // session's control path.
  SessionSound(WebrtcRole role, std::function<bool()> allowed, std::function<void(const QJsonObject&)> send);

  // Agent.
  void setViewerWantsSound(bool wants);
  bool viewerWantsSound() const { return _viewerWants; }
  // Before each offer: adds the audio track when it is wanted and allowed.
  void beforeOffer(rtc::PeerConnection& pc, const ShareQuality& quality);
  // The host's setting may have changed. Returns whether a new offer is needed to add sound.
  bool refresh();
  void qualityChanged(const ShareQuality& quality);
  // A control message of type "audio" from the viewer.
  void onViewerPlays(const QJsonObject& message);
  bool capturing() const;
  rtc::AudioSender* sender() const { return _sender; }
  void stop();

  // Viewer.
  void adoptRemote(rtc::RemoteAudio* audio);
  rtc::RemoteAudio* remote() const { return _remote; }
  // Plays or mutes the host's sound; a host that offered sound is told, so it stops capturing
  // while nobody listens.
  void setPlaying(bool on);
  bool playing() const { return _playing; }
  void setVolume(double volume);
  double volume() const { return _volume; }

 private:
  bool isAllowed() const { return !_allowed || _allowed(); }
  void applyCapture();
  void tellHost();

  const WebrtcRole _role;
  std::function<bool()> _allowed;
  std::function<void(const QJsonObject&)> _send;
  bool _viewerWants = false;
  // The viewer's own switch; a viewer that asked for sound plays it until it says otherwise.
  bool _viewerPlays = true;
  bool _stopped = false;
  QPointer<rtc::AudioSender> _sender;
  QPointer<rtc::RemoteAudio> _remote;
  bool _playing = true;
  double _volume = 1.0;
};

}  // namespace halvoren
