#include "ui/features/settings/settings_choices.h"

#include "services/session/share_quality.h"
#include "ui/features/settings/settings_wording.h"

namespace halvoren {

QList<QualitySegment> qualitySegments() {
  QList<QualitySegment> out;
  for (const char* id : {"low", "mid", "high"}) {
    const ShareQuality preset = presetForId(QString::fromLatin1(id));
    out.append({preset.id, SettingsWording::shareQuality(preset.id).section(QStringLiteral("（"), 0, 0)});
  }
  return out;
}

QList<ScreenEntry> screenEntries(const std::vector<DesktopSourceInfo>& sources) {
  // The default entry always takes index 0, which selectedScreenEntry relies on.
  QList<ScreenEntry> out{{std::nullopt, SettingsWording::defaultScreen()}};
  for (const DesktopSourceInfo& s : sources) out.append({s.id, s.name});
  return out;
}

int selectedScreenEntry(const QList<ScreenEntry>& entries, const std::optional<QString>& preferredSourceId) {
  if (!preferredSourceId) return 0;
  for (int i = 1; i < entries.size(); ++i)
    if (entries[i].id == preferredSourceId) return i;
  return 0;
}

}  // namespace halvoren
