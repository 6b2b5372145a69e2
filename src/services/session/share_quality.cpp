#include "services/session/share_quality.h"

namespace halvoren {

ShareQuality presetForId(const QString& id) {
  if (id == QLatin1String("mid")) return {"mid", 1920, 1080, 24, 2500000};
  if (id == QLatin1String("high")) return {"high", 2560, 1440, 30, 5000000};
  if (id == QLatin1String("relay")) return {"relay", 1280, 720, 12, 1200000};
  return {"low", 1280, 720, 15, 800000};
}

int qualityRank(const QString& id) {
  if (id == QLatin1String("high")) return 3;
  if (id == QLatin1String("mid")) return 2;
  if (id == QLatin1String("low")) return 1;
  // An unknown id ranks 0 like relay, although presetForId() gives it the low preset, whose own id
  // ranks 1.
  return 0;
}

}  // namespace halvoren
