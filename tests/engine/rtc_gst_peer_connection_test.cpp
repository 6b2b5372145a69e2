// Two real webrtcbin peer connections in one process, signalled through memory. The set-up
// (pipelines, ICE, DTLS, SCTP) is slow, so one pair serves the whole suite and the tests run in
// order on it; the last one closes both ends mid-flight.
#include "core/async/clock.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/video_renderer.h"
#include "support/negotiate_pair.h"
#include "support/synthetic_frame_source.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include "support/event_pump.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace halvoren::rtc {
namespace {

using test::pumpUntil;

// Everything already posted to the loop has run.
void drainLoop() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

struct Inbox {
  QStringList texts;
  QList<QByteArray> binaries;
  void hook(DataChannel* ch) {
    QObject::connect(ch, &DataChannel::textMessage, [this](const QString& s) { texts << s; });
    QObject::connect(ch, &DataChannel::binaryMessage, [this](const QByteArray& b) { binaries << b; });
  }
};

struct Peer {
  std::unique_ptr<PeerConnection> pc;
  DataChannel* input = nullptr;
  DataChannel* xfer = nullptr;
  Inbox inputInbox, xferInbox;
  QStringList iceStates;
  int negotiationNeeded = 0;

  void openChannels() {
    DataChannelInit in;
    in.id = 0;
    in.negotiated = true;
    in.ordered = false;
    in.maxPacketLifeTimeMs = 80;
    input = pc->createDataChannel("input", in);
    DataChannelInit x;
    x.id = 1;
    x.negotiated = true;
    xfer = pc->createDataChannel("xfer", x);
    inputInbox.hook(input);
    xferInbox.hook(xfer);
    QObject::connect(pc.get(), &PeerConnection::iceConnectionStateChanged,
                     [this](IceConnectionState s) { iceStates << stateName(s); });
    QObject::connect(pc.get(), &PeerConnection::negotiationNeeded, [this] { ++negotiationNeeded; });
  }
  bool iceUp() const { return isConnected(pc->iceConnectionState()); }
};

Task<void> deliverCandidate(PeerConnection* to, IceCandidate c) {
  co_await to->addIceCandidate(std::move(c));
}

class GstPeerPairTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    factory = new GstPeerConnectionFactory(GstRtcOptions{});
    scope = new TaskScope;
    agent = new Peer;
    viewer = new Peer;
    RtcConfiguration config;
    agent->pc = factory->create(config);
    viewer->pc = factory->create(config);
    agent->openChannels();
    viewer->openChannels();
    // A channel announced in-band (not pre-negotiated): the viewer adopts it from the event.
    announcedLocal = agent->pc->createDataChannel("announced", DataChannelInit{});
    QObject::connect(viewer->pc.get(), &PeerConnection::dataChannel, [](DataChannel* ch) {
      announcedRemote = ch;
      QObject::connect(ch, &DataChannel::textMessage, [](const QString& s) { announcedTexts << s; });
    });
    for (auto [from, to] : {std::pair{agent, viewer}, std::pair{viewer, agent}}) {
      PeerConnection* target = to->pc.get();
      QObject::connect(from->pc.get(), &PeerConnection::localCandidate, [target](const IceCandidate& c) {
        // Only the m-line index travels, as a browser without sdpMLineIndex would send it; the
        // receiving side has to map sdpMid itself.
        IceCandidate copy = c;
        copy.sdpMLineIndex = -1;
        spawn(*scope, deliverCandidate(target, copy), "candidate");
      });
    }
    source = new SyntheticFrameSource(640, 360, 30);
    sender = agent->pc->addVideoSender(source);
    renderer = new VideoRenderer;
    renderer->initialize();
    QObject::connect(viewer->pc.get(), &PeerConnection::remoteVideoTrack,
                     [](FrameSource* track, const QStringList& streams) {
                       remoteStreams = streams;
                       renderer->attach(track);
                     });
    source->start();
    runSync(negotiatePair(agent->pc.get(), viewer->pc.get()));
  }

  static void TearDownTestSuite() {
    delete renderer;
    agent->pc.reset();
    viewer->pc.reset();
    delete source;
    delete agent;
    delete viewer;
    delete scope;
    delete factory;
  }

  // CTest runs every test in a process of its own, so each one first waits for the pair to be
  // fully up instead of relying on the tests before it.
  void SetUp() override {
    ASSERT_TRUE(pumpUntil([] { return agent->iceUp() && viewer->iceUp(); }));
    for (Peer* p : {agent, viewer})
      ASSERT_TRUE(pumpUntil([p] {
        return p->input->readyState() == rtc::DataChannelState::Open &&
               p->xfer->readyState() == rtc::DataChannelState::Open;
      }));
    ASSERT_TRUE(pumpUntil([] { return renderer->framesReceived() > 3; }));
  }

  static qint64 decodedNow() {
    const RtcStatsReport r = runSync(viewer->pc->getStats());
    const auto in = r.ofType("inbound-rtp");
    return in.isEmpty() ? -1 : in.front().value("framesDecoded").toLongLong();
  }

  static inline GstPeerConnectionFactory* factory;
  static inline TaskScope* scope;
  static inline Peer* agent;
  static inline Peer* viewer;
  static inline SyntheticFrameSource* source;
  static inline VideoSender* sender;
  static inline VideoRenderer* renderer;
  static inline QStringList remoteStreams;
  static inline DataChannel* announcedLocal = nullptr;
  static inline DataChannel* announcedRemote = nullptr;
  static inline QStringList announcedTexts;
};

