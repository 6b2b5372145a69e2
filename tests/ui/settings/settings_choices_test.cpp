/*
 * Checks the plain mappings behind two settings controls: quality segments with their ids and
 * labels, and the screen list with the index a stored choice selects. The list puts an entry
 * without an id in front of the given screens, so two screens make three entries.
 */
#include "ui/features/settings/settings_choices.h"

#include "ui/features/settings/settings_wording.h"

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

TEST(SettingsChoices, QualitySegmentsInControlOrder) {
  const QList<QualitySegment> segments = qualitySegments();
  ASSERT_EQ(segments.size(), 3);
  const QStringList ids{segments[0].id, segments[1].id, segments[2].id};
  const QStringList texts{segments[0].text, segments[1].text, segments[2].text};
  EXPECT_EQ(ids, (QStringList{"low", "mid", "high"}));
  EXPECT_EQ(texts, (QStringList{"流畅", "均衡", "清晰"}));
  // The full names, and "low" for an id nobody knows.
  EXPECT_EQ(SettingsWording::shareQuality("mid"), QStringLiteral("均衡（中）"));
  EXPECT_EQ(SettingsWording::shareQuality("relay"), QStringLiteral("中继（限速）"));
  EXPECT_EQ(SettingsWording::shareQuality("ultra"), QStringLiteral("流畅（低）"));
}

TEST(SettingsChoices, ScreenEntriesAndTheSelectedOne) {
  const QList<ScreenEntry> entries = screenEntries({{"screen:0", "Left"}, {"screen:1", "Right"}});
  ASSERT_EQ(entries.size(), 3);
  EXPECT_FALSE(entries[0].id);
  EXPECT_EQ(entries[0].name, SettingsWording::defaultScreen());
  EXPECT_EQ(entries[2].id, "screen:1");
  struct Case {
    std::optional<QString> preferred;
    int selected;
  };
  // Listed screens sit one past their place in the input, because the default entry is index 0:
  // "screen:1" is second there and selects 2. No choice, an empty id and an id that is not listed
  // fall back to 0.
  const Case cases[] = {{std::nullopt, 0}, {"screen:1", 2}, {"screen:0", 1}, {"screen:gone", 0}, {"", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(selectedScreenEntry(entries, c.preferred), c.selected)
        << c.preferred.value_or("none").toStdString();
  // Listing failed: only the default entry.
  EXPECT_EQ(screenEntries({}).size(), 1);
}

}  // namespace
}  // namespace halvoren::test
