// The host's sound over real sessions: a PulseAudio server started here, a tone played into its
// default output, the host capturing that output's monitor, the viewer decoding into a tap.
#include "services/session/session_sound.h"
#include "core/async/clock.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/sdp_sections.h"
#include "services/session/session_context.h"
#include "services/session/webrtc_session.h"
#include "support/event_pump.h"
#include "support/memory_signal.h"
#include "support/missing_prerequisite.h"
#include "support/recording_host_input.h"
#include "support/sound_server.h"
#include "support/synthetic_screen_share.h"
#include "support/tone_analysis.h"

#include <gst/gst.h>

#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace halvoren::test {
namespace {

// A tone played into the sound server's default output, as any program on the host would.
class TonePlayer {
 public:
  explicit TonePlayer(double frequencyHz, double volume) {
    const QByteArray description =
        QStringLiteral(
            "audiotestsrc is-live=true wave=sine freq=%1 volume=%2 name=tone ! "
            "audio/x-raw,rate=48000,channels=2 ! pulsesink device=%3 buffer-time=40000 "
            "latency-time=10000")
            .arg(frequencyHz)
            .arg(volume)
            .arg(SoundServer::sinkName())
            .toUtf8();
    GError* error = nullptr;
    _pipeline = gst_parse_launch(description.constData(), &error);
    if (error) g_error_free(error);
    if (_pipeline) gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  }
  ~TonePlayer() {
    if (!_pipeline) return;
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
  }
  void setSilent(bool silent) {
    GstElement* tone = gst_bin_get_by_name(GST_BIN(_pipeline), "tone");
    gst_util_set_object_arg(G_OBJECT(tone), "wave", silent ? "silence" : "sine");
    gst_object_unref(tone);
  }
  bool ok() const { return _pipeline != nullptr; }

 private:
  GstElement* _pipeline = nullptr;
};

// What the viewer decoded, from its streaming thread.
struct DecodedSound {
  QMutex lock;
  QByteArray pcm;
  void add(const QByteArray& more) {
    QMutexLocker guard(&lock);
    pcm += more;
  }
  QByteArray take() {
    QMutexLocker guard(&lock);
    return std::exchange(pcm, {});
  }
  qsizetype size() {
    QMutexLocker guard(&lock);
    return pcm.size();
  }
};

struct Side {
  MemorySignal signal;
  std::unique_ptr<WebrtcSession> session;
  QStringList statuses;
  bool iceUp() const {
    return statuses.contains(QStringLiteral("ice:connected")) ||
           statuses.contains(QStringLiteral("ice:completed"));
  }
};

QStringList mediaSections(const QString& sdp) {
  QStringList media;
  for (const rtc::SdpMediaSection& section : rtc::SdpText::parse(sdp).sections) media << section.media;
  return media;
}

QString lastOfferSdp(const MemorySignal& signal) {
  for (auto it = signal.messages.crbegin(); it != signal.messages.crend(); ++it)
    if (it->value(QStringLiteral("type")).toString() == QLatin1String("session.offer"))
      return it->value(QStringLiteral("sdp")).toMap().value(QStringLiteral("sdp")).toString();
  return {};
}

constexpr qint64 kBytesPerSecond = 48000 * 2 * 2;

class SoundSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    if (!sound.start()) {
      const std::string reason = sound.reason().toStdString();
      HALVOREN_SKIP_UNLESS_CI(reason);
    }
  }

  void TearDown() override {
    for (Side* side : {&viewer, &agent})
      if (side->session) runSync(side->session->dispose(), Ms(10000));
    scope.cancelAll();
  }

  // Builds both ends; the agent learns from the viewer's readiness whether it wants sound.
  void makePair(bool viewerWantsSound) {
    hostOptions.audioCaptureServer = QStringLiteral("pulse");
    viewerOptions.audioTap = [this](const QByteArray& pcm) { decoded.add(pcm); };
    hostFactory = std::make_unique<rtc::GstPeerConnectionFactory>(hostOptions);
    viewerFactory = std::make_unique<rtc::GstPeerConnectionFactory>(viewerOptions);
    for (auto [side, role] : {std::pair{&agent, WebrtcRole::agent}, std::pair{&viewer, WebrtcRole::viewer}}) {
      const bool isAgent = role == WebrtcRole::agent;
      WebrtcSessionServices services{isAgent ? *hostFactory : *viewerFactory, systemClock(),
                                     isAgent ? &injector : nullptr};
      services.builtInStunUrls = {};
      if (isAgent) {
        services.companions.screenShare = [](SessionContext& s) {
          return std::make_unique<SyntheticScreenShare>(s);
        };
        services.soundAllowed = [this] { return hostAllowsSound; };
      }
      side->session = std::make_unique<WebrtcSession>(QVariantList{}, role, QStringLiteral("sound-1"),
                                                      side->signal, services);
      QObject::connect(side->session.get(), &WebrtcSession::statusEvents,
                       [side](const SessionStatus& s) { side->statuses << s.text(); });
      side->signal.scope = &scope;
    }
    agent.signal.peer = viewer.session.get();
    viewer.signal.peer = agent.session.get();
    runSync(agent.session->init(), Ms(10000));
    runSync(viewer.session->init(), Ms(10000));
    agent.session->setViewerWantsSound(viewerWantsSound);
  }

  void connectPair() {
    runSync(agent.session->createAndSendOffer(), Ms(10000));
    ASSERT_TRUE(pumpUntil([&] { return agent.iceUp() && viewer.iceUp(); }));
  }

  // Waits for `seconds` of decoded sound and returns it.
  QByteArray decodedSeconds(double seconds) {
    decoded.take();
    const qint64 want = qint64(seconds * kBytesPerSecond);
    pumpUntil([&] { return decoded.size() >= want; });
    return decoded.take();
  }

  SoundServer sound;
  rtc::GstRtcOptions hostOptions;
  rtc::GstRtcOptions viewerOptions;
  std::unique_ptr<rtc::GstPeerConnectionFactory> hostFactory;
  std::unique_ptr<rtc::GstPeerConnectionFactory> viewerFactory;
  bool hostAllowsSound = true;
  DecodedSound decoded;
  RecordingHostInput injector;
  Side agent;
  Side viewer;
  TaskScope scope;
};

