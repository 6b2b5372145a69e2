/*
 * Loads the two stored share settings one after the other and turns them into a preset and an
 * optional screen.
 */
#include "services/session/share_prefs.h"

namespace halvoren {

Task<SharePrefs> loadSharePrefs(SharePrefsReader& prefs) {
  const std::optional<QString> id = co_await prefs.shareQualityId();
  std::optional<QString> source = co_await prefs.preferredSourceId();
  if (source && source->isEmpty()) source.reset();
  co_return SharePrefs{presetForId(id.value_or(QStringLiteral("low"))), source};
}

}  // namespace halvoren
