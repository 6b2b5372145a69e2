// The screen-sharing companion against a scripted capturer and session: share start, restart
// and its failure branches, sender encoding with its memory, the source exchange on both ends.
#include "share_fakes.h"

#include "core/async/async_errors.h"
#include "core/async/clock.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "services/session/screen_share.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// An agent with two screens, the second larger than the first. The share is declared last because
// it is built on the session and the capturer, and so it is destroyed before them.
class ScreenShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capturer.screens = {{{"screen:0:0", "DP-1"}, 1920, 1080}, {{"screen:1:0", "HDMI-1"}, 2880, 1620}};
  }
  void start() { runSync(share.startShare()); }
  // Looks up the first sender ever added. It throws before start() has run, and it still returns
  // the old sender after a refused replacement, where the new one has index 1.
  ShareFakeSender* sender() { return session.pc->sender(0); }

  FakeCapturer capturer;
  FakeShareSession session;
  ScreenShare share{session, capturer};
};

// Covers no preference, a preference that exists and one that no longer does. An unknown id such
// as "gone" falls back to the first screen instead of failing.
TEST_F(ScreenShareTest, StartCapturesPreferredOrFirstScreen) {
  struct Row {
    std::optional<QString> preferred;
    const char* expectId;
    const char* expectName;
  } rows[] = {{std::nullopt, "screen:0:0", "DP-1"},
              {"screen:1:0", "screen:1:0", "HDMI-1"},
              {"gone", "screen:0:0", "DP-1"}};
  for (const Row& r : rows) {
    // Each row gets its own capturer and session, so the counts and message lists below start
    // empty.
    FakeCapturer cap;
    cap.screens = capturer.screens;
    FakeShareSession s;
    s.preferred = r.preferred;
    ScreenShare sh(s, cap);
    runSync(sh.startShare());
    ASSERT_EQ(cap.captures.size(), 1u);
    EXPECT_EQ(cap.captures[0].sourceId, QLatin1String(r.expectId));
    EXPECT_EQ(sh.currentSourceId(), QLatin1String(r.expectId));
    EXPECT_EQ(sh.currentSourceName(), QLatin1String(r.expectName));
    EXPECT_EQ(s.sentTypes(), QStringList{"source_switched"});
    EXPECT_EQ(s.sent[0].value("name").toString(), QLatin1String(r.expectName));
    EXPECT_EQ(s.statuses, QStringList({"screen_sharing", "source_switched"}));
    ASSERT_EQ(s.pc->senderList.size(), 1u);
    // The sender and the local preview must show the same track, otherwise the host would see
    // something other than what is sent.
    EXPECT_EQ(s.pc->sender(0)->source(), sh.captureTrack());
    EXPECT_EQ(s.preview.source(), sh.captureTrack());
  }
}

// The binding happens twice: before capture there is no frame size yet, so it is 0x0, and once the
// stream exists it is repeated with 1920x1080.
TEST_F(ScreenShareTest, StartBindsBeforeCaptureThenWithFrameSize) {
  session.current = presetForId("mid");
  start();
  EXPECT_EQ(session.injector.calls, QStringList({"bind screen:0:0,screen:1:0 screen:0:0 0x0",
                                                 "bind screen:0:0,screen:1:0 screen:0:0 1920x1080"}));
  const CaptureConstraints& c = capturer.captures[0];
  EXPECT_EQ(c.maxWidth, 1920);
  EXPECT_EQ(c.maxHeight, 1080);
  EXPECT_EQ(c.frameRate, 24);
  const auto& enc = sender()->params.encodings;
  ASSERT_EQ(enc.size(), 1);
  EXPECT_EQ(enc[0].maxBitrateBps, 2500000);
  EXPECT_EQ(enc[0].maxFramerate, 24);
  // A 1920x1080 screen fits the 1920x1080 limit of "mid" exactly, so the sender scales by 1.
  EXPECT_EQ(enc[0].scaleResolutionDownBy, 1);
  EXPECT_EQ(enc[0].numTemporalLayers, 1);
  EXPECT_EQ(enc[0].priority, "high");
  EXPECT_TRUE(enc[0].active);
  EXPECT_EQ(sender()->params.degradationPreference, "maintain-framerate");
}