// Which viewers get an audio section: only one that asked, from a host that allows it. Every
// other offer has exactly the sections it had before sound existed, and nothing is captured.
TEST_F(SoundSessionTest, OfferCarriesSoundOnlyWhenAskedAndAllowed) {
  struct Case {
    bool wants;
    bool allowed;
    QStringList sections;
  };
  const Case cases[] = {
      {false, true, {"video", "application"}},
      {false, false, {"video", "application"}},
      {true, false, {"video", "application"}},
      {true, true, {"video", "audio", "application"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wants " << c.wants << " allowed " << c.allowed);
    hostAllowsSound = c.allowed;
    makePair(c.wants);
    runSync(agent.session->createAndSendOffer(), Ms(10000));
    const QString offer = lastOfferSdp(agent.signal);
    EXPECT_EQ(mediaSections(offer), c.sections);
    EXPECT_EQ(offer.contains(QLatin1String("OPUS"), Qt::CaseInsensitive), c.sections.contains("audio"));
    EXPECT_EQ(agent.session->sound().sender() != nullptr, c.sections.contains("audio"));
    EXPECT_EQ(agent.session->sound().capturing(), c.sections.contains("audio"));
    for (Side* side : {&viewer, &agent}) {
      runSync(side->session->dispose(), Ms(10000));
      side->session.reset();
      side->signal.messages.clear();
    }
  }
}

TEST_F(SoundSessionTest, ToneArrivesSilenceIsCheapAndTogglesStopCapture) {
  TonePlayer tone(1000, 0.5);
  ASSERT_TRUE(tone.ok());
  makePair(true);
  connectPair();
  ASSERT_TRUE(pumpUntil([&] { return viewer.session->sound().remote() != nullptr; }));
  rtc::AudioSender* sender = agent.session->sound().sender();
  ASSERT_NE(sender, nullptr);
  EXPECT_TRUE(sender->capturing());

  // The tone arrives at its frequency and about its level: a sine of amplitude 0.5 has an RMS
  // of 0.354; the codec may shift it a little, never by half.
  decodedSeconds(0.5);  // past the start
  const std::vector<double> heard = leftChannel(decodedSeconds(1.0));
  ASSERT_GT(heard.size(), 40000u);
  EXPECT_NEAR(peakFrequencyHz(heard, 48000), 1000, 15);
  EXPECT_NEAR(20 * std::log10(rms(heard)), 20 * std::log10(0.5 / std::sqrt(2.0)), 3.0);

  // A tone goes out as one packet per 10 ms frame; the host's silence costs a packet now and
  // then: both counted over captured sound, not over wall time.
  const qint64 tonePackets = sender->packetsSent();
  const qint64 toneCaptured = sender->capturedMs();
  ASSERT_TRUE(pumpUntil([&] { return sender->capturedMs() >= toneCaptured + 1000; }));
  EXPECT_GE(sender->packetsSent() - tonePackets, 80) << "packets in 1 s of tone";
  tone.setSilent(true);
  ASSERT_TRUE(pumpUntil([&] {
    const std::vector<double> tail = leftChannel(decodedSeconds(0.1));
    return !tail.empty() && rms(tail) < 0.001;
  }));
  const qint64 packetsBefore = sender->packetsSent();
  const qint64 capturedBefore = sender->capturedMs();
  ASSERT_TRUE(pumpUntil([&] { return sender->capturedMs() >= capturedBefore + 2000; }));
  const qint64 silentPackets = sender->packetsSent() - packetsBefore;
  EXPECT_LE(silentPackets, 20) << "packets in 2 s of silence";

  // And the tone comes back.
  tone.setSilent(false);
  ASSERT_TRUE(pumpUntil([&] {
    const std::vector<double> tail = leftChannel(decodedSeconds(0.2));
    return !tail.empty() && rms(tail) > 0.1;
  }));

  // The viewer's speaker switch stops the host's capture and starts it again.
  viewer.session->sound().setPlaying(false);
  EXPECT_TRUE(pumpUntil([&] { return !sender->capturing(); }));
  const qint64 capturedWhileOff = sender->capturedMs();
  viewer.session->sound().setPlaying(true);
  EXPECT_TRUE(pumpUntil([&] { return sender->capturing() && sender->capturedMs() > capturedWhileOff; }));

  // So does the host's own setting, applied to the running session.
  hostAllowsSound = false;
  runSync(agent.session->refreshSound(), Ms(10000));
  EXPECT_FALSE(sender->capturing());
  hostAllowsSound = true;
  runSync(agent.session->refreshSound(), Ms(10000));
  EXPECT_TRUE(sender->capturing());
}

}  // namespace
}  // namespace halvoren::test
