/*
 * Answers both share settings by asking the referenced LocalPrefs on every call, keeping no copy
 * here.
 */
#include "services/session/local_share_prefs.h"

#include "core/local_prefs.h"

namespace halvoren {

std::optional<QString> LocalSharePrefs::shareQualityId() {
  return _prefs.getShareQuality();
}

std::optional<QString> LocalSharePrefs::preferredSourceId() {
  return _prefs.getPreferredSourceId();
}

}  // namespace halvoren