// Having nothing to share is not an error at start: the call returns normally, the binding is made
// with an empty list and no selection, and the viewer gets no message.
TEST_F(ScreenShareTest, NoScreensAtStartSharesNothingAndSendsNoNotice) {
  capturer.screens.clear();
  start();
  EXPECT_FALSE(share.hasCaptureStream());
  EXPECT_EQ(session.injector.calls, QStringList{"bind  - 0x0"});
  EXPECT_TRUE(session.sent.isEmpty());
  EXPECT_EQ(session.statuses, QStringList{"screen_sharing"});
}

// A denied permission is reported first and the settings are opened once, but capture is still
// tried, because the check may be wrong about what the capturer can do.
TEST_F(ScreenShareTest, PermissionMissingPublishesDeniedOpensSettingsAndCapturesAnyway) {
  struct Denied : ScreenCapturePermission {
    int opened = 0;
    bool ensureHostScreenCapturePermission() override { return false; }
    Task<> openHostScreenCapturePermissionSettings() override {
      ++opened;
      co_return;
    }
  } denied;
  ScreenShare sh(session, capturer, &denied);
  runSync(sh.startShare());
  EXPECT_EQ(denied.opened, 1);
  EXPECT_EQ(session.statuses.value(0), "screen_capture_denied");
  EXPECT_TRUE(sh.hasCaptureStream());
}

// A Wayland desktop that refused the picture (or whose dialog nobody approved): the viewer is told
// it is the host's platform, when the share starts and again once the channel opens (it may not
// have been open yet), instead of a silent black picture.
TEST_F(ScreenShareTest, APictureThePlatformRefusedIsToldToTheViewer) {
  // Differs from a plain denial in platformRefusesCapture(), which makes the missing picture
  // something to tell the viewer.
  struct Refused : ScreenCapturePermission {
    bool ensureHostScreenCapturePermission() override { return false; }
    Task<> openHostScreenCapturePermissionSettings() override { co_return; }
    bool platformRefusesCapture() override { return true; }
  } refused;
  capturer.screens.clear();
  ScreenShare sh(session, capturer, &refused);
  runSync(sh.startShare());
  EXPECT_FALSE(sh.hasCaptureStream());
  EXPECT_EQ(session.sentTypes(), QStringList{"refused"});
  EXPECT_EQ(session.sent.value(0).value("error").toString(), "platform_capture_refused");
  // Announcing again repeats the refusal, since there is still no source to name.
  sh.announceCurrentSource();
  EXPECT_EQ(session.sentTypes(), QStringList({"refused", "refused"}));
  // A picture that does come is not refused, whatever the platform said before.
  FakeShareSession later;
  capturer.screens = {{{"screen:0:0", "DP-1"}, 1920, 1080}};
  // The same permission object still reports a refusal, yet the existing stream decides what is
  // announced.
  ScreenShare working(later, capturer, &refused);
  runSync(working.startShare());
  EXPECT_TRUE(working.hasCaptureStream());
  EXPECT_EQ(later.sentTypes(), QStringList{"source_switched"});
}

// At start the capture error reaches the caller, unlike in a restart, where it becomes a failure
// notice and the call returns normally.
TEST_F(ScreenShareTest, CaptureErrorAtStartFailsInit) {
  capturer.failCapture = QStringLiteral("display_unavailable");
  EXPECT_THROW(start(), std::runtime_error);
}

