/*
 * Checks the two ways to start the program at login, a desktop entry on Linux and a property list
 * on macOS. Both classes are pointed at a temporary folder and follow the same order: setup() with
 * a name and a program path, then enable() to write the file and disable() to remove it. The tests
 * read the written text back, mainly to see that unusual characters in the path are escaped for
 * each format.
 */
#include "platform/linux/xdg_autostart.h"
#include "platform/macos/launch_agent.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QFile>
#include <QTemporaryDir>

namespace halvoren {
namespace {

struct QuoteCase {
  const char* argument;
  const char* expected;
};

// Readable test names instead of the bytes of the case.
void PrintTo(const QuoteCase& c, std::ostream* os) {
  *os << c.argument;
}

class ExecQuotingTest : public testing::TestWithParam<QuoteCase> {};

// The program path ends up in an Exec line that the session parses; a path with spaces or shell
// characters must start that program and nothing else.
TEST_P(ExecQuotingTest, QuotesWhatTheDesktopEntryRulesReserve) {
  const QuoteCase c = GetParam();
  EXPECT_EQ(XdgAutostart::quoteExecArgument(QString::fromUtf8(c.argument)), QString::fromUtf8(c.expected));
}

// A space, semicolon or tilde only needs the outer quotes. In the third path the double quote,
// dollar, backtick and backslash each also get a backslash in front. A percent sign starts a field
// code in an Exec line, so it is doubled, and that alone adds no quotes.
INSTANTIATE_TEST_SUITE_P(Paths, ExecQuotingTest,
                         testing::Values(QuoteCase{"/usr/bin/halvoren", "/usr/bin/halvoren"},
                                         QuoteCase{"/opt/My Apps/halvoren", "\"/opt/My Apps/halvoren\""},
                                         QuoteCase{"/tmp/a\"b$c`d\\e", "\"/tmp/a\\\"b\\$c\\`d\\\\e\""},
                                         QuoteCase{"/tmp/100%/run", "/tmp/100%%/run"},
                                         QuoteCase{"/tmp/x;rm -rf ~", "\"/tmp/x;rm -rf ~\""}));

TEST(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  QTemporaryDir config;
  XdgAutostart autostart(config.path());
  EXPECT_THROW(autostart.enable(), LaunchAtLoginError) << "not set up yet";
  autostart.setup(QStringLiteral("Halvoren/../../evil"), QStringLiteral("/opt/My Apps/halvoren"));
  EXPECT_TRUE(autostart.entryPath().startsWith(config.path() + QStringLiteral("/autostart/")));
  // The prefix check is not enough by itself: a path such as autostart/../../evil would pass it
  // and still leave the folder.
  EXPECT_FALSE(autostart.entryPath().contains(QStringLiteral("..")));
  // setup() alone must not switch anything on.
  EXPECT_FALSE(autostart.isEnabled());
  autostart.enable();
  EXPECT_TRUE(autostart.isEnabled());
  QFile entry(autostart.entryPath());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
  // The line breaks on both sides make sure the quoted path is the whole Exec line.
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/My Apps/halvoren\"\n"))) << text.toStdString();
  autostart.disable();
  EXPECT_FALSE(autostart.isEnabled());
  // Disabling again, with the entry already gone, is not an error.
  EXPECT_NO_THROW(autostart.disable());
}

TEST(LaunchAgentTest, ThePropertyListRunsTheEscapedProgramAtLoad) {
  QTemporaryDir home;
  macos::LaunchAgent agent(home.path());
  agent.setup(QStringLiteral("Halvoren"),
              QStringLiteral("/Applications/A&B <x>.app/Contents/MacOS/halvoren"));
  EXPECT_EQ(agent.plistPath(),
            home.path() + QStringLiteral("/Library/LaunchAgents/com.halvoren.halvoren.plist"));
  agent.enable();
  ASSERT_TRUE(agent.isEnabled());
  QFile plist(agent.plistPath());
  ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(plist.readAll());
  // A raw ampersand or less-than sign would make the list malformed XML, so A&B has to appear as
  // A&amp;B.
  EXPECT_TRUE(text.contains(
      QStringLiteral("<string>/Applications/A&amp;B &lt;x&gt;.app/Contents/MacOS/halvoren</string>")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("<key>RunAtLoad</key>\n  <true/>")));
  agent.disable();
  EXPECT_FALSE(agent.isEnabled());
}

}  // namespace
}  // namespace halvoren
