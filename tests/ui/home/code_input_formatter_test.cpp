/*
 * Checks the grouping of device codes along three paths: keys typed into a real line edit, direct
 * calls that also map a cursor position, and the display form. Typing groups whatever has been
 * entered so far, while the display form groups only a complete nine-character code.
 */
#include "ui/features/home/code_input_formatter.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QLineEdit>
#include <QTest>

namespace halvoren::ui {
namespace {

struct TypingCase {
  const char* typed;
  const char* shown;
};

// Readable test names instead of the bytes of the case.
void PrintTo(const TypingCase& c, std::ostream* os) {
  *os << c.typed;
}

class CodeFieldTypingTest : public testing::TestWithParam<TypingCase> {};

// Key by key through a real field, as the user types.
TEST_P(CodeFieldTypingTest, GroupsByThreeAndKeepsOnlyDigitsDotsAndSpace) {
  const TypingCase c = GetParam();
  QLineEdit field;
  // The line edit runs its validator after each key, and a validator may rewrite both text and
  // cursor; that is how the spaces appear while typing. The field owns the validator as its
  // parent.
  field.setValidator(new CodeInputFormatter(&field));
  QTest::keyClicks(&field, QString::fromUtf8(c.typed));
  EXPECT_EQ(field.text(), QString::fromUtf8(c.shown));
  EXPECT_EQ(field.cursorPosition(), field.text().size());
}

INSTANTIATE_TEST_SUITE_P(Inputs, CodeFieldTypingTest,
                         testing::Values(TypingCase{"123456789", "123 456 789"},
                                         TypingCase{"1234567890", "123 456 789 0"},
                                         TypingCase{"192.168.1.5", "192 .16 8.1 .5"},
                                         TypingCase{"12a3b4", "123 4"}, TypingCase{"1 2 3 4", "123 4"}));

struct CursorCase {
  const char* text;
  int cursor;
  const char* grouped;
  int expected;
};

// Readable test names instead of the bytes of the case.
void PrintTo(const CursorCase& c, std::ostream* os) {
  *os << c.text << " at " << c.cursor;
}

class CodeCursorTest : public testing::TestWithParam<CursorCase> {};

TEST_P(CodeCursorTest, StaysBeforeTheSeparatorAfterCompletingAGroup) {
  const CursorCase c = GetParam();
  const CodeInputFormatter::Result r = CodeInputFormatter::format(QString::fromUtf8(c.text), c.cursor);
  EXPECT_EQ(r.text, QString::fromUtf8(c.grouped));
  EXPECT_EQ(r.cursor, c.expected);
}

// The new cursor is the number of kept characters before it plus the separators passed. In 1234 at
// 4 that is four digits and one space, so 5; at 3 in 123456 the cursor stays before the space.
INSTANTIATE_TEST_SUITE_P(Edits, CodeCursorTest,
                         testing::Values(CursorCase{"123456", 3, "123 456",
                                                    3},  // the space was just deleted: only the cursor moved
                                         CursorCase{"123 456", 3, "123 456", 3},
                                         CursorCase{"1234", 4, "123 4", 5},
                                         CursorCase{"123 456 7890", 12, "123 456 789 0", 13},
                                         CursorCase{"9123", 0, "912 3", 0}, CursorCase{"1x2", 3, "12", 2}));

TEST(CodeInputFormatterTest, DisplayCodeGroupsOnlyNineCharacters) {
  EXPECT_EQ(CodeInputFormatter::displayCode(QStringLiteral(" 123456 789")), QStringLiteral("123 456 789"));
  EXPECT_EQ(CodeInputFormatter::displayCode(QStringLiteral("192.168.1.5")), QStringLiteral("192.168.1.5"));
}

}  // namespace
}  // namespace halvoren::ui