// Counts calls to setParameters: one for the start, one for hiding, one for showing and one for
// quiet mode. Applying equal values again must not add to the count.
TEST_F(ScreenShareTest, EncodingAppliedOnceForUnchangedValuesAndFollowsVisibility) {
  start();
  ASSERT_EQ(sender()->setCalls, 1);
  runSync(share.applySenderEncoding(session.current));
  runSync(share.applySenderEncoding(session.current));
  EXPECT_EQ(sender()->setCalls, 1);

  // A hidden viewer gets 1 frame per second at 50000 bits per second instead of no video, so the
  // encoding stays active at low cost.
  runSync(share.onViewerVisibility(false));
  EXPECT_EQ(sender()->setCalls, 2);
  EXPECT_EQ(sender()->params.encodings[0].maxFramerate, 1);
  EXPECT_EQ(sender()->params.encodings[0].maxBitrateBps, 50000);
  // The second report of the same state computes the same values and therefore sends nothing.
  runSync(share.onViewerVisibility(false));
  EXPECT_EQ(sender()->setCalls, 2);

  // Showing the viewer again brings back the values of "low", 15 frames and 800000 bits per
  // second.
  runSync(share.onViewerVisibility(true));
  EXPECT_EQ(sender()->params.encodings[0].maxFramerate, 15);
  EXPECT_EQ(sender()->params.encodings[0].maxBitrateBps, 800000);

  // Quiet mode lowers only the frame rate, here from 15 to 6, and leaves the bitrate at 800000.
  share.setQuietMode(true);
  runSync(share.applySenderEncoding(session.current));
  EXPECT_EQ(sender()->params.encodings[0].maxFramerate, 6);
  EXPECT_EQ(sender()->params.encodings[0].maxBitrateBps, 800000);
  EXPECT_EQ(sender()->setCalls, 4);
}

// Values count as applied only when the sender accepted them. If the refused ones were remembered,
// the later call would look unchanged and be skipped, leaving the sender at its old rate.
TEST_F(ScreenShareTest, RefusedParametersAreTriedAgainNextTime) {
  start();
  sender()->failSet = true;
  // The refusal does not reach the caller, and the count of 2 includes the refused attempt because
  // the fake counts before it throws.
  runSync(share.onViewerVisibility(false));
  EXPECT_EQ(sender()->setCalls, 2);
  sender()->failSet = false;
  runSync(share.applySenderEncoding(session.current));
  EXPECT_EQ(sender()->setCalls, 3);
  EXPECT_EQ(sender()->params.encodings[0].maxFramerate, 1);
}

// The factor is 2.25, which is both 2880/1280 and 1620/720, so the scaled picture keeps its
// proportions.
TEST_F(ScreenShareTest, LargeCaptureScalesTheSender) {
  session.preferred = QStringLiteral("screen:1:0");  // 2880×1620 under "low"
  start();
  EXPECT_DOUBLE_EQ(share.captureDownscaleFactor(), 2.25);
  EXPECT_EQ(sender()->params.encodings[0].scaleResolutionDownBy, 2.25);
}

// A switch swaps the source inside the existing sender. Both ends keep their connection, which is
// why no offer may be made.
TEST_F(ScreenShareTest, SwitchReplacesTrackWithoutRenegotiation) {
  start();
  rtc::FrameSource* first = share.captureTrack();
  // Drops what the start recorded, so the lists below hold only the messages of the switch.
  session.sent.clear();
  session.statuses.clear();
  runSync(share.restartScreenShare(std::nullopt, QStringLiteral("screen:1:0"), false));
  EXPECT_EQ(sender()->replaceCalls, 1);
  EXPECT_NE(share.captureTrack(), first);
  EXPECT_EQ(sender()->source(), share.captureTrack());
  EXPECT_EQ(session.preview.source(), share.captureTrack());
  EXPECT_EQ(session.offers, 0);
  EXPECT_EQ(*capturer.running, 1);  // the old capture was stopped
  EXPECT_EQ(session.sentTypes(), QStringList{"source_switched"});
  EXPECT_EQ(session.sent[0].value("sourceId").toString(), "screen:1:0");
  EXPECT_EQ(session.sent[0].value("name").toString(), "HDMI-1");
  EXPECT_EQ(session.statuses, QStringList({"screen_sharing", "source_switched"}));
  EXPECT_EQ(sender()->setCalls, 2);  // applied afresh after the restart
}

