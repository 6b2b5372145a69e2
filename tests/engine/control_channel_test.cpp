#include "session_test_fixture.h"

namespace halvoren::test {
namespace {

// ---- sendability and the two send paths -----------------------------------------------------

TEST_F(SessionFixture, SendPathsFollowSendabilityRule) {
  struct Case {
    const char* name;
    bool iceEverConnected;
    const char* inputState;
    const char* xferState;
    const char* inputPathLandsOn;  // "input", "xfer" or "" (dropped)
    const char* transferPathLandsOn;
  } cases[] = {
      {"before ICE, both connecting: dropped", false, "connecting", "connecting", "", ""},
      {"before ICE, only xfer open", false, "connecting", "open", "xfer", "xfer"},
      {"before ICE, only input open", false, "open", "connecting", "input", "input"},
      {"after ICE, connecting counts as sendable", true, "connecting", "connecting", "input", "xfer"},
      {"both open: each path prefers its own channel", false, "open", "open", "input", "xfer"},
      {"closing and closed are never sendable", true, "closing", "open", "xfer", "xfer"},
      {"both closed: dropped", true, "closed", "closed", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSession();
    initSession(WebrtcRole::viewer);
    if (c.iceEverConnected) {
      pc->emitIceState("connected");
      pc->emitIceState("disconnected");
      settle();
    }
    inputCh->setState(c.inputState);
    xferCh->setState(c.xferState);
    auto landedOn = [&](auto send) -> QString {
      inputCh->sentTexts.clear();
      xferCh->sentTexts.clear();
      send();
      if (!inputCh->sentTexts.isEmpty()) return "input";
      if (!xferCh->sentTexts.isEmpty()) return "xfer";
      return "";
    };
    EXPECT_EQ(landedOn([&] {
                session->sendInput({{"type", "mouse_move"}, {"x", 0.5}, {"y", 0.5}});
              }),
              c.inputPathLandsOn);
    EXPECT_EQ(landedOn([&] { session->setRemotePrivacy(true); }), c.transferPathLandsOn);
  }
}

TEST_F(SessionFixture, FailingSendFallsBackToOtherChannelAndNeverThrows) {
  initSession(WebrtcRole::viewer);
  openChannels();
  xferCh->throwOnSend = true;
  EXPECT_NO_THROW(session->setRemoteControlAllowed(false));
  ASSERT_EQ(inputCh->sentTexts.size(), 1);
  EXPECT_EQ(parse(inputCh->sentTexts[0]), (QJsonObject{{"type", "control"}, {"allowed", false}}));

  inputCh->refuseSends = true;
  session->sendInput({{"type", "key"}, {"keyCode", 65}, {"down", true}});
  EXPECT_EQ(inputCh->sendAttempts, 2);
  EXPECT_EQ(xferCh->sendAttempts, 2);
  EXPECT_EQ(inputCh->sentTexts.size(), 1);
  EXPECT_TRUE(xferCh->sentTexts.isEmpty());
}

// ---- channel adoption -----------------------------------------------------------------------

TEST_F(SessionFixture, AnnouncedChannelsReplaceOrFillByLabel) {
  initSession(WebrtcRole::viewer);
  FakeDataChannel* xfer2 = pc->announceChannel("xfer");
  EXPECT_EQ(session->transferChannel(), xfer2);
  EXPECT_EQ(session->inputChannel(), inputCh);
  FakeDataChannel* input2 = pc->announceChannel("input");
  EXPECT_EQ(session->inputChannel(), input2);

  FakeDataChannel* other = pc->announceChannel("chat");
  EXPECT_EQ(session->inputChannel(), input2) << "both held: an unknown label replaces nothing";
  EXPECT_EQ(session->transferChannel(), xfer2);
  // Its messages are still handled.
  other->receiveText(R"({"type":"clipboard","text":"via chat"})");
  EXPECT_EQ(journal.calls, QStringList{"clipboard.text:via chat"});

  delete input2;
  delete xfer2;
  FakeDataChannel* only = pc->announceChannel("legacy");
  EXPECT_EQ(session->inputChannel(), only);
  EXPECT_EQ(session->transferChannel(), only);
  only->setState("open");
  journal.calls.clear();
  only->receiveText(R"({"type":"clipboard","text":"once"})");
  EXPECT_EQ(journal.calls, QStringList{"clipboard.text:once"}) << "one handler even when in both slots";
}

// ---- dispatcher -----------------------------------------------------------------------------

struct DispatchCase {
  const char* message;
  QStringList agentCalls;   // companion journal on an agent
  QStringList viewerCalls;  // on a viewer
  QStringList agentControls;
};

TEST_F(SessionFixture, DispatcherRoutesEachTypeByRole) {
  const QStringList none;
  const DispatchCase cases[] = {
      {R"({"type":"clipboard","text":"hi"})", {"clipboard.text:hi"}, {"clipboard.text:hi"}, none},
      {R"({"type":"clipboard"})", {"clipboard.text:"}, {"clipboard.text:"}, none},
      {R"({"type":"clipboard_image","mime":"image/png","data":""})",
       {"clipboard.image"},
       {"clipboard.image"},
       none},
      {R"({"type":"file_chunk_ack","id":"1","index":8})", {"file.ack"}, {"file.ack"}, none},
      {R"({"type":"file_start","id":"1"})", {"file.enqueue:file_start"}, {"file.enqueue:file_start"}, none},
      {R"({"type":"file_nack","id":"1"})", {"file.enqueue:file_nack"}, {"file.enqueue:file_nack"}, none},
      // The host's own notices: a host never lets its peer rewrite which screen it captures.
      {R"({"type":"sources_list","selectedId":"screen:1:0","sources":[]})",
       none,
       {"share.sourcesList"},
       none},
      {R"({"type":"viewer_visibility","visible":true})",
       {"share.visibility:1"},
       {"share.visibility:1"},
       none},
      {R"({"type":"viewer_visibility","visible":"yes"})",
       {"share.visibility:0"},
       {"share.visibility:0"},
       none},
      {R"({"type":"source_switched","sourceId":"2"})", none, {"share.switchNotice:source_switched"}, none},
      {R"({"type":"source_switch_failed","error":"no_screen"})",
       none,
       {"share.switchNotice:source_switch_failed"},
       none},
      {R"({"type":"control","allowed":false})", none, none, {"control_off"}},
      {R"({"type":"control"})", none, none, {"control_on"}},
      {R"({"type":"control","allowed":"false"})", none, none, {"control_on"}},
      {R"({"type":"privacy","on":true})", none, none, {"privacy_on"}},
      {R"({"type":"privacy","on":1})", none, none, {"privacy_off"}},
      {R"({"type":"list_sources"})", {"share.replySources"}, none, none},
      {R"({"type":"switch_source","sourceId":"screen:1:0"})", {"share.restart:-:screen:1:0"}, none, none},
      {R"({"type":"switch_source","sourceId":""})", {"share.restart:-:"}, none, none},
      {R"({"type":"switch_source"})", {"share.restart:-:"}, none, none},
      {R"({"type":"video_refresh","hard":false})", {"health.softRecovery"}, none, none},
      {R"({"type":"heartbeat"})", none, none, none},
      {R"({"type":"mouse_move","x":0.5,"y":0.5})", none, none, none},
      {R"({"type":"no_such_type"})", none, none, none},
      {R"(not json)", none, none, none},
      {R"([1,2])", none, none, none},
      {R"({"text":"no type"})", none, none, none},
      {R"({"type":"clipboard","text":7})", none, none, none},
  };
  for (WebrtcRole role : {WebrtcRole::agent, WebrtcRole::viewer}) {
    resetSession();
    initSession(role);
    openChannels();
    int n = 0;
    for (const DispatchCase& c : cases) {
      SCOPED_TRACE(std::string(role == WebrtcRole::agent ? "agent " : "viewer ") + c.message);
      journal.calls.clear();
      controls.clear();
      // Both channels share one handler: alternate them.
      (n++ % 2 ? inputCh : xferCh)->receiveText(c.message);
      settle();
      EXPECT_EQ(journal.calls, role == WebrtcRole::agent ? c.agentCalls : c.viewerCalls);
      EXPECT_EQ(controls, role == WebrtcRole::agent ? c.agentControls : QStringList{});
    }
    journal.calls.clear();
    inputCh->receiveBinary(QByteArray("HV\x01\x01", 4));
    EXPECT_EQ(journal.calls, QStringList{"file.binary:4"});
    // A message after all the bad ones is still handled.
    xferCh->receiveText(R"({"type":"clipboard","text":"still alive"})");
    EXPECT_EQ(journal.calls.last(), "clipboard.text:still alive");
  }
  EXPECT_TRUE(input.calls.isEmpty()) << "a viewer never injects";
}

TEST_F(SessionFixture, VideoRefreshForcesAtMostOneKeyFramePerSecond) {
  initSession(WebrtcRole::agent);
  rtc::FrameSource track(QStringLiteral("screen"));
  auto* sender = static_cast<FakeVideoSender*>(pc->addVideoSender(&track));
  openChannels();
  const QString refresh = R"({"type":"video_refresh","hard":false})";
  struct Step {
    const char* name;
    Ms advance;
    int keyFramesSoFar;
  } steps[] = {
      {"first arrival", Ms(0), 1},
      {"the same request on the other channel", Ms(0), 1},
      {"just under a second later", Ms(999), 1},
      {"a second after the last forced one", Ms(1), 2},
      {"the viewer's next look", Ms(2000), 3},
  };
  int arrivals = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    clock.advance(s.advance);
    (arrivals++ % 2 ? xferCh : inputCh)->receiveText(refresh);
    settle();
    EXPECT_EQ(sender->keyFrameRequests, s.keyFramesSoFar);
  }
  // Every arrival still goes to the recovery, which keeps its own limits.
  EXPECT_EQ(journal.calls.count("health.softRecovery"), arrivals);
}

// Once ICE and DTLS are both up the host sends a key frame of the current picture at once: what
// was encoded before never reached the viewer, and a still screen gives no next frame to carry
// one. A viewer sends no picture.
TEST_F(SessionFixture, TheTransportsComingUpSendAKeyFrameOfTheCurrentPictureFromTheHost) {
  struct RepeatingTrack : rtc::FrameSource {
    using rtc::FrameSource::FrameSource;
    void repeatLastFrame() override { ++repeats; }
    int repeats = 0;
  };
  for (WebrtcRole role : {WebrtcRole::agent, WebrtcRole::viewer}) {
    SCOPED_TRACE(role == WebrtcRole::agent ? "agent" : "viewer");
    resetSession();
    initSession(role);
    RepeatingTrack track(QStringLiteral("screen"));
    auto* sender = static_cast<FakeVideoSender*>(pc->addVideoSender(&track));
    const int before = sender->keyFrameRequests;
    emit pc->transportConnected();
    settle();
    const int expected = role == WebrtcRole::agent ? 1 : 0;
    EXPECT_EQ(sender->keyFrameRequests - before, expected);
    EXPECT_EQ(track.repeats, expected);
    pc->removeVideoSender(sender);
  }
}

// ---- input application ----------------------------------------------------------------------

TEST_F(SessionFixture, InputApplicationReadsFieldsWithDefaultsAndDropsWrongKinds) {
  struct Case {
    const char* message;
    QStringList calls;
  } cases[] = {
      {R"({"type":"mouse_move","x":1.5,"y":-0.2})", {"move 1.5 -0.2"}},
      {R"({"type":"mouse_move"})", {"move 0 0"}},
      {R"({"type":"mouse_move","x":null,"y":0.25})", {"move 0 0.25"}},
      {R"({"type":"mouse_move","x":"0.5","y":0.5})", {}},
      {R"({"type":"mouse_button"})", {"button up left"}},
      {R"({"type":"mouse_button","button":"right","action":"down"})", {"button down right"}},
      {R"({"type":"mouse_button","button":3,"action":"down"})", {}},
      {R"({"type":"mouse_wheel","delta":-240.9,"horizontal":true})", {"wheel -240 h"}},
      {R"({"type":"mouse_wheel","delta":120,"horizontal":"true"})", {"wheel 120 v"}},
      {R"({"type":"mouse_wheel"})", {"wheel 0 v"}},
      {R"({"type":"mouse_wheel","delta":1e30})", {"wheel 2147483647 v"}},
      {R"({"type":"mouse_wheel","delta":"120"})", {}},
      {R"({"type":"key","keyCode":65,"down":true})", {"key down 65"}},
      {R"({"type":"key","keyCode":162.7})", {"key up 162"}},
      {R"({"type":"key","down":true})", {}},
      {R"({"type":"key","keyCode":"65","down":true})", {}},
      {R"({"type":"text","text":"你好🙂"})", {"text 你好🙂"}},
      {R"({"type":"text","text":""})", {}},
      {R"({"type":"text"})", {}},
      {R"({"type":"text","text":["a"]})", {}},
  };
  initSession(WebrtcRole::agent);
  openChannels();
  input.calls.clear();
  QStringList expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const qsizetype before = input.calls.size();
    inputCh->receiveText(c.message);
    EXPECT_EQ(input.calls.mid(before), c.calls);
    expected += c.calls;
  }
  EXPECT_EQ(input.calls, expected) << "applied in arrival order";
}

// The host's monitors as the session sees them: says what a darkening comes to, counts.
class FakePrivacyScreen final : public PrivacyScreen {
 public:
  explicit FakePrivacyScreen(PrivacyBlackout outcome) : outcome(outcome) {}
  PrivacyBlackout darken() override {
    isDark = outcome == PrivacyBlackout::applied;
    return outcome;
  }
  void restore() override {
    isDark = false;
    ++restores;
  }
  bool dark() const override { return isDark; }