TEST_F(GstPeerPairTest, IceConnectsAndBothChannelsCarryTextAndBinaryBothWays) {
  ASSERT_TRUE(pumpUntil([] { return agent->iceUp() && viewer->iceUp(); }))
      << stateName(agent->pc->iceConnectionState()).toStdString();
  EXPECT_EQ(agent->iceStates.value(0), "checking");
  EXPECT_EQ(agent->pc->signalingState(), SignalingState::Stable);
  EXPECT_EQ(viewer->pc->signalingState(), SignalingState::Stable);
  for (Peer* p : {agent, viewer}) {
    ASSERT_TRUE(pumpUntil([p] {
      return p->input->readyState() == rtc::DataChannelState::Open &&
             p->xfer->readyState() == rtc::DataChannelState::Open;
    }));
    EXPECT_EQ(p->input->id(), 0);
    EXPECT_EQ(p->xfer->id(), 1);
    EXPECT_FALSE(p->input->ordered());
    EXPECT_EQ(p->input->maxPacketLifeTimeMs(), 80);
  }
  QByteArray blob(48 * 1024, '\0');
  for (int i = 0; i < blob.size(); ++i) blob[i] = char(i * 7);
  for (auto [from, to] : {std::pair{agent, viewer}, std::pair{viewer, agent}}) {
    EXPECT_TRUE(from->input->sendText(QStringLiteral("{\"type\":\"mouse\",\"x\":0.5}")));
    EXPECT_TRUE(from->xfer->sendText(QStringLiteral("剪贴板 text")));
    EXPECT_TRUE(from->xfer->sendBinary(blob));
    EXPECT_TRUE(from->input->sendBinary(QByteArray("\x00\x01\x02", 3)));
    ASSERT_TRUE(pumpUntil(
        [to] { return to->xferInbox.binaries.size() == 1 && to->inputInbox.binaries.size() == 1; }));
    EXPECT_EQ(to->inputInbox.texts, QStringList{"{\"type\":\"mouse\",\"x\":0.5}"});
    EXPECT_EQ(to->xferInbox.texts, QStringList{"剪贴板 text"});
    EXPECT_EQ(to->xferInbox.binaries.front(), blob);
    EXPECT_EQ(to->inputInbox.binaries.front(), QByteArray("\x00\x01\x02", 3));
  }
}

TEST_F(GstPeerPairTest, AnnouncedChannelIsAdoptedOpenOnTheOtherSide) {
  ASSERT_TRUE(pumpUntil([] {
    return announcedRemote != nullptr && announcedLocal->readyState() == rtc::DataChannelState::Open;
  }));
  EXPECT_EQ(announcedRemote->label(), "announced");
  EXPECT_EQ(announcedRemote->readyState(), DataChannelState::Open);
  EXPECT_TRUE(announcedRemote->ordered());
  EXPECT_TRUE(announcedLocal->sendText("hello"));
  EXPECT_TRUE(pumpUntil([] { return announcedTexts.contains("hello"); }));
}