// Two restarts overlap. The first stops inside replaceSource after its track is already on the
// sender, the second then runs to its end, and only then does the first go on. The restart
// requested last must win, and the resumed one must neither put its own track back nor stop the
// live capture.
TEST_F(ScreenShareTest, InterleavedRestartsLeaveTheSenderOnALiveCapture) {
  start();
  TaskScope scope;
  Completer<> gate;
  // The copy in the sender shares its state with the local completer, so completing the local one
  // releases the waiting replacement. The fake gives the gate up on first use, so the second
  // restart is not held.
  sender()->replaceGate = gate;
  auto slow =
      scope.spawn(share.restartScreenShare(std::nullopt, QStringLiteral("screen:1:0"), false), "slow");
  runSync(share.restartScreenShare(std::nullopt, QStringLiteral("screen:0:0"), false));
  gate.complete();
  runSync(std::move(slow).join());
  ASSERT_NE(share.captureTrack(), nullptr);
  EXPECT_EQ(sender()->source(), share.captureTrack());
  // A sender left on an ended track would show the viewer a frozen picture, so the track must
  // match and also be alive.
  EXPECT_FALSE(share.captureTrack()->isEnded());
  EXPECT_EQ(share.captureTrack()->sourceId(), "screen:0:0");
  EXPECT_EQ(*capturer.running, 1);
}

// No source id means keep the current screen, here the second one, and not the preferred or the
// first.
TEST_F(ScreenShareTest, RestartWithoutSourceKeepsTheSharedScreen) {
  start();
  runSync(share.restartScreenShare(std::nullopt, QStringLiteral("screen:1:0"), false));
  runSync(share.restartScreenShare(presetForId("mid"), std::nullopt, true));
  EXPECT_EQ(capturer.captures.back().sourceId, "screen:1:0");
  // The new quality also reaches the capture limits, so 1920 shows that the restart used "mid" and
  // not "low".
  EXPECT_EQ(capturer.captures.back().maxWidth, 1920);
  EXPECT_EQ(session.current.id, "mid");
  EXPECT_EQ(session.base.id, "mid");
  // An explicitly empty id means the default screen.
  runSync(share.restartScreenShare(std::nullopt, QString(), false));
  EXPECT_EQ(capturer.captures.back().sourceId, "screen:0:0");
  // A restart without a quality leaves the base quality set by the earlier one.
  EXPECT_EQ(session.base.id, "mid");
}