  PrivacyBlackout outcome;
  bool isDark = false;
  int restores = 0;
};

// Privacy on the host darkens its monitors and answers what came of it; off, and the end of the
// session, restore them. Without a way to darken, the answer says so instead.
TEST_F(SessionFixture, PrivacyDarkensTheHostAndAnswersWhatCameOfIt) {
  struct Case {
    const char* name;
    std::optional<PrivacyBlackout> backend;  // none: the host has no privacy screen
    QJsonObject answer;
  };
  const Case cases[] = {
      {"darkened", PrivacyBlackout::applied, {{"type", "privacy_state"}, {"on", true}}},
      {"no backend",
       std::nullopt,
       {{"type", "privacy_state"}, {"on", false}, {"error", "privacy_unsupported"}}},
      {"no gamma",
       PrivacyBlackout::unsupported,
       {{"type", "privacy_state"}, {"on", false}, {"error", "privacy_unsupported"}}},
      {"refused",
       PrivacyBlackout::failed,
       {{"type", "privacy_state"}, {"on", false}, {"error", "privacy_failed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSession();
    std::optional<FakePrivacyScreen> screen;
    if (c.backend) screen.emplace(*c.backend);
    privacyScreen = screen ? &*screen : nullptr;
    initSession(WebrtcRole::agent);
    openChannels();
    xferCh->receiveText(R"({"type":"privacy","on":true})");
    ASSERT_FALSE(xferCh->sentTexts.isEmpty());
    EXPECT_EQ(parse(xferCh->sentTexts.back()), c.answer);
    if (screen) EXPECT_EQ(screen->isDark, c.backend == PrivacyBlackout::applied);
    xferCh->receiveText(R"({"type":"privacy","on":false})");
    EXPECT_EQ(parse(xferCh->sentTexts.back()), (QJsonObject{{"type", "privacy_state"}, {"on", false}}));
    if (screen) {
      EXPECT_FALSE(screen->isDark);
      xferCh->receiveText(R"({"type":"privacy","on":true})");
      const int restores = screen->restores;
      runSync(session->dispose());
      EXPECT_FALSE(screen->isDark);
      EXPECT_EQ(screen->restores, restores + 1);
    }
    session.reset();
  }
  privacyScreen = nullptr;
}

TEST_F(SessionFixture, TheViewerHearsWhetherTheHostWentDark) {
  const std::pair<const char*, QStringList> cases[] = {
      {R"({"type":"privacy_state","on":true})", {"privacy_applied"}},
      {R"({"type":"privacy_state","on":false,"error":"privacy_unsupported"})", {"privacy_unsupported"}},
      {R"({"type":"privacy_state","on":false,"error":"privacy_failed"})", {"privacy_failed"}},
      {R"({"type":"privacy_state","on":false})", {}},
      {R"({"type":"privacy_state","on":false,"error":"something else"})", {}},
  };
  initSession(WebrtcRole::viewer);
  openChannels();
  for (const auto& [message, expected] : cases) {
    controls.clear();
    xferCh->receiveText(message);
    EXPECT_EQ(controls, expected) << message;
  }
  // A host takes no such answer from its viewer.
  resetSession();
  initSession(WebrtcRole::agent);
  openChannels();
  xferCh->receiveText(R"({"type":"privacy_state","on":false,"error":"privacy_failed"})");
  EXPECT_TRUE(controls.isEmpty());
}

// A viewer passes on only the refusals a host sends; a notice it does not know, of a known type
// or of a type it has never heard of, is dropped and the channel goes on working.
TEST_F(SessionFixture, TheViewerPassesOnOnlyTheHostsKnownRefusals) {
  const std::pair<const char*, QStringList> cases[] = {
      {R"({"type":"refused","error":"control_not_allowed"})", {"control_not_allowed"}},
      {R"({"type":"refused","error":"clipboard_not_allowed"})", {"clipboard_not_allowed"}},
      {R"({"type":"refused","error":"platform_input_refused"})", {"platform_input_refused"}},
      {R"({"type":"refused","error":"platform_capture_refused"})", {"platform_capture_refused"}},
      {R"({"type":"refused","error":"privacy_applied"})", {}},
      {R"({"type":"refused","error":7})", {}},
      {R"({"type":"refused"})", {}},
      {R"({"type":"a_notice_from_a_later_version","error":"control_not_allowed"})", {}},
  };
  initSession(WebrtcRole::viewer);
  openChannels();
  for (const auto& [message, expected] : cases) {
    controls.clear();
    xferCh->receiveText(message);
    EXPECT_EQ(controls, expected) << message;
  }
  xferCh->receiveText(R"({"type":"privacy_state","on":true})");
  EXPECT_EQ(controls, QStringList{"privacy_applied"});
  // A host takes no refusal from its viewer.
  resetSession();
  initSession(WebrtcRole::agent);
  openChannels();
  xferCh->receiveText(R"({"type":"refused","error":"control_not_allowed"})");
  EXPECT_TRUE(controls.isEmpty());
}

TEST_F(SessionFixture, ControlOffDiscardsOnlyInput) {
  initSession(WebrtcRole::agent);
  openChannels();
  input.calls.clear();
  xferCh->receiveText(R"({"type":"control","allowed":false})");
  EXPECT_FALSE(session->controlAllowed());
  for (const char* m :
       {R"({"type":"mouse_move","x":0.1,"y":0.1})", R"({"type":"key","keyCode":65,"down":true})",
        R"({"type":"text","text":"x"})", R"({"type":"mouse_button","action":"down"})",
        R"({"type":"mouse_wheel","delta":120})"})
    inputCh->receiveText(m);
  EXPECT_TRUE(input.calls.isEmpty());
  // Everything else still works while control is off.
  xferCh->receiveText(R"({"type":"privacy","on":true})");
  xferCh->receiveText(R"({"type":"list_sources"})");
  xferCh->receiveText(R"({"type":"video_refresh"})");
  xferCh->receiveText(R"({"type":"control","allowed":true})");
  settle();
  EXPECT_EQ(controls, (QStringList{"control_off", "privacy_on", "control_on"}));
  EXPECT_TRUE(session->privacy());
  EXPECT_TRUE(journal.calls.contains("share.replySources"));
  EXPECT_TRUE(journal.calls.contains("health.softRecovery"));
  inputCh->receiveText(R"({"type":"mouse_move","x":0.1,"y":0.2})");
  EXPECT_EQ(input.calls, QStringList{"move 0.1 0.2"});
}

}  // namespace
}  // namespace halvoren::test
