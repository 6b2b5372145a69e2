#pragma once

#include "platform/desktop_capturer.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace halvoren {

struct QualitySegment {
  QString id;
  QString text;  // the preset's label up to its first "（"
};

// The qualities a user can pick for sharing, in the order of the control.
QList<QualitySegment> qualitySegments();

struct ScreenEntry {
  std::optional<QString> id;  // none for the default screen
  QString name;
};

// The screen drop-down: the default entry, then one per listed screen.
QList<ScreenEntry> screenEntries(const std::vector<DesktopSourceInfo>& sources);
// The entry shown for the stored choice: that screen when it is listed, else the default one
// (a screen that went away shows as the default without the stored choice being touched).
int selectedScreenEntry(const QList<ScreenEntry>& entries, const std::optional<QString>& preferredSourceId);

}  // namespace halvoren
