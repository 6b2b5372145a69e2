/*
 * Checks the macOS clipboard bridge without needing a Mac. The first tests compare the AppleScript
 * text it builds and the file lists it filters and parses. The later ones hand the bridge a
 * ScriptedOsascript, which records each script and plays its result, so that read() and write()
 * run in full against a temporary directory. The last test uses the bridge's own runner and is
 * skipped where osascript exists.
 */
#include "platform/macos/macos_clipboard_bridge.h"
#include "core/async/run_sync.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace halvoren::test {
namespace {

// Backslashes and quotes each get a backslash in front. The last pair fixes the order: if quotes
// were escaped first, the backslash added for the quote would itself be doubled, giving four
// backslashes and a bare quote that ends the AppleScript string early.
TEST(MacosClipboardScriptsTest, EscapingAndTheScriptsAsHandedToOsascript) {
  const std::pair<QString, QString> escapes[] = {
      {"/tmp/plain.png", "/tmp/plain.png"},
      {R"(/a "quoted" name)", R"(/a \"quoted\" name)"},
      {R"(C:\dir\file)", R"(C:\\dir\\file)"},
      {R"(\")", R"(\\\")"},
  };
  for (const auto& [in, out] : escapes) EXPECT_EQ(MacosClipboardBridge::escape(in), out) << in.toStdString();

  // The literal is split before "class" because a hex escape takes every hex digit that follows,
  // and the c would be read as part of \xab. In the script, setting eof to 0 empties the file
  // first, so a longer earlier export cannot leave its tail behind the new bytes.
  EXPECT_EQ(MacosClipboardBridge::pngExportScript(R"(/tmp/x "1".png)"),
            QString::fromUtf8("try\n"
                              "set pngData to the clipboard as \xc2\xab"
                              "class PNGf\xc2\xbb\n"
                              "set outFile to POSIX file \"/tmp/x \\\"1\\\".png\"\n"
                              "set f to open for access outFile with write permission\n"
                              "set eof f to 0\n"
                              "write pngData to f\n"
                              "close access f\n"
                              "on error\n"
                              "end try"));
  // The inner try skips a single item that has no alias and keeps the rest. Only when the
  // clipboard cannot be read as a list does the script fall back to one file URL.
  EXPECT_EQ(MacosClipboardBridge::fileListScript(),
            QString::fromUtf8("try\n"
                              "set theItems to the clipboard as list\n"
                              "set out to \"\"\n"
                              "repeat with i in theItems\n"
                              "try\n"
                              "set out to out & (POSIX path of (i as alias)) & linefeed\n"
                              "end try\n"
                              "end repeat\n"
                              "return out\n"
                              "on error\n"
                              "try\n"
                              "return POSIX path of (the clipboard as \xc2\xab"
                              "class furl\xc2\xbb)\n"
                              "end try\n"
                              "end try"));
  EXPECT_EQ(MacosClipboardBridge::writePngScript("/tmp/w.png"),
            QString::fromUtf8("set the clipboard to (read (POSIX file \"/tmp/w.png\") as \xc2\xab"
                              "class PNGf\xc2\xbb)"));
}

// The script has three shapes: an empty string when no path qualifies, a bare POSIX file for one,
// and a braced list for more. The count is taken after filtering, so one good path beside a
// missing one gives the bare form.
TEST(MacosClipboardScriptsTest, FileListsKeepOnlyExistingRegularFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString odd = dir.filePath(R"(say "hi" \ there.txt)");
  const QString plain = dir.filePath("plain.txt");
  for (const QString& p : {odd, plain}) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString missing = dir.filePath("missing.txt");

  EXPECT_EQ(MacosClipboardBridge::writeFilePathsScript({missing, dir.path()}), QString());
  EXPECT_EQ(MacosClipboardBridge::writeFilePathsScript({plain, missing}),
            "set the clipboard to POSIX file \"" + plain + "\"");
  const QString escapedOdd = dir.path() + R"(/say \"hi\" \\ there.txt)";
  EXPECT_EQ(MacosClipboardBridge::writeFilePathsScript({odd, dir.path(), plain}),
            "set the clipboard to {POSIX file \"" + escapedOdd + "\", POSIX file \"" + plain + "\"}");

  // Stray spaces, carriage returns and blank lines are dropped, and so are the missing file and
  // the folder. The odd name comes back with its quotes and backslash as they are, because output
  // is not escaped the way script text is.
  const QByteArray output =
      ("\r\n  " + plain + "  \r\r\n" + missing + "\n" + dir.path() + "\n\n" + odd + "\n").toUtf8();
  EXPECT_EQ(MacosClipboardBridge::parseFilePaths(output), (QStringList{plain, odd}));
}

// osascript played by a table: each script gets an exit code and output, and the PNG export
// writes the bytes it is given to the path in its script.
class ScriptedOsascript {
 public:
  int exitCode = 0;
  QByteArray listOutput;
  QByteArray exportBytes;
  bool exportWrites = true;
  std::vector<QString> scripts;

