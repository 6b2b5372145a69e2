#pragma once

#include "services/session/share_quality.h"

#include <QString>

#include <optional>

namespace halvoren {

// The two stored share settings as screen sharing reads them ("halvoren_share_quality" and
// "halvoren_preferred_source_id" in the preferences store). Absent when nothing is stored.
class SharePrefsReader {
 public:
  virtual ~SharePrefsReader() = default;
  virtual std::optional<QString> shareQualityId() = 0;
  virtual std::optional<QString> preferredSourceId() = 0;
};

struct SharePrefs {
  ShareQuality quality;
  std::optional<QString> sourceId;
};

// The stored preset ("low" when nothing or an unknown id is stored) and the preferred screen
// (absent when none or an empty id is stored).
SharePrefs loadSharePrefs(SharePrefsReader& prefs);

}  // namespace halvoren