// In each row the new capture fails at a different step, and each must end in the same way: one
// failure notice with the cause, while the old capture goes on. The new stream therefore has to
// exist before the old one is stopped.
TEST_F(ScreenShareTest, RestartFailureBranches) {
  struct Row {
    const char* name;
    std::function<void(FakeCapturer&)> arrange;
    const char* expectError;
  } rows[] = {
      {"no screens", [](FakeCapturer& c) { c.screens.clear(); }, "no_screen"},
      {"no video", [](FakeCapturer& c) { c.noVideo = true; }, "no_video_track"},
      {"capture error", [](FakeCapturer& c) { c.failCapture = QStringLiteral("shm_failed"); }, "shm_failed"},
      {"listing error", [](FakeCapturer& c) { c.failListing = true; }, "display_unavailable"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeCapturer cap;
    cap.screens = capturer.screens;
    FakeShareSession s;
    ScreenShare sh(s, cap);
    // The share starts while the capturer still works, so there is a running picture that the
    // failed restart could lose.
    runSync(sh.startShare());
    DesktopCaptureTrack* before = sh.captureTrack();
    s.sent.clear();
    s.statuses.clear();
    r.arrange(cap);
    // The exceptions of the capturer must not escape here: their text becomes the "error" field of
    // the notice.
    runSync(sh.restartScreenShare(std::nullopt, QStringLiteral("screen:1:0"), false));
    ASSERT_EQ(s.sentTypes(), QStringList{"source_switch_failed"});
    EXPECT_EQ(s.sent[0].value("error").toString(), QLatin1String(r.expectError));
    // No "screen_sharing" status appears, because that one belongs to a share that did start.
    EXPECT_EQ(s.statuses, QStringList{"source_switch_failed"});
    // The screen being shown stays on the air.
    EXPECT_EQ(sh.captureTrack(), before);
    EXPECT_FALSE(before->isEnded());
    EXPECT_EQ(*cap.running, 1);
  }
}

// When the sender refuses the new track, the fallback removes that sender, adds another and makes
// one offer, since a new sender has to be negotiated with the other end.
TEST_F(ScreenShareTest, RefusedReplacementRenegotiatesWithNewSender) {
  start();
  sender()->failReplace = true;
  runSync(share.restartScreenShare(std::nullopt, QStringLiteral("screen:1:0"), false));
  EXPECT_EQ(session.pc->removeCalls, 1);
  // The fake keeps removed senders in its list, so the old one stays at index 0 and the new one is
  // at index 1.
  ASSERT_EQ(session.pc->senderList.size(), 2u);
  EXPECT_EQ(session.pc->sender(1)->source(), share.captureTrack());
  EXPECT_EQ(session.offers, 1);
  EXPECT_EQ(session.sentTypes().last(), "source_switched");
}

// Neither share was started, so an empty capture list proves that the restart returned before it
// reached the capturer.
TEST_F(ScreenShareTest, RestartOnViewerOrDisposedDoesNothing) {
  FakeShareSession viewer(WebrtcRole::viewer);
  ScreenShare sh(viewer, capturer);
  runSync(sh.restartScreenShare(std::nullopt, QStringLiteral("screen:1:0"), false));
  session.disposed = true;
  runSync(share.restartScreenShare(std::nullopt, QStringLiteral("screen:1:0"), false));
  EXPECT_TRUE(capturer.captures.empty());
  EXPECT_TRUE(viewer.sent.isEmpty());
}

// Start adds transceiver 0 with the sender and addVideoReceiver adds transceiver 1. The refusal of
// the first must not keep the second from getting its preferences.
TEST_F(ScreenShareTest, CodecPreferencePutsH264FirstOnVideoTransceivers) {
  start();
  session.pc->addVideoReceiver();
  session.pc->transceiverList[0]->fail = true;  // one refusal does not stop the others
  session.pc->capabilities = {{"video/VP8", 90000, {}}, {"video/H264", 90000, {}}};
  share.applyCodecPreference();
  // Both codecs are kept and only their order changes, so VP8 remains available if the other end
  // cannot use H264.
  ASSERT_EQ(session.pc->transceiverList[1]->preferences.size(), 2);
  EXPECT_EQ(session.pc->transceiverList[1]->preferences[0].mimeType, "video/H264");
}

// The reply carries the current selection beside the list, so one message tells the viewer both
// what exists and what it sees.
TEST_F(ScreenShareTest, SourcesReplyListsScreensOrNothing) {
  start();
  session.sent.clear();
  runSync(share.replySources());
  QJsonObject reply = session.sent.last();
  EXPECT_EQ(reply.value("type").toString(), "sources_list");
  EXPECT_EQ(reply.value("selectedId").toString(), "screen:0:0");
  EXPECT_EQ(reply.value("selectedName").toString(), "DP-1");
  EXPECT_EQ(reply.value("sources").toArray().size(), 2);
  EXPECT_EQ(reply.value("sources").toArray()[1].toObject().value("name").toString(), "HDMI-1");

  // When listing fails a reply is still sent, with an empty list, so that the viewer does not have
  // to wait for its timeout. The selection comes from the share itself and is unaffected.
  capturer.failListing = true;
  runSync(share.replySources());
  reply = session.sent.last();
  EXPECT_EQ(reply.value("selectedId").toString(), "screen:0:0");
  EXPECT_TRUE(reply.value("sources").toArray().isEmpty());
}

// The viewer's end, where no capture is started. The scope is declared last, so it is destroyed
// before the share whose requests run in it.
class ViewerShareTest : public ::testing::Test {
 protected:
  FakeCapturer capturer;
  FakeShareSession session{WebrtcRole::viewer};
  ScreenShare share{session, capturer};
  TaskScope scope;
};

// Each request sends its own message, but a single answer completes all that are waiting. The
// second source has no name, so its id takes the place of the name.
TEST_F(ViewerShareTest, RemoteSourcesAnsweredByTheHost) {
  auto first = scope.spawn(share.requestRemoteSources(), "sources");
  auto second = scope.spawn(share.requestRemoteSources(), "sources");
  EXPECT_EQ(session.sentTypes(), QStringList({"list_sources", "list_sources"}));
  share.takeSourcesList(QJsonDocument::fromJson(R"({"type":"sources_list","selectedId":"screen:1:0",
      "selectedName":"HDMI-1","sources":[{"id":"screen:0:0","name":"DP-1"},{"id":"screen:1:0"}]})")
                            .object());
  const std::vector<DesktopSourceInfo> expect{{"screen:0:0", "DP-1"}, {"screen:1:0", "screen:1:0"}};
  EXPECT_EQ(runSync(std::move(first).join()), expect);
  EXPECT_EQ(runSync(std::move(second).join()), expect);
  EXPECT_EQ(share.currentSourceId(), "screen:1:0");
  EXPECT_EQ(share.currentSourceName(), "HDMI-1");

  // An empty selection keeps what was known; a missing name keeps the previous name.
  share.takeSourcesList(QJsonDocument::fromJson(R"({"selectedId":"","sources":[]})").object());
  EXPECT_EQ(share.currentSourceId(), "screen:1:0");
  share.takeSourcesList(QJsonDocument::fromJson(R"({"selectedId":"screen:0:0","sources":[]})").object());
  EXPECT_EQ(share.currentSourceId(), "screen:0:0");
  EXPECT_EQ(share.currentSourceName(), "HDMI-1");
}

