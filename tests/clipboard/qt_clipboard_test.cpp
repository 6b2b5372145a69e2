#include "clipboard/clipboard_fakes.h"
#include "clipboard/clipboard_test_app.h"
#include "core/async/process_runner.h"
#include "core/async/run_sync.h"
#include "platform/linux/qt_clipboard_bridge.h"
#include "services/session/clipboard_sync.h"
#include "support/event_pump.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace halvoren::test {
namespace {

// xclip is the other program on the desktop: it copies (and keeps serving what it copied until
// someone else owns the clipboard) and pastes.
class QtClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!clipboardDisplayError().isEmpty()) GTEST_SKIP() << clipboardDisplayError().toStdString();
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(QDir().mkpath(temp.filePath("tmp")));
    ASSERT_TRUE(QDir().mkpath(temp.filePath("downloads")));
  }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    QFile f(temp.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    return f.fileName();
  }

  // Copies like another program and waits until this application has seen the change, as its
  // running loop would long before the next poll. (Qt claims the clipboard with the last server
  // time it saw; before it has seen the copy, the server would refuse it the clipboard.)
  void xclipCopy(const QByteArray& bytes, const QString& type) {
    const QString input = writeFile(QStringLiteral("xclip-in"), bytes);
    int changes = 0;
    QObject watch;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &watch, [&] { ++changes; });
    QProcess xclip;
    xclip.setStandardOutputFile(QProcess::nullDevice());
    xclip.setStandardErrorFile(QProcess::nullDevice());
    xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", type, "-i", input});
    ASSERT_TRUE(pumpUntil([&] { return xclip.state() == QProcess::NotRunning; })) << "xclip hung";
    ASSERT_EQ(xclip.exitCode(), 0) << "xclip failed; is it installed?";
    ASSERT_TRUE(pumpUntil([&] { return changes > 0; })) << "the copy was never announced";
    ASSERT_TRUE(pumpUntil([&] {
      const QByteArray flavour = type.toLatin1();
      const ClipboardSnapshot now = runSync(bridge.read());
      if (flavour == "image/png") return now.png == bytes;
      if (flavour == "text/uri-list") return !now.filePaths.isEmpty();
      return now.text == QString::fromUtf8(bytes);
    })) << "the clipboard never showed what xclip copied";
  }

  // Pastes like another program; the loop keeps running so this process can serve the paste.
  QByteArray xclipPaste(const QString& type) {
    const QStringList arguments = {"-selection", "clipboard", "-o", "-t", type};
    const ProcessResult result = runSync(runProcess(QStringLiteral("xclip"), arguments, Ms(10000)));
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput;
  }

  QTemporaryDir temp;
  QtClipboardBridge bridge;
};

TEST_F(QtClipboardTest, ReadsWhatAnotherProgramCopied) {
  xclipCopy(QStringLiteral("grüße, copied elsewhere").toUtf8(), QStringLiteral("UTF8_STRING"));
  EXPECT_EQ(runSync(bridge.read()).text, QStringLiteral("grüße, copied elsewhere"));

  const QByteArray png = fakePng(3000, 'e');
  xclipCopy(png, QStringLiteral("image/png"));
  EXPECT_EQ(runSync(bridge.read()).png, png);

  // Only existing regular files count: not a folder, not a missing path, not a remote URL.
  const QString file = writeFile(QStringLiteral("copied file.txt"), "data");
  const QByteArray uris = QUrl::fromLocalFile(file).toEncoded() + "\r\n" +
                          QUrl::fromLocalFile(temp.path()).toEncoded() + "\r\n" +
                          QUrl::fromLocalFile(temp.filePath("missing")).toEncoded() + "\r\n" +
                          "https://example.invalid/x.txt\r\n";
  xclipCopy(uris, QStringLiteral("text/uri-list"));
  EXPECT_EQ(runSync(bridge.read()).filePaths, QStringList{file});
}