TEST_F(GstPeerPairTest, SyntheticFramesReachTheRendererAtTheirSizeAndStatsCountThem) {
  ASSERT_TRUE(pumpUntil([] { return renderer->frameWidth() == 640 && renderer->framesReceived() > 10; }));
  EXPECT_EQ(renderer->frameHeight(), 360);
  EXPECT_FALSE(remoteStreams.isEmpty());
  const auto frame = renderer->lastFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(SyntheticFrameSource::readStamp(*frame).has_value());

  const RtcStatsReport out = runSync(agent->pc->getStats());
  const auto outbound = out.ofType("outbound-rtp");
  ASSERT_FALSE(outbound.isEmpty());
  EXPECT_GT(outbound.front().value("framesEncoded").toLongLong(), 10);
  EXPECT_EQ(outbound.front().value("frameWidth").toInt(), 640);
  const RtcStatsReport in = runSync(viewer->pc->getStats());
  const auto inbound = in.ofType("inbound-rtp");
  ASSERT_FALSE(inbound.isEmpty());
  EXPECT_GT(inbound.front().value("framesDecoded").toLongLong(), 10);
  EXPECT_EQ(inbound.front().value("frameHeight").toInt(), 360);
  EXPECT_GT(inbound.front().value("bytesReceived").toLongLong(), 0);
  // Loopback between two host candidates: the selected pair's candidates say so.
  const auto pair = out.selectedCandidatePair();
  ASSERT_TRUE(pair.has_value());
  const auto local = out.byId(pair->value("localCandidateId").toString());
  const auto remote = out.byId(pair->value("remoteCandidateId").toString());
  ASSERT_TRUE(local && remote);
  EXPECT_EQ(local->value("type").toString(), "local-candidate");
  EXPECT_EQ(remote->value("type").toString(), "remote-candidate");
  EXPECT_TRUE(QStringList({"host", "prflx"}).contains(local->value("candidateType").toString()));
}

// The lines of the video section of a description.
QStringList videoSection(const QString& sdp) {
  QStringList out;
  bool inVideo = false;
  for (const QString& raw : sdp.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1String("m="))) inVideo = line.startsWith(QLatin1String("m=video"));
    if (inVideo) out << line;
  }
  return out;
}

// The retransmission payload's number, from its rtpmap; empty when there is none.
QString rtxPayload(const QStringList& section) {
  for (const QString& line : section)
    if (line.startsWith(QLatin1String("a=rtpmap:")) && line.contains(QLatin1String(" rtx/")))
      return line.mid(9, line.indexOf(QLatin1Char(' ')) - 9);
  return {};
}

TEST_F(GstPeerPairTest, OfferAndAnswerCarryNackRetransmissionAndKeyFrameRequests) {
  for (const QString& sdp : {agent->pc->localDescription()->sdp, viewer->pc->localDescription()->sdp}) {
    const QStringList video = videoSection(sdp);
    SCOPED_TRACE(video.join(QLatin1Char('\n')).toStdString());
    EXPECT_TRUE(video.contains("a=rtcp-fb:96 nack"));
    EXPECT_TRUE(video.contains("a=rtcp-fb:96 nack pli"));
    EXPECT_TRUE(video.contains("a=rtcp-fb:96 ccm fir"));
    const QString rtx = rtxPayload(video);
    ASSERT_FALSE(rtx.isEmpty());
    EXPECT_TRUE(video.contains(QStringLiteral("a=fmtp:%1 apt=96").arg(rtx)));
  }
}

