/*
 * Splits an SDP text into lines and indexes the media sections and rtpmap attributes found on the
 * way. parse keeps the raw lines untouched and reads attributes from copies without the "\r".
 * mLineIndex ties a section back to its place in lines, so it goes stale when lines are inserted
 * or removed above it.
 */
#include "rtc/sdp_sections.h"

namespace halvoren::rtc {

namespace {

// "a=rtpmap:96 H264/90000": payload digits, white space, encoding name up to "/". The
// attribute name is matched without regard to case, as peers differ in what they write.
bool parseRtpMap(const QString& line, SdpRtpMap& out) {
  static const QLatin1String prefix("a=rtpmap:");
  if (!line.startsWith(prefix, Qt::CaseInsensitive)) return false;
  // For "a=rtpmap:96 H264/90000" the prefix is 9 characters, the digits sit at 9 and 10 and the
  // name at 12 to 15, giving "96" and "H264". out is written only after the checks below have
  // passed.
  qsizetype i = prefix.size();
  const qsizetype digitsStart = i;
  while (i < line.size() && line[i].isDigit()) ++i;
  if (i == digitsStart) return false;
  const QString payload = line.mid(digitsStart, i - digitsStart);
  const qsizetype spaceStart = i;
  while (i < line.size() && line[i].isSpace()) ++i;
  if (i == spaceStart) return false;
  const qsizetype slash = line.indexOf(QLatin1Char('/'), i);
  if (slash < 0) return false;
  out.payloadType = payload;
  out.encodingName = line.mid(i, slash - i);
  return true;
}

}  // namespace

SdpText SdpText::parse(const QString& sdp) {
  SdpText out;
  out.lines = sdp.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < out.lines.size(); ++i) {
    const QString line = body(out.lines[i]);
    SdpRtpMap map;
    if (line.startsWith(QLatin1String("m="))) {
      SdpMediaSection section;
      section.mLineIndex = int(i);
      section.fields = line.mid(2).split(QLatin1Char(' '));
      section.media = section.fields.value(0);
      out.sections << section;
    } else if (parseRtpMap(line, map)) {
      out.rtpMaps << map;
    } else if (out.sections.isEmpty()) {
      // Before the first "m=" line there is no section to hold a mid or msid, and sections.back()
      // would be invalid.
      continue;
    } else if (line.startsWith(QLatin1String("a=mid:"))) {
      out.sections.back().mid = line.mid(6).trimmed();
    } else if (line.startsWith(QLatin1String("a=msid:")) && out.sections.back().streamId.isEmpty()) {
      out.sections.back().streamId = line.mid(7).section(QLatin1Char(' '), 0, 0).trimmed();
    }
  }
  return out;
}

QString SdpText::join() const {
  return lines.join(QLatin1Char('\n'));
}

QString SdpText::body(const QString& line) {
  return line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
}

// An empty mid matches nothing, although sections without "a=mid:" carry one.
int SdpText::sectionForMid(const QString& mid) const {
  for (qsizetype i = 0; i < sections.size(); ++i)
    if (!mid.isEmpty() && sections[i].mid == mid) return int(i);
  return -1;
}

}  // namespace halvoren::rtc
