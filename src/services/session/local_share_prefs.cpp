/*
 * Both settings come straight from the local preferences, wrapped as tasks whose bodies await
 * nothing.
 */
#include "services/session/local_share_prefs.h"

#include "core/local_prefs.h"

namespace halvoren {

Task<std::optional<QString>> LocalSharePrefs::shareQualityId() {
  co_return _prefs.getShareQuality();
}

Task<std::optional<QString>> LocalSharePrefs::preferredSourceId() {
  co_return _prefs.getPreferredSourceId();
}

}  // namespace halvoren
