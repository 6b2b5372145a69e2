#include "services/session/sdp_rewrite.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace halvoren {

QString preferH264Sdp(const QString& sdp) {
  static const QRegularExpression rtpmap(
      QStringLiteral("^a=rtpmap:(\\d+)\\s+H264/"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  QSet<QString> h264;
  for (auto it = rtpmap.globalMatch(sdp); it.hasNext();) h264.insert(it.next().captured(1));
  if (h264.isEmpty()) return sdp;

  // Split on "\n" only, so a "\r\n" line ending stays attached to its line and survives the join.
  QStringList lines = sdp.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    if (!line.startsWith(QLatin1String("m=video "))) continue;
    QString body = line;
    QString ending;
    if (body.endsWith(QLatin1Char('\r'))) {
      body.chop(1);
      ending = QStringLiteral("\r");
    }
    const QStringList parts = body.split(QLatin1Char(' '));
    if (parts.size() < 4) continue;
    QStringList preferred;
    QStringList rest;
    for (qsizetype i = 3; i < parts.size(); ++i) (h264.contains(parts[i]) ? preferred : rest) << parts[i];
    line = (parts.mid(0, 3) + preferred + rest).join(QLatin1Char(' ')) + ending;
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace halvoren
