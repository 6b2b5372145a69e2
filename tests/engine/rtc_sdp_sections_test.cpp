#include "rtc/sdp_sections.h"

#include <gtest/gtest.h>

namespace halvoren::rtc {
namespace {

struct Section {
  QString media, mid, streamId;
  QStringList fields;
};

struct SdpCase {
  const char* name;
  QString sdp;
  QList<Section> sections;
  QStringList rtpMaps;  // "payload encoding"
};

TEST(SdpTextTest, SplitsSectionsAndKeepsTheTextByteForByte) {
  const SdpCase cases[] = {
      {"session lines before the first section belong to none; CRLF kept",
       "v=0\r\na=msid-semantic: WMS s\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=mid:video0\r\n"
       "a=rtpmap:96 H264/90000\r\na=msid:stream-a track-1\r\na=msid:stream-b track-2\r\n"
       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n",
       {{"video", "video0", "stream-a", {"video", "9", "UDP/TLS/RTP/SAVPF", "96", "97"}},
        {"application", "1", "", {"application", "9", "UDP/DTLS/SCTP", "webrtc-datachannel"}}},
       {"96 H264"}},
      {"LF only, attribute case and spacing of rtpmap tolerated, broken rtpmap skipped",
       "m=video 0 RTP/AVP 8 100\nA=RTPMAP:100\tH264/90000\na=rtpmap:x H264/90000\na=rtpmap:101 VP8\n"
       "a=rtpmap:102 vp8/90000\n",
       {{"video", "", "", {"video", "0", "RTP/AVP", "8", "100"}}},
       {"100 H264", "102 vp8"}},
      {"empty text", "", {}, {}},
  };
  for (const SdpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SdpText sdp = SdpText::parse(c.sdp);
    EXPECT_EQ(sdp.join(), c.sdp);
    ASSERT_EQ(sdp.sections.size(), c.sections.size());
    for (qsizetype i = 0; i < c.sections.size(); ++i) {
      EXPECT_EQ(sdp.sections[i].media, c.sections[i].media);
      EXPECT_EQ(sdp.sections[i].mid, c.sections[i].mid);
      EXPECT_EQ(sdp.sections[i].streamId, c.sections[i].streamId);
      EXPECT_EQ(sdp.sections[i].fields, c.sections[i].fields);
      EXPECT_TRUE(
          SdpText::body(sdp.lines[sdp.sections[i].mLineIndex]).startsWith("m=" + c.sections[i].media));
    }
    QStringList maps;
    for (const SdpRtpMap& m : sdp.rtpMaps) maps << m.payloadType + ' ' + m.encodingName;
    EXPECT_EQ(maps, c.rtpMaps);
  }
}

TEST(SdpTextTest, FindsSectionsByMid) {
  const SdpText sdp =
      SdpText::parse("v=0\r\nm=video 9 P 96\r\na=mid:0\r\nm=application 9 P x\r\na=mid:data\r\n");
  EXPECT_EQ(sdp.sectionForMid("0"), 0);
  EXPECT_EQ(sdp.sectionForMid("data"), 1);
  EXPECT_EQ(sdp.sectionForMid("missing"), -1);
  EXPECT_EQ(sdp.sectionForMid(""), -1);
}

}  // namespace
}  // namespace halvoren::rtc