// Runs on the manual clock, so the limit is checked to the millisecond: at 7999 the request still
// waits, and one more completes it with an empty list instead of an exception.
TEST_F(ViewerShareTest, SilentHostTimesOutToEmptyListAfterEightSeconds) {
  auto request = scope.spawn(share.requestRemoteSources(), "sources");
  session.manualClock.advance(Ms(7999));
  EXPECT_FALSE(request.finished());
  session.manualClock.advance(Ms(1));
  EXPECT_TRUE(runSync(std::move(request).join()).empty());
  // A late answer finds nobody waiting and harms nothing.
  share.takeSourcesList(QJsonDocument::fromJson(R"({"sources":[{"id":"a"}]})").object());
}

// Completes the waiting request without moving the clock, so a closing session does not hold its
// callers until the timeout.
TEST_F(ViewerShareTest, DisposeAnswersPendingRequestsWithNothing) {
  auto request = scope.spawn(share.requestRemoteSources(), "sources");
  share.completePendingSourceRequests();
  EXPECT_TRUE(runSync(std::move(request).join()).empty());
}

// Both calls return an empty list at once. The manual clock is not advanced, so a request that did
// start waiting would never finish here.
TEST(RemoteSources, AgentOrDisposedSessionAsksNobody) {
  FakeCapturer capturer;
  FakeShareSession agent(WebrtcRole::agent);
  ScreenShare onAgent(agent, capturer);
  EXPECT_TRUE(runSync(onAgent.requestRemoteSources()).empty());
  FakeShareSession viewer(WebrtcRole::viewer);
  viewer.disposed = true;
  ScreenShare onDisposed(viewer, capturer);
  EXPECT_TRUE(runSync(onDisposed.requestRemoteSources()).empty());
  EXPECT_TRUE(agent.sent.isEmpty());
  EXPECT_TRUE(viewer.sent.isEmpty());
}

