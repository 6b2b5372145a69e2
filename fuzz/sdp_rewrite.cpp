// A session description as the peer sends it: split into sections and rewritten to put H.264
// first, which must change nothing but the order of payload types on video lines.
#include "services/session/sdp_rewrite.h"
#include "rtc/sdp_sections.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvoren;
  const QString sdp = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const rtc::SdpText text = rtc::SdpText::parse(sdp);
  if (text.join() != sdp) std::abort();  // the split gives back the text byte for byte
  for (const rtc::SdpMediaSection& section : text.sections) {
    (void)text.sectionForMid(section.mid);
    if (section.mLineIndex < 0 || section.mLineIndex >= text.lines.size()) std::abort();
  }
  const QString rewritten = preferH264Sdp(sdp);
  const rtc::SdpText after = rtc::SdpText::parse(rewritten);
  if (after.lines.size() != text.lines.size()) std::abort();
  for (qsizetype i = 0; i < text.lines.size(); ++i) {
    if (after.lines[i] == text.lines[i]) continue;
    // Only a video media line may change, and only in the order of its words.
    if (!text.lines[i].startsWith(QLatin1String("m=video "))) std::abort();
    if (after.lines[i].endsWith(QLatin1Char('\r')) != text.lines[i].endsWith(QLatin1Char('\r'))) std::abort();
    QStringList a = rtc::SdpText::body(after.lines[i]).split(QLatin1Char(' '));
    QStringList b = rtc::SdpText::body(text.lines[i]).split(QLatin1Char(' '));
    a.sort();
    b.sort();
    if (a != b) std::abort();
  }
  return 0;
}
