#include "core/async/async_errors.h"
#include "core/async/task_scope.h"
#include "services/session/ice_server_list.h"
#include "services/session/sdp_rewrite.h"
#include "services/session/session_status.h"
#include "session_test_fixture.h"

#include <string>

namespace halvoren::test {
namespace {

using namespace std::chrono_literals;

// ---- ICE server list ------------------------------------------------------------------------

struct IceCase {
  const char* name;
  QVariantList input;
  QStringList stunExtra;          // after the four built-in ones
  QStringList turn;               // empty: no second map
  QVariant username, credential;  // invalid: absent
};

TEST(PreferP2pIceServersTest, Table) {
  const QStringList builtIn = defaultStunUrls();
  // The table below indexes this list, so a wrong size has to stop the test before the cases are
  // built.
  ASSERT_EQ(builtIn.size(), 4);
  // In the tcp case the input order is t over tcp, t over udp, u, then t over udp again. The
  // result is t udp, u udp, t tcp: udp entries keep their order, tcp moves to the end and the
  // repeat is dropped. The credentials stay u1 and c1, from the first map with a TURN url,
  // although the second map has its own.
  const IceCase cases[] = {
      {"empty input", {}, {}, {}, {}, {}},
      {"stun only, list and single forms, trimmed, duplicates and empties dropped",
       {QVariantMap{{"urls", QVariantList{" stun:a.example:3478 ", "", builtIn[0]}}},
        QVariantMap{{"urls", "stun:a.example:3478"}}, QVariantMap{{"urls", "stun:b.example"}},
        QVariantMap{{"username", "nobody"}}},
       {"stun:a.example:3478", "stun:b.example"},
       {},
       {},
       {}},
      {"turn without transport gets udp, with query gets &",
       {QVariantMap{{"urls", QVariantList{"turn:t.example:3478", "turns:t.example:5349?x=1"}},
                    {"username", "1700000000:alice"},
                    {"credential", "secret"}}},
       {},
       {"turn:t.example:3478?transport=udp", "turns:t.example:5349?x=1&transport=udp"},
       "1700000000:alice",
       "secret"},
      {"tcp after all udp, explicit udp kept, repeated url once",
       {QVariantMap{{"urls", QVariantList{"turn:t.example?transport=tcp", "turn:t.example?transport=udp"}},
                    {"username", "u1"},
                    {"credential", "c1"}},
        QVariantMap{{"urls", QVariantList{"turn:u.example", "turn:t.example?transport=udp"}},
                    {"username", "u2"},
                    {"credential", "c2"}}},
       {},
       {"turn:t.example?transport=udp", "turn:u.example?transport=udp", "turn:t.example?transport=tcp"},
       "u1",
       "c1"},
      {"credentials come from the first turn-bearing map, independently; other schemes dropped",
       {QVariantMap{{"urls", "stun:s.example"}, {"username", "stun-user"}},
        QVariantMap{{"urls", "turn:a.example?TRANSPORT=TCP"}, {"credential", "only-cred"}},
        QVariantMap{{"urls", QVariantList{"turn:b.example", "http://x", "TURN:upper"}},
                    {"username", "b-user"}}},
       {"stun:s.example"},
       {"turn:b.example?transport=udp", "turn:a.example?TRANSPORT=TCP"},
       "b-user",
       "only-cred"},
      {"null or empty credentials of an earlier entry leave room for a later entry's real ones",
       {QVariantMap{{"urls", "turn:a.example"},
                    {"username", QVariant::fromValue(nullptr)},
                    {"credential", QVariant::fromValue(nullptr)}},
        QVariantMap{{"urls", "turn:b.example"}, {"username", ""}, {"credential", QVariant()}},
        QVariantMap{{"urls", "turn:c.example"}, {"username", "c-user"}, {"credential", "c-cred"}}},
       {},
       {"turn:a.example?transport=udp", "turn:b.example?transport=udp", "turn:c.example?transport=udp"},
       "c-user",
       "c-cred"},
  };
  for (const IceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QVariantList out = preferP2pIceServers(c.input);
    // One map for STUN, and a second only when there is a TURN url. Stopping here on a wrong size
    // keeps out[1] below within range.
    ASSERT_EQ(out.size(), c.turn.isEmpty() ? 1 : 2);
    EXPECT_EQ(out[0].toMap().value("urls").toStringList(), builtIn + c.stunExtra);
    // The STUN map holds nothing but its urls, so a username given with a stun entry, like
    // "stun-user", must not turn up here.
    EXPECT_EQ(out[0].toMap().size(), 1);
    if (c.turn.isEmpty()) continue;
    const QVariantMap turn = out[1].toMap();
    EXPECT_EQ(turn.value("urls").toStringList(), c.turn);
    EXPECT_EQ(turn.value("username"), c.username);
    EXPECT_EQ(turn.value("credential"), c.credential);
    // For a missing key value() returns an invalid variant, the same as for a key stored with an
    // invalid value, so presence is checked separately.
    EXPECT_EQ(turn.contains("username"), c.username.isValid());
    EXPECT_EQ(turn.contains("credential"), c.credential.isValid());
  }
}

// ---- SDP rewrite ----------------------------------------------------------------------------

TEST(PreferH264SdpTest, Table) {
  // Only the payload order on video lines may change. With 102 and 103 mapped to H.264, "96 97 102
  // 103" becomes "102 103 96 97", while the audio line keeps its own 102 where it was. The codec
  // name matches in either case, as the "h264" mapping shows.
  struct Case {
    const char* name;
    QString in, out;
  } cases[] = {
      {"no H.264 rtpmap: unchanged", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=rtpmap:96 VP8/90000\r\n",
       "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=rtpmap:96 VP8/90000\r\n"},
      {"H.264 payloads first, both groups keep their order, line endings kept",
       "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 102\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103\r\n"
       "a=rtpmap:96 VP8/90000\r\na=rtpmap:102 H264/90000\r\na=rtpmap:103 h264/90000\r\n",
       "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 102\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 103 96 97\r\n"
       "a=rtpmap:96 VP8/90000\r\na=rtpmap:102 H264/90000\r\na=rtpmap:103 h264/90000\r\n"},
      {"video line without payload types untouched, LF-only SDP",
       "m=video 9 UDP/TLS/RTP/SAVPF\na=rtpmap:100 H264/90000\nm=video 0 RTP/AVP 8 100\n",
       "m=video 9 UDP/TLS/RTP/SAVPF\na=rtpmap:100 H264/90000\nm=video 0 RTP/AVP 100 8\n"},
      {"rtpmap must start its line; m=Video is not a video line",
       "x a=rtpmap:97 H264/90000\nm=video 9 P 96 97\n", "x a=rtpmap:97 H264/90000\nm=video 9 P 96 97\n"},
      {"a stray carriage return inside a video line: the line stays as it came",
       "a=rtpmap:8 H264/90000\nm=video 0 P 100\r 8\n", "a=rtpmap:8 H264/90000\nm=video 0 P 100\r 8\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, so a changed line ending or a lost final newline fails the case
    // too.
    EXPECT_EQ(preferH264Sdp(c.in), c.out);
  }
}

// ---- init and offer -------------------------------------------------------------------------

TEST_F(SessionFixture, InitBuildsConfigurationAndBothNegotiatedChannelsThenStartsShareOnAgent) {
  // Uses makeSession and not initSession, because the latter clears the journal after init and the
  // calls made during init are what is checked here.
  makeSession(WebrtcRole::agent,
              QVariantList{QVariantMap{{"urls", "turn:t.example"}, {"username", "u"}, {"credential", "c"}}});
  journal.calls.clear();
  runSync(session->init());
  ASSERT_TRUE(factory.last);
  const rtc::RtcConfiguration& cfg = factory.last->configuration;
  ASSERT_EQ(cfg.iceServers.size(), 2);
  EXPECT_EQ(cfg.iceServers[0].urls, defaultStunUrls());
  // The url went in without a transport and comes out with udp, which shows that the configuration
  // gets the reworked server list and not the caller's raw one.
  EXPECT_EQ(cfg.iceServers[1].urls, QStringList{"turn:t.example?transport=udp"});
  EXPECT_EQ(cfg.iceServers[1].username, "u");
  EXPECT_EQ(cfg.builtInStunUrls, defaultStunUrls());
  EXPECT_EQ(cfg.bundlePolicy, "max-bundle");
  EXPECT_EQ(cfg.rtcpMuxPolicy, "require");
  EXPECT_EQ(cfg.iceTransportPolicy, "all");
  EXPECT_EQ(cfg.sdpSemantics, "unified-plan");
  EXPECT_EQ(cfg.iceCandidatePoolSize, 10);

  const auto& ch = factory.last->createdChannels;
  ASSERT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch[0]->label(), "input");
  // A negotiated channel is not announced to the peer: both ends create it themselves with the
  // same id. Changing an id or the flag on one end alone would leave the two unconnected.
  EXPECT_EQ(ch[0]->init().id, 0);
  EXPECT_TRUE(ch[0]->init().negotiated);
  EXPECT_FALSE(ch[0]->init().ordered);
  // Late input is worth less than fresh input, so a message is given up after 80 ms. WebRTC allows
  // a lifetime or a retransmit limit on a channel, not both, hence the -1 below.
  EXPECT_EQ(ch[0]->init().maxPacketLifeTimeMs, 80);
  EXPECT_EQ(ch[0]->init().maxRetransmits, -1);
  EXPECT_EQ(ch[0]->init().protocol, "sctp");
  EXPECT_EQ(ch[1]->label(), "xfer");
  EXPECT_EQ(ch[1]->init().id, 1);
  EXPECT_TRUE(ch[1]->init().negotiated);
  // Ordered and with no lifetime, unlike the input channel: messages here arrive complete and in
  // sequence.
  EXPECT_TRUE(ch[1]->init().ordered);
  EXPECT_EQ(ch[1]->init().maxPacketLifeTimeMs, -1);
  EXPECT_EQ(ch[1]->init().protocol, "sctp");
  // The codec preference is applied before the capture starts; the list comparison pins that
  // order.
  EXPECT_EQ(journal.calls, (QStringList{"share.codecs", "share.start"}));
  EXPECT_TRUE(session->remoteRenderer().isInitialized());
  EXPECT_TRUE(session->localRenderer().isInitialized());
}

TEST_F(SessionFixture, InitErrorsPropagateAndViewerDoesNotCapture) {
  makeSession(WebrtcRole::viewer);
  factory.failCreate = true;
  EXPECT_THROW(runSync(session->init()), rtc::RtcError);
  // The failed init left no connection to make an offer on, and the caller hears of it through an
  // exception.
  EXPECT_THROW(runSync(session->createAndSendOffer()), std::runtime_error);

  resetSession();
  // resetSession does not touch the factory, so the failure would otherwise carry over into the
  // second half.
  factory.failCreate = false;
  makeSession(WebrtcRole::viewer);
  journal.calls.clear();
  runSync(session->init());
  EXPECT_FALSE(journal.calls.contains("share.start"));
}

TEST_F(SessionFixture, OfferIsRewrittenSetLocallyAndSent) {
  initSession(WebrtcRole::agent);
  // Payload 102 is H.264 and stands behind 96, so the rewrite has something to move.
  pc->offerSdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 102\r\na=rtpmap:102 H264/90000\r\n";
  runSync(session->createAndSendOffer());
  ASSERT_TRUE(pc->lastOfferOptions);
  // The agent sends the picture and takes none back, so its offer asks for no incoming media.
  EXPECT_FALSE(pc->lastOfferOptions->offerToReceiveVideo);
  EXPECT_FALSE(pc->lastOfferOptions->offerToReceiveAudio);
  const QString rewritten = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 96\r\na=rtpmap:102 H264/90000\r\n";
  ASSERT_EQ(pc->localDescriptions.size(), 1);
  // The text set locally and the text sent have to be the same, or the peer would answer an offer
  // this side never applied.
  EXPECT_EQ(pc->localDescriptions[0].sdp, rewritten);
  const auto offers = signal.ofType("session.offer");
  ASSERT_EQ(offers.size(), 1);
  EXPECT_EQ(offers[0].value("sessionId"), "s-1");
  EXPECT_EQ(offers[0].value("sdp").toMap(), (QVariantMap{{"type", "offer"}, {"sdp", rewritten}}));
}

// ---- remote signals -------------------------------------------------------------------------

QVariantMap candidateMsg(const QString& text, QVariant mid = "0", QVariant index = 0) {
  // An invalid QVariant for mid or index keeps the key in the map with no value, the way a null in
  // a received message looks.
  return {{"type", "session.ice_candidate"},
          {"candidate", QVariantMap{{"candidate", text}, {"sdpMid", mid}, {"sdpMLineIndex", index}}}};
}

TEST_F(SessionFixture, ViewerAnswersOfferAndHoldsEarlyCandidatesUntilItIsApplied) {
  initSession(WebrtcRole::viewer);
  pc->answerSdp = "m=video 9 P 96 102\na=rtpmap:102 H264/90000\n";
  // Sent without mid and index, which reach the connection as an empty string and -1 further down.
  signalIn(candidateMsg("candidate:1", QVariant(), QVariant()));
  signalIn(candidateMsg("candidate:2", "0", 0));
  EXPECT_TRUE(pc->addedCandidates.isEmpty());

  signalIn({{"type", "session.offer"}, {"sdp", QVariantMap{{"type", "offer"}, {"sdp", "remote-offer"}}}});
  ASSERT_EQ(pc->remoteDescriptions.size(), 1);
  EXPECT_EQ(pc->remoteDescriptions[0].sdp, "remote-offer");
  // Applying the offer releases the held candidates in the order they came.
  ASSERT_EQ(pc->addedCandidates.size(), 2);
  EXPECT_EQ(pc->addedCandidates[0].candidate, "candidate:1");
  EXPECT_EQ(pc->addedCandidates[0].sdpMid, "");
  EXPECT_EQ(pc->addedCandidates[0].sdpMLineIndex, -1);
  EXPECT_EQ(pc->addedCandidates[1].sdpMLineIndex, 0);
  EXPECT_TRUE(journal.calls.contains("share.codecs"));
  const auto answers = signal.ofType("session.answer");
  ASSERT_EQ(answers.size(), 1);
  EXPECT_EQ(answers[0].value("sdp").toMap().value("sdp"), "m=video 9 P 102 96\na=rtpmap:102 H264/90000\n");
  EXPECT_EQ(answers[0].value("sdp").toMap().value("type"), "answer");

  // With a remote description in place a candidate goes straight to the connection.
  signalIn(candidateMsg("candidate:3"));
  ASSERT_EQ(pc->addedCandidates.size(), 3);
  EXPECT_EQ(pc->addedCandidates[2].candidate, "candidate:3");
  pc->failAddCandidate = true;
  // One candidate that the connection refuses must not fail the handling of the signal, since
  // others may still work.
  EXPECT_NO_THROW(signalIn(candidateMsg("candidate:4")));
}

TEST_F(SessionFixture, AgentHoldsCandidatesUntilAnswerAndDropsAnswerWhenStable) {
  initSession(WebrtcRole::agent);
  // An answer with no offer out (stable) is dropped without a word.
  signalIn({{"type", "session.answer"}, {"sdp", QVariantMap{{"type", "answer"}, {"sdp", "early"}}}});
  EXPECT_TRUE(pc->remoteDescriptions.isEmpty());
  EXPECT_TRUE(statuses.isEmpty());

  runSync(session->createAndSendOffer());
  // Our own offer is only the local description, so the candidate still has to wait for the remote
  // one.
  signalIn(candidateMsg("candidate:a"));
  EXPECT_TRUE(pc->addedCandidates.isEmpty());
  signalIn({{"type", "session.answer"}, {"sdp", QVariantMap{{"type", "answer"}, {"sdp", "the-answer"}}}});
  ASSERT_EQ(pc->remoteDescriptions.size(), 1);
  // The answer releases "candidate:a"; the next candidate is then added at once, which makes two.
  ASSERT_EQ(pc->addedCandidates.size(), 1);
  signalIn(candidateMsg("candidate:b"));
  EXPECT_EQ(pc->addedCandidates.size(), 2);
}

TEST_F(SessionFixture, RefusedDescriptionsPublishAndLeaveSessionUsable) {
  initSession(WebrtcRole::viewer);
  pc->failRemoteDescription = QStringLiteral("bad sdp");
  signalIn({{"type", "session.offer"}, {"sdp", QVariantMap{{"type", "offer"}, {"sdp", "x"}}}});
  // The reason given by the connection follows the colon, and no exception reaches the caller.
  EXPECT_EQ(statuses, QStringList{"signal_offer_ignored:bad sdp"});
  EXPECT_TRUE(signal.ofType("session.answer").isEmpty());
  // Candidates still wait: no description was applied.
  signalIn(candidateMsg("candidate:1"));
  EXPECT_TRUE(pc->addedCandidates.isEmpty());

  pc->failRemoteDescription.reset();
  signalIn({{"type", "session.offer"}, {"sdp", QVariantMap{{"type", "offer"}, {"sdp", "y"}}}});
  EXPECT_EQ(signal.ofType("session.answer").size(), 1);
  // The candidate that arrived after the refused offer was kept, and the accepted offer now
  // releases it.
  EXPECT_EQ(pc->addedCandidates.size(), 1);

  // An offer while our own offer is out is dropped silently; a non-map sdp is an error.
  pc->setSignalingState("have-local-offer");
  signalIn({{"type", "session.offer"}, {"sdp", QVariantMap{{"type", "offer"}, {"sdp", "z"}}}});
  // Still only offer "y": "z" never reached the connection.
  EXPECT_EQ(pc->remoteDescriptions.size(), 1);
  EXPECT_THROW(signalIn({{"type", "session.offer"}, {"sdp", "text"}}), std::exception);
  // The fake still has a local offer out, so this answer is not dropped as in the stable state. It
  // gets as far as the connection, which refuses it.
  pc->failRemoteDescription = QStringLiteral("nope");
  signalIn({{"type", "session.answer"}, {"sdp", QVariantMap{{"type", "answer"}, {"sdp", "a"}}}});
  EXPECT_EQ(statuses.last(), "signal_answer_ignored:nope");
  // An unknown type is passed over; an exception here would fail the test.
  signalIn({{"type", "session.bogus"}});
}

TEST_F(SessionFixture, LocalCandidatesAreSentUnlessEmpty) {
  initSession(WebrtcRole::viewer);
  // Gathered before there is anything to answer: held, not lost.
  pc->emitLocalCandidate({"", "0", 0});
  pc->emitLocalCandidate({"candidate:9 1 udp 1 10.0.0.1 5000 typ host", "", -1});
  EXPECT_TRUE(signal.ofType("session.ice_candidate").isEmpty());
  signalIn({{"type", "session.offer"}, {"sdp", QVariantMap{{"type", "offer"}, {"sdp", "x"}}}});
  pc->emitLocalCandidate({"candidate:10", "0", 0});
  pc->emitLocalCandidate({"", "0", 0});
  const auto sent = signal.ofType("session.ice_candidate");
  ASSERT_EQ(sent.size(), 2);
  const QVariantMap first = sent[0].value("candidate").toMap();
  EXPECT_EQ(first.value("candidate"), "candidate:9 1 udp 1 10.0.0.1 5000 typ host");
  EXPECT_TRUE(first.contains("sdpMid"));
  EXPECT_TRUE(first.value("sdpMid").isNull());
  EXPECT_TRUE(first.value("sdpMLineIndex").isNull());
  EXPECT_EQ(sent[1].value("candidate").toMap().value("sdpMLineIndex"), 0);
  EXPECT_EQ(sent[1].value("sessionId"), "s-1");
}

// Candidates the stack gathers while our description is being applied must reach the peer
// after that description: a peer with no remote description refuses them.
TEST_F(SessionFixture, LocalCandidatesGatheredBeforeOurDescriptionFollowIt) {
  const auto order = [this] {
    QStringList out;
    for (const QVariantMap& m : signal.sent) {
      const QString type = m.value("type").toString();
      out << (type == "session.ice_candidate" ? m.value("candidate").toMap().value("candidate").toString()
                                              : type);
    }
    return out.join('|').toStdString();
  };
  struct Case {
    const char* name;
    WebrtcRole role;
    std::string description;
  } cases[] = {{"host offers", WebrtcRole::agent, "session.offer"},
               {"viewer answers", WebrtcRole::viewer, "session.answer"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSession();
    initSession(c.role);
    signal.sent.clear();
    pc->gatherOnLocalDescription = {{"candidate:1", "0", 0}, {"", "0", 0}, {"candidate:2", "0", 0}};
    if (c.role == WebrtcRole::agent)
      runSync(session->createAndSendOffer());
    else
      signalIn({{"type", "session.offer"}, {"sdp", QVariantMap{{"type", "offer"}, {"sdp", "x"}}}});
    pc->emitLocalCandidate({"candidate:3", "0", 0});
    EXPECT_EQ(order(), c.description + "|candidate:1|candidate:2|candidate:3");
  }

  // A later offer keeps the transport its peer already knows: candidates are not held again.
  resetSession();
  initSession(WebrtcRole::agent);
  signal.sent.clear();
  runSync(session->createAndSendOffer());
  signalIn({{"type", "session.answer"}, {"sdp", QVariantMap{{"type", "answer"}, {"sdp", "a"}}}});
  pc->gatherOnLocalDescription = {{"candidate:4", "0", 0}};
  runSync(session->createAndSendOffer());
  EXPECT_EQ(order(), "session.offer|candidate:4|session.offer");
}

// ---- ICE states -----------------------------------------------------------------------------

TEST_F(SessionFixture, EachReconnectionRepeatsConnectedStepsOnViewer) {
  initSession(WebrtcRole::viewer);
  // "connected" occurs twice with a disconnect between, so its steps run twice. "completed"
  // directly after "connected" adds no third run.
  for (const char* s : {"checking", "connected", "completed", "disconnected", "connected"})
    pc->emitIceState(s);
  settle();
  EXPECT_EQ(statuses, (QStringList{"ice:checking", "ice:connected", "ice:completed", "ice:disconnected",
                                   "ice:connected"}));
  const auto connected = signal.ofType("session.connected");
  ASSERT_EQ(connected.size(), 2);
  EXPECT_EQ(connected[0].value("mode"), "p2p");
  EXPECT_EQ(session->mode(), "p2p");
  EXPECT_EQ(journal.calls.count("clipboard.startPoll"), 2);
  EXPECT_EQ(journal.calls.count("health.startWatch"), 2);
  // Setting the sender's encoding belongs to the agent, which has a picture to send.
  EXPECT_FALSE(journal.calls.contains("share.encoding:low"));
}

TEST_F(SessionFixture, OneFailReportPerFailure) {
  initSession(WebrtcRole::viewer);
  struct Step {
    const char* state;
    int failsSoFar;
  } steps[] = {{"failed", 1},    {"failed", 1}, {"disconnected", 1}, {"failed", 1},
               {"connected", 1}, {"failed", 2}, {"closed", 2}};
  for (const Step& s : steps) {
    pc->emitIceState(s.state);
    settle();
    EXPECT_EQ(signal.ofType("session.fail").size(), s.failsSoFar) << s.state;
  }
  EXPECT_EQ(signal.ofType("session.fail")[0].value("error"), "ice_failed");
}

TEST_F(SessionFixture, AgentMediaPathReadyFollowsTheDetectedMode) {
  struct Case {
    const char* mode;
    const char* quality;
    QStringList expected;
  } cases[] = {
      {"p2p", "mid", {"health.detectMode", "share.encoding:mid", "health.startWatch"}},
      {"relay", "low", {"health.detectMode", "share.encoding:relay", "health.startWatch"}},
      {"relay",
       "mid",
       {"health.detectMode", "share.encoding:relay", "share.restart:relay:-", "health.startWatch"}},
  };
  // On a relay the sender is limited to the relay preset whatever the base quality. The capture
  // itself is restarted only from mid, while a base of low leaves it running.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + "/" + c.quality);
    session.reset();
    journal = {};
    journal.detectedMode = c.mode;
    makeSession(WebrtcRole::agent, {}, {presetForId(c.quality), std::nullopt});
    runSync(session->init());
    journal.calls.clear();
    factory.last->emitIceState("connected");
    settle();
    // Dropped from the list so that the comparison does not depend on where the clipboard poll
    // starts among these steps.
    journal.calls.removeAll("clipboard.startPoll");
    EXPECT_EQ(journal.calls, c.expected);
    // Signals are not cleared between the cases, so the newest report is the one of this case.
    EXPECT_EQ(signal.ofType("session.connected").last().value("mode"), c.mode);
    // The relay preset applies to what is sent now; the chosen base quality stays, mid in the last
    // case.
    EXPECT_EQ(session->baseQuality().id, c.quality);
  }
}

// ---- resume and visibility ------------------------------------------------------------------

TEST_F(SessionFixture, AppResumedRestartsCaptureOnAgentOnly) {
  initSession(WebrtcRole::agent);
  runSync(session->onAppResumed());
  // The session was made with default options, so the restart uses quality low, and the dash says
  // that no source was named.
  EXPECT_EQ(journal.calls, (QStringList{"health.resetCounters", "share.restart:low:-"}));
  EXPECT_EQ(statuses, QStringList{"video_recover"});

  journal.restartThrows = true;
  runSync(session->onAppResumed());
  // The list still holds the entry of the first resume. The failed one adds "video_recover" and
  // then "video_recover_failed", and the exception stays inside the session.
  EXPECT_EQ(statuses, (QStringList{"video_recover", "video_recover", "video_recover_failed"}));

  journal.calls.clear();
  // With no capture there is nothing to recover, so not even the counters are reset.
  journal.hasCapture = false;
  runSync(session->onAppResumed());
  EXPECT_TRUE(journal.calls.isEmpty());
}

TEST_F(SessionFixture, ViewerVisibilityGoesOnTransferPathFromViewerOnly) {
  initSession(WebrtcRole::viewer);
  openChannels();
  session->setViewerVisibility(false);
  ASSERT_EQ(xferCh->sentTexts.size(), 1);
  EXPECT_EQ(parse(xferCh->sentTexts[0]), (QJsonObject{{"type", "viewer_visibility"}, {"visible", false}}));
  // Resuming a viewer calls no companion, as it has no capture to restart.
  runSync(session->onAppResumed());
  EXPECT_TRUE(journal.calls.isEmpty());

  resetSession();
  initSession(WebrtcRole::agent);
  openChannels();
  session->setViewerVisibility(true);
  // The same call on an agent sends nothing on either channel, even though both are open.
  EXPECT_TRUE(xferCh->sentTexts.isEmpty());
  EXPECT_TRUE(inputCh->sentTexts.isEmpty());
}

// ---- dispose --------------------------------------------------------------------------------

TEST_F(SessionFixture, DisposeRunsTeardownInOrderOnceAndPublishesNothingAfter) {
  initSession(WebrtcRole::agent);
  openChannels();
  inputCh->throwOnClose = true;  // errors of closing a channel are ignored
  input.calls.clear();
  runSync(session->dispose());
  EXPECT_EQ(input.calls, QStringList{"clear-binding"});
  EXPECT_EQ(journal.calls,
            (QStringList{"clipboard.cancelPoll", "health.cancelWatch", "file.failPending:disposed",
                         "file.cleanUp", "share.completeSourceRequests", "share.disposeCapture"}));
  EXPECT_EQ(inputCh->closeCalls, 1);
  EXPECT_EQ(xferCh->closeCalls, 1);
  EXPECT_TRUE(pc->closed);
  EXPECT_EQ(session->inputChannel(), nullptr);
  EXPECT_EQ(session->transferChannel(), nullptr);
  EXPECT_TRUE(session->isDisposed());

  journal.calls.clear();
  runSync(session->dispose());
  EXPECT_TRUE(journal.calls.isEmpty());
  EXPECT_EQ(xferCh->closeCalls, 1);

  // Late callbacks and companions publishing after dispose reach nobody.
  pc->emitIceState("failed");
  xferCh->receiveText(R"({"type":"control","allowed":false})");
  journal.context->publishStatus({status_code::videoStalled, {}});
  FileXferEvent failed;
  failed.kind = FileXferKind::failed;
  journal.context->publishFileEvent(failed);
  journal.context->publishStats({});
  journal.context->publishSourceSwitch({});
  session->sendInput({{"type", "mouse_move"}});
  EXPECT_TRUE(statuses.isEmpty());
  EXPECT_TRUE(controls.isEmpty());
  EXPECT_TRUE(fileKinds.isEmpty());
  EXPECT_EQ(statsCount, 0);
  EXPECT_EQ(switchCount, 0);
  EXPECT_TRUE(signal.ofType("session.fail").isEmpty());
}

TEST_F(SessionFixture, ViewerDisposeLeavesInjectorAlone) {
  initSession(WebrtcRole::viewer);
  runSync(session->dispose());
  // A viewer is given no host input, so there is no binding to clear.
  EXPECT_TRUE(input.calls.isEmpty());
  EXPECT_TRUE(pc->closed);
}

TEST_F(SessionFixture, DestroyedMidOperationTheCallerGetsObjectDestroyedAndNothingRunsLater) {
  struct Case {
    const char* name;
    WebrtcRole role;
    // False where the operation is init itself, which has to run while the gate is shut.
    bool initFirst;
    // The lambdas capture nothing and hand back the session's own task, so nothing of theirs has
    // to outlive the call.
    Task<> (*operation)(WebrtcSession&);
  } cases[] = {
      {"init waiting for the capture", WebrtcRole::agent, false, [](WebrtcSession& s) { return s.init(); }},
      {"resume waiting for the capture restart", WebrtcRole::agent, true,
       [](WebrtcSession& s) { return s.onAppResumed(); }},
      {"dispose waiting for incoming files", WebrtcRole::viewer, true,
       [](WebrtcSession& s) { return s.dispose(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSession();
    if (c.initFirst)
      initSession(c.role);
    else
      makeSession(c.role);
    // Set only after initSession, which for an agent would otherwise wait at the gate for ever.
    journal.hold = true;
    TaskScope callers;
    JoinHandle<void> caller = callers.spawn(c.operation(*session), "[test] operation");
    settle();
    // Proves that the operation is waiting at the gate, so that the session is really destroyed in
    // the middle of it.
    ASSERT_FALSE(caller.finished());

    session.reset();
    settle();
    ASSERT_TRUE(caller.finished());
    // The waiting caller is woken with an error and not left hanging on an object that no longer
    // exists.
    EXPECT_THROW(runSync(std::move(caller).join()), ObjectDestroyedError);
    // What the operation waited for still happens; it resumes nothing of the freed session.
    journal.gate.complete();
    settle();
    // Gives timers left behind by the freed session the chance to fire; the case passes if nothing
    // goes wrong.
    clock.advance(10s);
  }
}

// ---- heartbeat ------------------------------------------------------------------------------

TEST_F(SessionFixture, HeartbeatStartsWithConnectionAndSilenceCountsAsIceFailure) {
  initSession(WebrtcRole::viewer);
  openChannels();
  // Ten seconds without a connection cause neither a beat nor a silence failure.
  clock.advance(10s);
  EXPECT_TRUE(inputCh->sentTexts.isEmpty()) << "no beats before the connection is up";
  EXPECT_TRUE(statuses.isEmpty());

  pc->emitIceState("connected");
  settle();
  // Drops "ice:connected", so that the later checks see only what the heartbeat publishes.
  statuses.clear();
  clock.advance(1s);
  ASSERT_EQ(inputCh->sentTexts.size(), 1);
  EXPECT_EQ(parse(inputCh->sentTexts[0]), (QJsonObject{{"type", "heartbeat"}}));
  // Beats go out on the input channel alone.
  EXPECT_TRUE(xferCh->sentTexts.isEmpty());

  // Any message from the peer keeps it alive, on either channel.
  clock.advance(3s);
  inputCh->receiveText(R"({"type":"heartbeat"})");
  clock.advance(4s);
  // Counted from the connection, the beat came at 4 s and this message comes at 8 s. At 12 s the
  // silence is 4 s and still allowed; at 13 s it reaches 5 s and the link counts as failed.
  xferCh->receiveBinary("HV\x01\x01");
  clock.advance(4s);
  EXPECT_TRUE(statuses.isEmpty());
  EXPECT_TRUE(signal.ofType("session.fail").isEmpty());

  clock.advance(1s);
  EXPECT_EQ(statuses, QStringList{"ice:failed"});
  EXPECT_EQ(signal.ofType("session.fail").size(), 1);
  clock.advance(10s);
  EXPECT_EQ(statuses, QStringList{"ice:failed"}) << "reported once per silence";

  // The peer comes back and the connection is up again: a later silence is a new failure.
  pc->emitIceState("connected");
  settle();
  // No new beat arrives after the reconnection, yet five seconds of silence are enough: the
  // session still knows that this peer beats.
  clock.advance(5s);
  EXPECT_EQ(signal.ofType("session.fail").size(), 2);
}

TEST_F(SessionFixture, PeerIsHeldToTheSilenceLimitOnlyAfterItsFirstHeartbeat) {
  struct Case {
    const char* name;
    WebrtcRole role;
    int beatAtS;          // 0: the peer never beats
    int otherMessageAtS;  // 0: nothing else either
    int failsAtS;         // 0: the session stays up for the whole run
  } cases[] = {
      {"host, viewer without heartbeat and idle", WebrtcRole::agent, 0, 0, 0},
      {"viewer, host without heartbeat", WebrtcRole::viewer, 0, 4, 0},
      {"host, viewer beats once then goes quiet", WebrtcRole::agent, 2, 0, 7},
      {"viewer, silence counts from the host's last message", WebrtcRole::viewer, 2, 4, 9},
  };
  // The limit runs five seconds from the last message, but only once a beat was seen. A single
  // beat at 2 fails at 7; a beat at 2 with another message at 4 fails at 9. The host that sends
  // only a message at 4 never fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetSession();
    initSession(c.role);
    openChannels();
    pc->emitIceState("connected");
    settle();
    statuses.clear();
    int failedAtS = 0;
    for (int s = 1; s <= 20; ++s) {
      clock.advance(1s);
      // Delivered after the clock has moved, so the message counts as received at second s.
      if (s == c.beatAtS) inputCh->receiveText(R"({"type":"heartbeat"})");
      if (s == c.otherMessageAtS) xferCh->receiveText(R"({"type":"clipboard","text":"x"})");
      // Keeps the first second at which the failure shows; later rounds leave it alone.
      if (!failedAtS && statuses.contains("ice:failed")) failedAtS = s;
    }
    EXPECT_EQ(failedAtS, c.failsAtS);
    EXPECT_EQ(session->peerSendsHeartbeat(), c.beatAtS != 0);
    EXPECT_EQ(signal.ofType("session.fail").size(), c.failsAtS ? 1 : 0);
    // One beat for each of the twenty seconds, so sending goes on after a failure as well.
    EXPECT_GE(inputCh->sentTexts.count(R"({"type":"heartbeat"})"), 20) << "we beat either way";
  }
}

TEST_F(SessionFixture, AFileOnItsWayStretchesTheSilenceLimit) {
  // A slow, lossy link with a file in the association: the peer's messages wait behind it.
  initSession(WebrtcRole::agent);
  openChannels();
  pc->emitIceState("connected");
  settle();
  inputCh->receiveText(R"({"type":"heartbeat"})");
  journal.fileBusy = true;
  statuses.clear();
  for (int s = 1; s <= 44; ++s) clock.advance(1s);
  EXPECT_TRUE(statuses.isEmpty());
  clock.advance(1s);
  EXPECT_EQ(statuses, QStringList{"ice:failed"}) << "the transfer's peer is still held to a limit";

  // Once the file is through, the short limit is back.
  pc->emitIceState("connected");
  settle();
  inputCh->receiveText(R"({"type":"heartbeat"})");
  journal.fileBusy = false;
  statuses.clear();
  clock.advance(5s);
  EXPECT_EQ(statuses, QStringList{"ice:failed"});
}

// ---- status events --------------------------------------------------------------------------

TEST(SessionStatusTest, TextKeepsTheWireFormAndFailureIsReadFromTheIceState) {
  struct Case {
    SessionStatus status;
    const char* text;
    bool endsSession;
  } cases[] = {
      {SessionStatus::iceState("connected"), "ice:connected", false},
      {SessionStatus::iceState("disconnected"), "ice:disconnected", false},
      {SessionStatus::iceState("failed"), "ice:failed", true},
      {SessionStatus::iceState("CLOSED"), "ice:CLOSED", true},
      {{status_code::signalOfferIgnored, "bad sdp"}, "signal_offer_ignored:bad sdp", false},
      {{status_code::signalAnswerIgnored, ""}, "signal_answer_ignored:", false},
      {{status_code::qualityAdapt, "mid"}, "quality_adapt:mid", false},
      {{status_code::screenSharing, {}}, "screen_sharing", false},
      {{status_code::videoRecoverFailed, {}}, "video_recover_failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.status.text(), c.text);
    EXPECT_EQ(c.status.endsSession(), c.endsSession);
  }
}

}  // namespace
}  // namespace halvoren::test