  MacosClipboardBridge::ScriptRunner runner() {
    // The lambda only forwards to run(). If it were a coroutine itself, its captured this would
    // live in the lambda object and not in the coroutine frame, and could be gone by the time the
    // task resumes. The ScriptedOsascript must still outlive the bridge that holds the runner.
    return [this](QString script) -> Task<ProcessResult> { return run(this, std::move(script)); };
  }

 private:
  static Task<ProcessResult> run(ScriptedOsascript* self, QString script) {
    self->scripts.push_back(script);
    ProcessResult result;
    result.exitCode = self->exitCode;
    if (script.contains(QLatin1String("set outFile to POSIX file \"")) && self->exportWrites) {
      // 12 is the length of the searched text, POSIX file and its opening quote, so start is the
      // first character of the path. The path is taken up to the next quote, which works only for
      // paths that needed no escaping.
      const qsizetype start = script.indexOf(QLatin1String("POSIX file \"")) + 12;
      QFile out(script.mid(start, script.indexOf(QLatin1Char('"'), start) - start));
      if (out.open(QIODevice::WriteOnly)) out.write(self->exportBytes);
    } else if (script.contains(QLatin1String("as list"))) {
      // Handed out whatever the exit code is, so the failing row shows that read() ignores the
      // output of a failed script.
      result.standardOutput = self->listOutput;
    }
    co_return result;
  }
};

TEST(MacosClipboardBridgeTest, ReadingTakesOnlyAPngAndExistingFilesAndCleansUp) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QByteArray png(40, 'p');
  png[0] = char(137), png[1] = 'P';
  const QString file = dir.filePath("copied.txt");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();

  struct Row {
    const char* name;
    int exitCode;
    bool writes;
    QByteArray exported;
    bool expectPng;
    bool expectFiles;
  };
  const Row rows[] = {
      {"png and files", 0, true, png, true, true},
      {"too short", 0, true, png.left(23), false, true},
      {"not a png", 0, true, QByteArray(40, 'j'), false, true},
      // A leftover from an earlier run must not pass for the clipboard's image.
      {"no image on the clipboard", 0, false, png, false, true},
      {"script failed", 1, false, png, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedOsascript osa;
    osa.exitCode = row.exitCode;
    osa.exportBytes = row.exported;
    osa.listOutput = (file + "\n" + dir.filePath("nope") + "\n").toUtf8();
    // The name has to be the one the bridge exports to; with another name, neither the stale image
    // nor the clean-up below would be tested.
    QFile leftover(dir.filePath("halvoren-clip-read.png"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly) && leftover.write(png) == png.size());
    leftover.close();
    osa.exportWrites = row.writes;

    MacosClipboardBridge bridge(dir.path(), osa.runner());
    const ClipboardSnapshot got = runSync(bridge.read());
    EXPECT_EQ(got.png.has_value(), row.expectPng);
    if (row.expectPng) {
      EXPECT_EQ(*got.png, png);
    }
    EXPECT_EQ(got.filePaths, row.expectFiles ? QStringList{file} : QStringList{});
    EXPECT_FALSE(QFile::exists(dir.filePath("halvoren-clip-read.png")));
  }
}

TEST(MacosClipboardBridgeTest, WritingRunsTheImageAndFileScriptsAndNothingForAnEmptySnapshot) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("f.txt");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  ScriptedOsascript osa;
  MacosClipboardBridge bridge(dir.path(), osa.runner());

  runSync(bridge.write(ClipboardSnapshot{}));
  EXPECT_TRUE(osa.scripts.empty());

  ClipboardSnapshot snapshot;
  // Only ten bytes: writing does not apply the length check that makes read() refuse a short
  // image.
  snapshot.png = QByteArray("\x89PNG-bytes");
  snapshot.filePaths = {file, dir.filePath("missing")};
  runSync(bridge.write(snapshot));
  const QString written = dir.filePath("halvoren-clip-write.png");
  ASSERT_EQ(osa.scripts.size(), 2u);
  EXPECT_EQ(osa.scripts[0], MacosClipboardBridge::writePngScript(written));
  EXPECT_EQ(osa.scripts[1], "set the clipboard to POSIX file \"" + file + "\"");
  QFile image(written);
  ASSERT_TRUE(image.open(QIODevice::ReadOnly));
  EXPECT_EQ(image.readAll(), *snapshot.png);
}

TEST(MacosClipboardBridgeTest, WithoutOsascriptEveryPartIsAbsent) {
  // The real runner on a machine without /usr/bin/osascript: the start fails and is absorbed.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  if (QFile::exists("/usr/bin/osascript")) GTEST_SKIP() << "osascript exists here";
  MacosClipboardBridge bridge(dir.path());
  const ClipboardSnapshot got = runSync(bridge.read());
  EXPECT_FALSE(got.png);
  EXPECT_TRUE(got.filePaths.isEmpty());
  ClipboardSnapshot png;
  png.png = QByteArray(30, 'x');
  // There is no result to compare. The check is that the call returns, since an exception out of
  // runSync() would fail the test.
  runSync(bridge.write(png));
}

}  // namespace
}  // namespace halvoren::test