// Takes the next H.264 packet out after the sender's retransmission history has kept it, as a
// lossy link would. False when the connection has no retransmission element.
bool dropOneVideoPacket(PeerConnection* pc) {
  auto* gst = dynamic_cast<GstPeerConnection*>(pc);
  if (!gst) return false;
  GstElement* rtx = nullptr;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(gst->webrtcbin()));
  GValue item = G_VALUE_INIT;
  while (!rtx && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && g_str_equal(GST_OBJECT_NAME(f), "rtprtxsend")) rtx = GST_ELEMENT(gst_object_ref(e));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  if (!rtx) return false;
  GstPad* src = gst_element_get_static_pad(rtx, "src");
  // Packets travel one by one or in lists (the payloader sends a frame's packets as one).
  gst_pad_add_probe(
      src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad* pad, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
        auto isVideo = [](GstBuffer* b) {
          guint8 header[2] = {0, 0};
          return gst_buffer_extract(b, 0, header, 2) == 2 && (header[1] & 0x7f) == 96;
        };
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
          if (!isVideo(GST_PAD_PROBE_INFO_BUFFER(info))) return GST_PAD_PROBE_OK;
          gst_pad_remove_probe(pad, GST_PAD_PROBE_INFO_ID(info));
          return GST_PAD_PROBE_DROP;
        }
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        // The second packet of a frame, so the frame's first one shows the gap at once.
        const guint index = gst_buffer_list_length(list) > 1 ? 1 : 0;
        if (gst_buffer_list_length(list) == 0 || !isVideo(gst_buffer_list_get(list, index)))
          return GST_PAD_PROBE_OK;
        list = gst_buffer_list_make_writable(list);
        gst_buffer_list_remove(list, index, 1);
        GST_PAD_PROBE_INFO_DATA(info) = list;
        gst_pad_remove_probe(pad, GST_PAD_PROBE_INFO_ID(info));
        return GST_PAD_PROBE_OK;
      },
      nullptr, nullptr);
  gst_object_unref(src);
  gst_object_unref(rtx);
  return true;
}

TEST_F(GstPeerPairTest, ALostPacketIsRetransmittedNotWaitedOutToAKeyFrame) {
  // Packets the viewer's jitter buffer finds missing are asked for (NACK) and resent (RTX):
  // the sender's statistics count the requests. Loopback loses nothing by itself, so the
  // test takes one video packet out on its way.
  auto outbound = [](const char* key) {
    const auto reports = runSync(agent->pc->getStats()).ofType("outbound-rtp");
    return reports.isEmpty() ? qint64(-1) : reports.front().value(QLatin1String(key)).toLongLong();
  };
  const qint64 nacksBefore = outbound("nackCount");
  const qint64 plisBefore = outbound("pliCount");
  ASSERT_GE(nacksBefore, 0);
  ASSERT_TRUE(dropOneVideoPacket(agent->pc.get()));
  EXPECT_TRUE(pumpUntil([&] { return outbound("nackCount") > nacksBefore; }));
  // The resent packet filled the gap before the viewer's decoder saw one, so nobody asked for
  // a key frame, and the picture goes on.
  EXPECT_EQ(outbound("pliCount"), plisBefore);
  const qint64 frames = renderer->framesReceived();
  EXPECT_TRUE(pumpUntil([&] { return renderer->framesReceived() > frames + 5; }));
}

TEST_F(GstPeerPairTest, KeyFrameOnRequest) {
  const qint64 before = sender->keyFramesEncoded();
  sender->requestKeyFrame();
  EXPECT_TRUE(pumpUntil([&] { return sender->keyFramesEncoded() > before; }));
}

