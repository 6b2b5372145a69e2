#include "services/session/media_link_stats.h"

#include <QStringList>

#include <cmath>

namespace halvoren {

QString MediaLinkStats::label() const {
  QStringList parts;
  // Units apart from their numbers, and the size with a multiplication sign, as the header
  // prints it.
  if (rttMs) parts << QString::number(*rttMs) + QStringLiteral(" ms");
  if (const std::optional<double> fps = inFps ? inFps : outFps)
    parts << QString::number(std::lround(*fps)) + QStringLiteral(" fps");
  if (width && height && *width > 0 && *height > 0)
    parts << QString::number(*width) + QChar(0x00D7) + QString::number(*height);
  return parts.join(QStringLiteral(" · "));
}

}  // namespace halvoren
