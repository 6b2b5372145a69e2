// A viewer machine with no sound server still shows the host's picture when the host sends
// sound: the unplayable sound must not stop the connection's reception.
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/video_renderer.h"
#include "support/event_pump.h"
#include "support/missing_prerequisite.h"
#include "support/negotiate_pair.h"
#include "support/sound_server.h"
#include "support/synthetic_frame_source.h"

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

Task<void> deliver(rtc::PeerConnection* to, rtc::IceCandidate c) {
  co_await to->addIceCandidate(std::move(c));
}

TEST(ViewerWithoutSoundOutput, ThePictureKeepsComingBesideSoundItCannotPlay) {
  SoundServer sound;
  if (!sound.start()) {
    const std::string reason = sound.reason().toStdString();
    HALVOREN_SKIP_UNLESS_CI(reason);
  }
  rtc::GstRtcOptions hostOptions;
  hostOptions.audioCaptureServer = QStringLiteral("pulse");
  rtc::GstPeerConnectionFactory hostFactory(hostOptions);
  rtc::GstPeerConnectionFactory viewerFactory;  // plays to the device, and there is none
  TaskScope scope;
  auto agent = hostFactory.create({});
  auto viewer = viewerFactory.create({});
  for (auto [from, to] : {std::pair{agent.get(), viewer.get()}, std::pair{viewer.get(), agent.get()}}) {
    QObject::connect(from, &rtc::PeerConnection::localCandidate,
                     [&scope, to](const rtc::IceCandidate& c) { spawn(scope, deliver(to, c), "candidate"); });
  }
  rtc::VideoRenderer renderer;
  renderer.initialize();
  QObject::connect(viewer.get(), &rtc::PeerConnection::remoteVideoTrack,
                   [&](rtc::FrameSource* track, const QStringList&) { renderer.attach(track); });
  rtc::SyntheticFrameSource frames(320, 180, 30);
  agent->addVideoSender(&frames);
  rtc::AudioSender* audio = agent->addAudioSender();
  ASSERT_NE(audio, nullptr);
  audio->setCapturing(true);
  ASSERT_TRUE(audio->capturing());
  // From here on this process finds no sound server: the viewer's output is chosen while the
  // offer is applied.
  qunsetenv("PULSE_SERVER");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("XDG_RUNTIME_DIR");
  frames.start();
  runSync(negotiatePair(agent.get(), viewer.get()));
  qputenv("XDG_RUNTIME_DIR", runtime);

  ASSERT_TRUE(pumpUntil([&] { return viewer->remoteAudio() != nullptr; })) << "the sound never arrived";
  const qint64 capturedThen = audio->capturedMs();
  const qint64 framesThen = renderer.framesReceived();
  // A second of sound after the first reached the viewer, pictures still arrive.
  ASSERT_TRUE(pumpUntil([&] { return audio->capturedMs() > capturedThen + 1000; }));
  EXPECT_TRUE(pumpUntil([&] { return renderer.framesReceived() > framesThen + 30; }));
  frames.stop();
  agent->close();
  viewer->close();
  renderer.dispose();
}

}  // namespace
}  // namespace halvoren::test
