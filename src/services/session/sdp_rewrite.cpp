#include "services/session/sdp_rewrite.h"

#include "rtc/sdp_sections.h"

#include <QSet>
#include <QStringList>

namespace halvoren {

QString preferH264Sdp(const QString& sdp) {
  rtc::SdpText text = rtc::SdpText::parse(sdp);
  QSet<QString> h264;
  for (const rtc::SdpRtpMap& map : text.rtpMaps)
    if (map.encodingName.compare(QLatin1String("H264"), Qt::CaseInsensitive) == 0)
      h264.insert(map.payloadType);
  if (h264.isEmpty()) return sdp;

  for (const rtc::SdpMediaSection& section : text.sections) {
    QString& line = text.lines[section.mLineIndex];
    if (!line.startsWith(QLatin1String("m=video "))) continue;
    // The parser keeps a "\r" line ending on the line; it goes back after the rewrite.
    const bool crlf = line.endsWith(QLatin1Char('\r'));
    // A stray carriage return inside the line would end up last after reordering and turn into
    // a line ending: such a line is malformed anyway, so it stays as it came.
    if (rtc::SdpText::body(line).contains(QLatin1Char('\r'))) continue;
    const QStringList parts =
        QStringList{QStringLiteral("m=") + section.fields.value(0)} + section.fields.mid(1);
    if (parts.size() < 4) continue;
    QStringList preferred;
    QStringList rest;
    for (qsizetype i = 3; i < parts.size(); ++i) (h264.contains(parts[i]) ? preferred : rest) << parts[i];
    line = (parts.mid(0, 3) + preferred + rest).join(QLatin1Char(' ')) +
           (crlf ? QStringLiteral("\r") : QString());
  }
  return text.join();
}

}  // namespace halvoren