TEST_F(GstPeerPairTest, SenderParametersAndTrackReplacementNeedNoRenegotiation) {
  const int negotiations = agent->negotiationNeeded;
  RtcSendParameters p = sender->getParameters();
  ASSERT_EQ(p.encodings.size(), 1);
  p.encodings[0].maxBitrateBps = 300000;
  p.encodings[0].scaleResolutionDownBy = 2.0;
  p.encodings[0].maxFramerate = 15;
  runSync(sender->setParameters(p));
  EXPECT_EQ(sender->getParameters().encodings[0].maxBitrateBps, 300000);
  ASSERT_TRUE(pumpUntil([] { return renderer->frameWidth() == 320 && renderer->frameHeight() == 180; }));

  // Back to full size, then a track of another size replaces the test pattern.
  p.encodings[0].scaleResolutionDownBy = 1.0;
  p.encodings[0].maxFramerate.reset();
  runSync(sender->setParameters(p));
  SyntheticFrameSource other(800, 448, 30, "other");
  other.start();
  runSync(sender->replaceSource(&other));
  ASSERT_TRUE(pumpUntil([] { return renderer->frameWidth() == 800 && renderer->frameHeight() == 448; }));
  runSync(sender->replaceSource(source));
  other.stop();
  ASSERT_TRUE(pumpUntil([] { return renderer->frameWidth() == 640; }));
  EXPECT_EQ(agent->negotiationNeeded, negotiations);
  EXPECT_EQ(agent->pc->signalingState(), SignalingState::Stable);

  RtcSendParameters empty;
  EXPECT_THROW(runSync(sender->setParameters(empty)), RtcError);

  // removeTrack stops the frames; the transceiver stays and takes a track again. Frames carry
  // their sequence number: once the pattern has moved well past the last one pushed before the
  // removal, nothing newer than that one may have reached the viewer. Frames already in the
  // pipeline may still land, which is why no count or time window decides.
  agent->pc->removeVideoSender(sender);
  EXPECT_EQ(sender->source(), nullptr);
  const qint64 lastBefore = source->framesPushed();
  ASSERT_TRUE(pumpUntil([&] { return source->framesPushed() > lastBefore + 60; }));
  drainLoop();
  const auto shown = renderer->lastFrame();
  ASSERT_TRUE(shown.has_value());
  const auto shownSequence = SyntheticFrameSource::readStamp(*shown);
  ASSERT_TRUE(shownSequence.has_value());
  EXPECT_LE(qint64(*shownSequence), lastBefore);
  const qint64 received = renderer->framesReceived();
  runSync(sender->replaceSource(source));
  EXPECT_TRUE(pumpUntil([&] { return renderer->framesReceived() > received + 5; }));
}

TEST_F(GstPeerPairTest, RenegotiationKeepsVideoFlowing) {
  runSync(negotiatePair(agent->pc.get(), viewer->pc.get()));
  EXPECT_EQ(agent->pc->signalingState(), SignalingState::Stable);
  const qint64 before = decodedNow();
  ASSERT_GT(before, 0);
  EXPECT_TRUE(pumpUntil([&] { return decodedNow() > before + 15; }));
  EXPECT_TRUE(agent->iceUp());
}

TEST_F(GstPeerPairTest, BadDescriptionsAreRefusedAndTheConnectionStaysUsable) {
  EXPECT_THROW(runSync(viewer->pc->setRemoteDescription({"offer", "not sdp"})), RtcError);
  EXPECT_THROW(runSync(viewer->pc->setRemoteDescription({"bogus", agent->pc->localDescription()->sdp})),
               RtcError);
  // An answer while stable is out of order.
  EXPECT_THROW(runSync(agent->pc->setRemoteDescription(*viewer->pc->localDescription())), RtcError);
  EXPECT_TRUE(agent->xfer->sendText("still here"));
  EXPECT_TRUE(pumpUntil([] { return viewer->xferInbox.texts.contains("still here"); }));
}

TEST_F(GstPeerPairTest, BufferedAmountLowFiresAfterABurst) {
  viewer->xferInbox.binaries.clear();
  agent->xfer->setBufferedAmountLowThreshold(256 * 1024);
  int lows = 0;
  QObject::connect(agent->xfer, &DataChannel::bufferedAmountLow, [&] { ++lows; });
  const QByteArray chunk(48 * 1024, 'x');
  quint64 peak = 0;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(agent->xfer->sendBinary(chunk));
    peak = std::max(peak, agent->xfer->bufferedAmount());
  }
  ASSERT_TRUE(pumpUntil([] { return viewer->xferInbox.binaries.size() == 64; }));
  // 3 MiB handed over at once cannot all have left the channel's queue by the time send()
  // returns, so the amount rises above the threshold and must come back down with the event.
  EXPECT_GT(peak, 256u * 1024);
  EXPECT_GE(lows, 1);
  EXPECT_LE(agent->xfer->bufferedAmount(), 256u * 1024);
  QObject::disconnect(agent->xfer, &DataChannel::bufferedAmountLow, nullptr, nullptr);
}