// Drops the list so that the viewer's request has the same task type as the agent's restart. The
// request is taken by value and therefore lives as long as this coroutine.
Task<> ignoreResult(Task<std::vector<DesktopSourceInfo>> request) {
  (void)co_await std::move(request);
}

// Destroying the share while one of its steps is suspended must end the caller with
// ObjectDestroyedError. Otherwise the caller would wait forever, or the step would resume with a
// share that no longer exists.
TEST(ScreenShareLifetime, CallerOfAStepSuspendedWhenTheShareGoesAwayGetsObjectDestroyed) {
  for (WebrtcRole role : {WebrtcRole::agent, WebrtcRole::viewer}) {
    SCOPED_TRACE(role == WebrtcRole::agent ? "agent: restart waiting for the track replacement"
                                           : "viewer: source request waiting for the host");
    FakeCapturer capturer;
    capturer.screens = {{{"screen:0:0", "DP-1"}, 1920, 1080}, {{"screen:1:0", "HDMI-1"}, 1280, 720}};
    FakeShareSession session(role);
    auto share = std::make_unique<ScreenShare>(session, capturer);
    Completer<> gate;
    Task<> step;
    if (role == WebrtcRole::agent) {
      runSync(share->startShare());
      // The agent's step stops at this gate during the track replacement, while the viewer's step
      // stops on its own, waiting for a list of sources that does not come.
      session.pc->sender(0)->replaceGate = gate;
      step = share->restartScreenShare(std::nullopt, QStringLiteral("screen:1:0"), false);
    } else {
      step = ignoreResult(share->requestRemoteSources());
    }
    TaskScope callers;
    JoinHandle<void> caller = callers.spawn(std::move(step), "[test] step");
    session.manualClock.settle();
    // Makes sure the step really is suspended, since a finished one would make the rest of the
    // test pass or fail for the wrong reason.
    ASSERT_FALSE(caller.finished());

    share.reset();
    session.manualClock.settle();
    ASSERT_TRUE(caller.finished());
    EXPECT_THROW(runSync(std::move(caller).join()), ObjectDestroyedError);
    // What the step waited for still comes; it resumes nothing.
    gate.complete();
    // The gate above is the late event for the agent, and the request's timeout is the one for the
    // viewer. Both come after the share is gone.
    session.manualClock.advance(ScreenShare::remoteSourcesTimeout);
  }
}

// Each notice becomes one event. The second has no name, so the last known one is used, and the
// failed one carries only its error and leaves the current source at "screen:0:0".
TEST_F(ViewerShareTest, SwitchNoticesBecomeSourceSwitchEvents) {
  share.requestSwitchSource(QStringLiteral("screen:1:0"));
  EXPECT_EQ(session.sent.last().value("type").toString(), "switch_source");
  EXPECT_EQ(session.sent.last().value("sourceId").toString(), "screen:1:0");

  share.takeSwitchNotice(
      QJsonDocument::fromJson(R"({"type":"source_switched","sourceId":"screen:1:0","name":"HDMI-1"})")
          .object());
  share.takeSwitchNotice(
      QJsonDocument::fromJson(R"({"type":"source_switched","sourceId":"screen:0:0"})").object());
  share.takeSwitchNotice(
      QJsonDocument::fromJson(R"({"type":"source_switch_failed","error":"no_screen"})").object());
  using Kind = SourceSwitchEvent::Kind;
  const std::vector<SourceSwitchEvent> expected{
      {Kind::switched, QStringLiteral("screen:1:0"), QStringLiteral("HDMI-1"), std::nullopt},
      {Kind::switched, QStringLiteral("screen:0:0"), QStringLiteral("HDMI-1"), std::nullopt},  // name kept
      {Kind::failed, std::nullopt, std::nullopt, QStringLiteral("no_screen")},
  };
  EXPECT_EQ(session.switchEvents, expected);
  EXPECT_TRUE(session.fileEvents.empty()) << "screen switches are not file transfers";
  EXPECT_EQ(share.currentSourceId(), "screen:0:0");
}

}  // namespace
}  // namespace halvoren::test
