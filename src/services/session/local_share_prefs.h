#pragma once

#include "services/session/share_prefs.h"

namespace halvoren {

class LocalPrefs;

// The host's stored share settings as screen sharing reads them.
class LocalSharePrefs final : public SharePrefsReader {
 public:
  explicit LocalSharePrefs(LocalPrefs& prefs) : _prefs(prefs) {}

  std::optional<QString> shareQualityId() override;
  std::optional<QString> preferredSourceId() override;

 private:
  LocalPrefs& _prefs;
};

}  // namespace halvoren
