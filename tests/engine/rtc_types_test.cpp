#include "rtc/rtc_types.h"
#include "rtc/gst/gst_ice_servers.h"
#include "support/synthetic_frame_source.h"

#include <gtest/gtest.h>

namespace halvoren::rtc {
namespace {

TEST(RtcConfigurationTest, FromMapReadsStandardKeysAndBothUrlForms) {
  const QVariantMap map{
      {"iceServers", QVariantList{QVariantMap{{"urls", " stun:a.example:3478 "}},
                                  QVariantMap{{"urls", QVariantList{"turn:t.example?transport=udp", "",
                                                                    "turn:t.example?transport=tcp"}},
                                              {"username", "u"},
                                              {"credential", "c"}}}},
      {"iceTransportPolicy", "relay"},
      {"bundlePolicy", "max-bundle"},
      {"rtcpMuxPolicy", "require"},
      {"iceCandidatePoolSize", 10},
      {"sdpSemantics", "unified-plan"},
      {"builtInStunUrls", QStringList{"stun:pub.example:19302"}}};
  const RtcConfiguration c = RtcConfiguration::fromMap(map);
  ASSERT_EQ(c.iceServers.size(), 2);
  EXPECT_EQ(c.iceServers[0].urls, QStringList{"stun:a.example:3478"});
  EXPECT_EQ(c.iceServers[1].urls,
            (QStringList{"turn:t.example?transport=udp", "turn:t.example?transport=tcp"}));
  EXPECT_EQ(c.iceServers[1].username, "u");
  EXPECT_EQ(c.iceTransportPolicy, "relay");
  EXPECT_EQ(c.iceCandidatePoolSize, 10);
  EXPECT_EQ(c.builtInStunUrls, QStringList{"stun:pub.example:19302"});
}

struct IceCase {
  const char* name;
  QList<RtcIceServer> servers;
  QString stun;
  QStringList turn;
  QStringList builtInStun = {};
};

TEST(GstIceServersTest, ConvertsToWebrtcbinForms) {
  const IceCase cases[] = {
      {"first stun only",
       {{{"stun:s1.example:19302", "stun:s2.example"}, {}, {}}},
       "stun://s1.example:19302",
       {}},
      {"default stun port", {{{"stun:s2.example"}, {}, {}}}, "stun://s2.example:3478", {}},
      {"turn credentials escaped",
       {{{"turn:t.example:3478?transport=udp"}, "1700000000:alice", "p@ss/w:rd"}},
       "",
       {"turn://1700000000%3Aalice:p%40ss%2Fw%3Ard@t.example:3478?transport=udp"}},
      {"turn tcp and turns default port",
       {{{"turn:t.example?transport=tcp", "turns:t.example"}, "u", "c"}},
       "",
       {"turn://u:c@t.example:3478?transport=tcp", "turns://u:c@t.example:5349"}},
      {"turn without credentials skipped", {{{"turn:t.example?transport=udp"}, {}, {}}}, "", {}},
      {"ipv6 literal", {{{"stun:[2001:db8::1]"}, {}, {}}}, "stun://[2001:db8::1]:3478", {}},
      {"other schemes and junk dropped", {{{"http://x", "stun:", "turn:u@h"}, "u", "c"}}, "", {}},
      {"duplicates once",
       {{{"turn:t.example?transport=udp", "turn:t.example?transport=udp"}, "u", "c"}},
       "",
       {"turn://u:c@t.example:3478?transport=udp"}},
      {"the server's stun before the built-in ones listed ahead of it",
       {{{"stun:pub1.example:19302", "stun:pub2.example:3478", "stuns:tls.example", "stun:cloud.example:3478",
          "stun:cloud2.example"},
         {},
         {}}},
       "stun://cloud.example:3478",
       {},
       {"stun:pub1.example:19302", "stun:pub2.example:3478"}},
      {"only built-in stun: the first of them",
       {{{"stun:pub1.example:19302", "stun:pub2.example:3478"}, {}, {}}},
       "stun://pub1.example:19302",
       {},
       {"stun:pub1.example:19302", "stun:pub2.example:3478"}},
      {"server stun in a later entry still wins",
       {{{" stun:pub1.example:19302 "}, {}, {}}, {{"stun:cloud.example"}, {}, {}}},
       "stun://cloud.example:3478",
       {},
       {"stun:pub1.example:19302"}},
  };
  for (const IceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GstIceServers g = toGstIceServers(c.servers, c.builtInStun);
    EXPECT_EQ(g.stunServer, c.stun);
    EXPECT_EQ(g.turnServers, c.turn);
  }
}

TEST(RtcStatsReportTest, FindsByTypeIdAndSelectedPair) {
  RtcStatsReport r;
  r.stats << QVariantMap{{"id", "p1"}, {"type", "candidate-pair"}, {"selected", false}}
          << QVariantMap{{"id", "p2"}, {"type", "candidate-pair"}, {"selected", true}}
          << QVariantMap{{"id", "o"}, {"type", "outbound-rtp"}};
  EXPECT_EQ(r.ofType("candidate-pair").size(), 2);
  EXPECT_EQ(r.byId("o")->value("type").toString(), "outbound-rtp");
  EXPECT_FALSE(r.byId("x").has_value());
  EXPECT_EQ(r.selectedCandidatePair()->value("id").toString(), "p2");
}

TEST(SyntheticFrameSourceTest, StampSurvivesRoundTripAndHalfScale) {
  for (quint32 seq : {0u, 1u, 0x5a5a5au, 0xffffffu}) {
    VideoFrame f;
    f.width = 1280;
    f.height = 720;
    f.stride = f.width * 4;
    f.data = QByteArray(f.stride * f.height, char(0x80));
    SyntheticFrameSource::writeStamp(f, seq);
    EXPECT_EQ(SyntheticFrameSource::readStamp(f), seq);
    // Nearest-neighbour half size keeps the strip readable.
    VideoFrame h;
    h.width = 640;
    h.height = 360;
    h.stride = h.width * 4;
    h.data.resize(h.stride * h.height);
    for (int y = 0; y < h.height; ++y)
      for (int x = 0; x < h.width; ++x)
        std::memcpy(h.data.data() + y * h.stride + x * 4, f.row(y * 2) + x * 8, 4);
    EXPECT_EQ(SyntheticFrameSource::readStamp(h), seq);
  }
  VideoFrame grey;
  grey.width = 320;
  grey.height = 200;
  grey.stride = 1280;
  grey.data = QByteArray(grey.stride * grey.height, char(0x80));
  EXPECT_FALSE(SyntheticFrameSource::readStamp(grey).has_value());
}

}  // namespace
}  // namespace halvoren::rtc