// Runs last: both ends close while video flows and a large message is still being sent.
TEST_F(GstPeerPairTest, ClosingBothEndsMidTransferCompletesAndSilencesEverything) {
  const QByteArray chunk(48 * 1024, 'y');
  const qsizetype arrivedBefore = viewer->xferInbox.binaries.size();
  for (int i = 0; i < 100; ++i) agent->xfer->sendBinary(chunk);
  viewer->xfer->sendBinary(chunk);
  // The transfer is under way: the first chunk is through, most are still queued.
  ASSERT_TRUE(pumpUntil([&] { return viewer->xferInbox.binaries.size() > arrivedBefore; }));
  int afterClose = 0;
  QObject::connect(agent->pc.get(), &PeerConnection::iceConnectionStateChanged, [&] { ++afterClose; });
  QObject::connect(agent->xfer, &DataChannel::binaryMessage, [&] { ++afterClose; });
  // A hang here is caught by the test's time-out; how long closing takes is the bench's business.
  agent->pc->close();
  viewer->pc->close();
  agent->pc->close();  // idempotent
  EXPECT_EQ(agent->pc->iceConnectionState(), IceConnectionState::Closed);
  EXPECT_EQ(agent->xfer->readyState(), DataChannelState::Closed);
  EXPECT_FALSE(agent->xfer->sendText("late"));
  EXPECT_THROW(runSync(agent->pc->createOffer({})), RtcError);
  // Whatever webrtcbin reported before the close was posted already; none of it may surface.
  drainLoop();
  EXPECT_EQ(afterClose, 0);
}

// An offer as a peer without loss recovery makes it: no plain NACK, no retransmission payload
// (its "nack pli" stays, as every video peer offers it).
QString withoutRetransmission(const QString& sdp) {
  const QString rtx = rtxPayload(videoSection(sdp));
  QStringList out;
  for (const QString& raw : sdp.split(QStringLiteral("\r\n"))) {
    if (raw == QLatin1String("a=rtcp-fb:96 nack")) continue;
    if (!rtx.isEmpty() && (raw.startsWith(QStringLiteral("a=rtpmap:%1 ").arg(rtx)) ||
                           raw.startsWith(QStringLiteral("a=fmtp:%1 ").arg(rtx))))
      continue;
    if (!rtx.isEmpty() && raw.startsWith(QLatin1String("m=video ")))
      out << QString(raw).remove(QRegularExpression(QStringLiteral(" %1$").arg(rtx)));
    else
      out << raw;
  }
  return out.join(QStringLiteral("\r\n"));
}

TEST(GstPeerWithoutRetransmissionTest, AnOfferWithoutNackOrRtxIsAnsweredWithoutAndVideoFlows) {
  GstPeerConnectionFactory factory{GstRtcOptions{}};
  TaskScope scope;
  auto host = factory.create({});
  auto view = factory.create({});
  for (auto [from, to] : {std::pair{host.get(), view.get()}, std::pair{view.get(), host.get()}})
    QObject::connect(from, &PeerConnection::localCandidate, [&scope, to](const IceCandidate& c) {
      spawn(scope, deliverCandidate(to, c), "candidate");
    });
  SyntheticFrameSource frames(320, 180, 30);
  host->addVideoSender(&frames);
  VideoRenderer shown;
  shown.initialize();
  QObject::connect(view.get(), &PeerConnection::remoteVideoTrack,
                   [&](FrameSource* track, const QStringList&) { shown.attach(track); });
  frames.start();
  runSync(negotiatePair(host.get(), view.get(), withoutRetransmission));
  const QStringList answer = videoSection(view->localDescription()->sdp);
  SCOPED_TRACE(answer.join(QLatin1Char('\n')).toStdString());
  EXPECT_FALSE(answer.contains("a=rtcp-fb:96 nack"));
  EXPECT_TRUE(rtxPayload(answer).isEmpty());
  EXPECT_TRUE(answer.contains("a=rtcp-fb:96 nack pli"));
  EXPECT_TRUE(pumpUntil([&] { return shown.framesReceived() > 10; }));
  shown.attach(nullptr);
  host->close();
  view->close();
}

}  // namespace
}  // namespace halvoren::rtc
