// The viewer's pure rules: the add-connection code field, screenshot file names and the grid.
#include "ui/features/viewer/add_dialog_code_formatter.h"
#include "ui/features/viewer/screenshot_files.h"
#include "ui/features/viewer/session_grid_geometry.h"

#include <gtest/gtest.h>

namespace halvoren {
namespace {

// Checks three small functions by table, each row pairing an input with its exact result, with no
// window or event loop. They cover how a typed code is grouped, how a screenshot file is named and
// how an area is split into cells.
TEST(AddDialogCodeFormatter, KeepsNineDigitsGroupedThreeThreeThree) {
  struct Row {
    const char* typed;
    const char* shown;
  };
  for (const Row& row :
       {Row{"1234567890", "123 456 789"}, Row{"12", "12"}, Row{"1234", "123 4"}, Row{"123456", "123 456"},
        Row{"1234567", "123 456 7"}, Row{"192.168.1.5", "192 168 15"}, Row{"12a3 b45\t6", "123 456"},
        Row{".", ""}, Row{"123 456 789 1", "123 456 789"}, Row{"１２３", ""}}) {
    EXPECT_EQ(AddDialogCodeFormatter::format(QString::fromUtf8(row.typed)), QString::fromUtf8(row.shown))
        << row.typed;
  }
}

TEST(ScreenshotFiles, NameCarriesTheCodeAndTheTime) {
  struct Row {
    std::optional<QString> code;
    const char* name;
  };
  // Spaces are dropped and dots kept, while slashes and other unsuitable characters become
  // underscores, so a\b:c*? gives a_b_c__ before the separator. A code of spaces alone counts as
  // none and is named unknown.
  for (const Row& row : {Row{QStringLiteral("123456789"), "Screenshot_123456789_1700000000000.png"},
                         Row{QStringLiteral("123 456 789"), "Screenshot_123456789_1700000000000.png"},
                         Row{QStringLiteral("192.168.1.5"), "Screenshot_192.168.1.5_1700000000000.png"},
                         Row{QStringLiteral("../../etc/x"), "Screenshot_.._.._etc_x_1700000000000.png"},
                         Row{QStringLiteral("a\\b:c*?"), "Screenshot_a_b_c___1700000000000.png"},
                         Row{std::nullopt, "Screenshot_unknown_1700000000000.png"},
                         Row{QStringLiteral("  "), "Screenshot_unknown_1700000000000.png"}}) {
    const QString name = ScreenshotFiles::fileName(row.code, 1700000000000);
    EXPECT_EQ(name, QString::fromUtf8(row.name));
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
  }
  EXPECT_TRUE(ScreenshotFiles::defaultFolder().endsWith(QStringLiteral("Halvoren/Screenshots")));
}

TEST(SessionGridCells, TwoSideBySideThreeAndFourInTwoRowsWithTwoPixelGaps) {
  // Odd on purpose, to show where the spare pixel goes. 1001 less the gap of 2 leaves 999, split
  // into 500 and 499 with the second column at 502; 601 leaves 599, split into 300 and 299 with
  // the second row at 302.
  const QSize area(1001, 601);
  struct Row {
    int screens;
    QList<QRect> cells;
  };
  // Three screens get the same four cells as four screens, so callers must expect more cells than
  // screens.
  for (const Row& row : {
           Row{1, {QRect(0, 0, 1001, 601)}},
           Row{2, {QRect(0, 0, 500, 601), QRect(502, 0, 499, 601)}},
           Row{3,
               {QRect(0, 0, 500, 300), QRect(502, 0, 499, 300), QRect(0, 302, 500, 299),
                QRect(502, 302, 499, 299)}},
           Row{4,
               {QRect(0, 0, 500, 300), QRect(502, 0, 499, 300), QRect(0, 302, 500, 299),
                QRect(502, 302, 499, 299)}},
       }) {
    EXPECT_EQ(sessionGridCells(row.screens, area, 2), row.cells) << row.screens;
  }
  EXPECT_TRUE(sessionGridCells(0, area, 2).isEmpty());
}

}  // namespace
}  // namespace halvoren
