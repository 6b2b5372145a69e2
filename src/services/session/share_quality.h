#pragma once

#include <QString>

namespace halvoren {

// An immutable capture and encoder preset.
struct ShareQuality {
  QString id;
  int width = 0;
  int height = 0;
  double fps = 0;
  int bitrate = 0;  // bits per second

  bool operator==(const ShareQuality&) const = default;
};

// "low", "mid", "high" and "relay"; anything else (also an empty id) is "low".
ShareQuality presetForId(const QString& id);
// Ordering used when stepping quality: high 3, mid 2, low 1, relay 0.
int qualityRank(const QString& id);

}  // namespace halvoren