TEST_F(QtClipboardTest, AnotherProgramPastesWhatWasWritten) {
  const QByteArray png = fakePng(2500, 'r');
  const QString file = writeFile(QStringLiteral("f.bin"), "x");
  ClipboardSnapshot all;
  all.text = QStringLiteral("written here");
  all.png = png;
  all.filePaths = {file, temp.filePath("missing")};
  runSync(bridge.write(all));
  EXPECT_EQ(xclipPaste(QStringLiteral("UTF8_STRING")), QByteArray("written here"));
  EXPECT_EQ(xclipPaste(QStringLiteral("image/png")), png);
  EXPECT_EQ(xclipPaste(QStringLiteral("text/uri-list")).trimmed(), QUrl::fromLocalFile(file).toEncoded());

  // An empty snapshot leaves the clipboard as it was.
  runSync(bridge.write(ClipboardSnapshot{}));
  EXPECT_EQ(xclipPaste(QStringLiteral("UTF8_STRING")), QByteArray("written here"));
}

// This end on the desktop clipboard, the peer on a memory clipboard, messages carried as the
// session's dispatcher would.
TEST_F(QtClipboardTest, DesktopCopiesReachThePeerOnceAndThePeersDoNotComeBack) {
  FakeClipboardSession here, peer;
  RecordingFileSender files;
  here.files = &files;
  MemoryClipboard peerClipboard;
  ClipboardSyncOptions options;
  options.tempDir = temp.filePath("tmp");
  const QString downloads = temp.filePath("downloads");
  options.downloadDir = [downloads] { return downloads; };
  ClipboardSync local(here, bridge, options);
  ClipboardSync remote(peer, peerClipboard, options);
  auto round = [&] {
    here.manualClock.advance(ClipboardSync::pollInterval);
    peer.manualClock.advance(ClipboardSync::pollInterval);
    deliver(here, remote);
    deliver(peer, local);
  };
  runSync(bridge.write(ClipboardSnapshot{}));
  xclipCopy("on the desktop before connecting", QStringLiteral("UTF8_STRING"));
  local.startPoll();
  remote.startPoll();
  round();
  EXPECT_EQ(peerClipboard.writes, 0);

  QStringList seen;
  for (const char* copied : {"A", "B", "A"}) {
    xclipCopy(copied, QStringLiteral("UTF8_STRING"));
    round();
    round();
    seen << peerClipboard.content.text.value_or(QString());
  }
  EXPECT_EQ(seen, (QStringList{"A", "B", "A"}));
  EXPECT_EQ(peerClipboard.writes, 3);

  // The peer copies; it lands on the desktop once and is not sent back.
  peerClipboard.content = ClipboardSnapshot{};
  peerClipboard.content.text = QStringLiteral("from the peer");
  round();
  round();
  EXPECT_EQ(xclipPaste(QStringLiteral("UTF8_STRING")), QByteArray("from the peer"));
  EXPECT_EQ(peerClipboard.writes, 3);
  EXPECT_TRUE(here.sent.isEmpty());

  // A large screenshot, too large for one message, reaches the peer's clipboard in parts: both
  // ends announced that they take them.
  const QByteArray screenshot = fakePng(2 * 1000 * 1000, 's');
  xclipCopy(screenshot, QStringLiteral("image/png"));
  round();
  EXPECT_TRUE(files.sent.empty());
  EXPECT_EQ(peerClipboard.content.png, screenshot);
  EXPECT_EQ(peerClipboard.writes, 4);

  // Copied files travel when the viewer asks for the clipboard explicitly.
  const QString one = writeFile(QStringLiteral("one.txt"), "1");
  const QString two = writeFile(QStringLiteral("two.txt"), "22");
  xclipCopy(QUrl::fromLocalFile(one).toEncoded() + "\n" + QUrl::fromLocalFile(two).toEncoded() + "\n",
            QStringLiteral("text/uri-list"));
  round();
  EXPECT_TRUE(files.sent.empty()) << "the poll sent copied files";
  runSync(local.syncClipboardFromLocal());
  ASSERT_EQ(files.sent.size(), 2u);
  EXPECT_EQ(files.sent[0].path, one);
  EXPECT_EQ(files.sent[1].path, two);
  EXPECT_EQ(files.sent[1].bytes, QByteArray("22"));
}

}  // namespace
}  // namespace halvoren::test
