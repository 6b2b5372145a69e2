#include "services/session/share_prefs.h"

namespace halvoren {

SharePrefs loadSharePrefs(SharePrefsReader& prefs) {
  const std::optional<QString> id = prefs.shareQualityId();
  std::optional<QString> source = prefs.preferredSourceId();
  if (source && source->isEmpty()) source.reset();
  return SharePrefs{presetForId(id.value_or(QStringLiteral("low"))), source};
}

}  // namespace halvoren
