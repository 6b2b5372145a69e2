/*
 * Drives the clipboard companion without a desktop: a fake session records outgoing messages, a
 * memory clipboard counts writes, and a recording sender keeps what a file transfer was given. A
 * typical test puts content on the clipboard, moves the session's manual clock on by one poll
 * interval and then looks at what the recorders hold. The baseline is taken when the poll starts,
 * so content set before startPoll() counts as already known while content set after it counts as a
 * new copy. Tests with two ends give both a session and a clipboard, and carry the messages across
 * by hand with deliver().
 */
#include "services/session/clipboard_sync.h"
#include "clipboard/clipboard_fakes.h"
#include "core/async/run_sync.h"
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace halvoren::test {
namespace {

// The other fields stay unset, so a poll that reads this snapshot has nothing but text to act on.
ClipboardSnapshot textOnly(const QString& text) {
  ClipboardSnapshot s;
  s.text = text;
  return s;
}

ClipboardSnapshot pngOnly(const QByteArray& png) {
  ClipboardSnapshot s;
  s.png = png;
  return s;
}

// ---- The snapshot's pure parts ------------------------------------------------------------------

TEST(ClipboardSnapshotTest, EmptinessFingerprintAndImageKey) {
  // The fingerprint is the text, the image's byte count and the file paths joined by "|", with "#"
  // between the three. Thus "hi" alone gives "hi#0#" and a 30-byte image alone gives "#30#". A "#"
  // inside the text is not escaped, as the last row shows.
  struct Row {
    ClipboardSnapshot snapshot;
    bool empty;
    QString fingerprint;
  };
  ClipboardSnapshot all;
  all.text = QStringLiteral("a#b");
  all.png = QByteArray("\x89PNG", 4);
  all.filePaths = {QStringLiteral("/x/1"), QStringLiteral("/y/2")};
  // Fields that are set but hold nothing must count the same as unset ones, otherwise a blank
  // clipboard would look like a new copy.
  ClipboardSnapshot blanks;
  blanks.text = QString();
  blanks.png = QByteArray();
  const Row rows[] = {
      {ClipboardSnapshot{}, true, QStringLiteral("#0#")},
      {blanks, true, QStringLiteral("#0#")},
      {textOnly(QStringLiteral("hi")), false, QStringLiteral("hi#0#")},
      {pngOnly(QByteArray(30, 'p')), false, QStringLiteral("#30#")},
      {all, false, QStringLiteral("a#b#4#/x/1|/y/2")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.snapshot.isEmpty(), row.empty) << row.fingerprint.toStdString();
    EXPECT_EQ(row.snapshot.fingerprint(), row.fingerprint);
  }

  // The key is built from the size, the first byte and the last byte: 0x89 is 137 and 'z' is 122.
  // Bytes are read as unsigned, so char(255) gives 255 and not -1, and a one-byte image has the
  // same first and last byte.
  EXPECT_EQ(clipboardImageKey(QByteArray("\x89PNGz", 5)), QStringLiteral("img:5:137:122"));
  EXPECT_EQ(clipboardImageKey(QByteArray(1, char(255))), QStringLiteral("img:1:255:255"));

  // 24 bytes is the shortest length accepted here. Length alone is not enough: the 40-byte array
  // below fails because one byte of its signature has been changed.
  EXPECT_TRUE(looksLikeClipboardPng(fakePng(24)));
  EXPECT_FALSE(looksLikeClipboardPng(fakePng(23)));
  QByteArray notPng = fakePng(40);
  notPng[1] = 'Q';
  EXPECT_FALSE(looksLikeClipboardPng(notPng));
}

// ---- The companion on a memory clipboard ----------------------------------------------------------

class ClipboardSyncTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the companion already exists when the folders are made
  // and the file sender is attached. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(QDir().mkpath(downloads()));
    ASSERT_TRUE(QDir().mkpath(scratch()));
    session.files = &files;
  }

  QString downloads() const { return temp.filePath(QStringLiteral("downloads")); }
  QString scratch() const { return temp.filePath(QStringLiteral("tmp")); }

  // The companion goes on using the session and clipboard it is given, so callers declare both
  // before it and they are destroyed after it.
  std::unique_ptr<ClipboardSync> make(FakeClipboardSession& s, MemoryClipboard& c) {
    ClipboardSyncOptions options;
    options.tempDir = scratch();
    // The path is copied into the callback, which therefore does not depend on the fixture object.
    const QString dir = downloads();
    options.downloadDir = [dir] { return dir; };
    return std::make_unique<ClipboardSync>(s, c, options);
  }

  // One call makes one poll due on the manual clock, with no real waiting. Sessions have separate
  // clocks, so a test with two ends must tick both.
  void tick(FakeClipboardSession& s) { s.manualClock.advance(ClipboardSync::pollInterval); }

  QTemporaryDir temp;
  FakeClipboardSession session;
  MemoryClipboard clipboard;
  RecordingFileSender files;
  // Has to stay the last member. Its initialiser reads temp through scratch() and downloads() and
  // hands over session and clipboard, and members are built in order of declaration and destroyed
  // in reverse.
  std::unique_ptr<ClipboardSync> sync = make(session, clipboard);
};

TEST_F(ClipboardSyncTest, ContentPresentAtConnectionIsNotSentButEachNewCopyIsSentOnce) {
  clipboard.content = textOnly(QStringLiteral("before"));
  sync->startPoll();
  ASSERT_TRUE(sync->polling());
  tick(session);
  EXPECT_TRUE(session.sent.isEmpty());

  // A, A again, B, then A: the repeat is quiet, a return to A is a new copy.
  for (const char* copied : {"A", "A", "B", "A"}) {
    clipboard.content = textOnly(QString::fromLatin1(copied));
    tick(session);
    // The second tick reads unchanged content and must stay quiet; without it, a companion that
    // sent on every poll could go unnoticed.
    tick(session);
  }
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(session.sentTexts(), (QStringList{"A", "B", "A"}));
}

// A copy made between two connections belongs to neither: the text is set while the first poll is
// active but is cancelled before a tick can read it, and the second startPoll() takes it in as
// known. lastText() shows that it was recorded although nothing was sent.
TEST_F(ClipboardSyncTest, EveryConnectionTakesANewBaseline) {
  sync->startPoll();
  clipboard.content = textOnly(QStringLiteral("copied while the link was down"));
  sync->cancelPoll();
  tick(session);
  sync->startPoll();
  tick(session);
  EXPECT_TRUE(session.sent.isEmpty());
  EXPECT_EQ(sync->lastText(), QStringLiteral("copied while the link was down"));
}

TEST_F(ClipboardSyncTest, RemoteContentIsAppliedAnnouncedAndNotSentBack) {
  sync->startPoll();
  sync->applyRemoteText(QStringLiteral("from the peer"));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(clipboard.content, textOnly(QStringLiteral("from the peer")));

  const QByteArray png = fakePng(4096, 'q');
  QJsonObject image{
      {"type", "clipboard_image"}, {"mime", "image/png"}, {"data", QString::fromLatin1(png.toBase64())}};
  sync->applyRemoteImage(image);
  EXPECT_EQ(clipboard.content, pngOnly(png));
  // A received image goes to two places, the clipboard and a file in the download folder, and both
  // must hold the decoded bytes unchanged.
  const QStringList saved = QDir(downloads()).entryList({QStringLiteral("clipboard-*.png")}, QDir::Files);
  ASSERT_EQ(saved.size(), 1);
  QFile copy(QDir(downloads()).filePath(saved.front()));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), png);

  EXPECT_EQ(session.eventKinds(), (QStringList{"clipboard_received", "clipboard_received"}));
  // The clipboard now differs from the baseline startPoll() took. Applying remote content must
  // record it as seen, or these ticks would send it straight back to the peer.
  tick(session);
  tick(session);
  EXPECT_TRUE(session.sent.isEmpty());
  // The peer's text is the last text, so asking to send it again sends nothing either.
  runSync(sync->sendClipboardText(QStringLiteral("from the peer")));
  EXPECT_TRUE(session.sent.isEmpty());
}

TEST_F(ClipboardSyncTest, RemoteContentThatCannotBeUsedChangesNothing) {
  // In turn: no data, empty data, text that is not Base64, and a number where a string belongs.
  const QJsonObject unusable[] = {
      {{"type", "clipboard_image"}},
      {{"type", "clipboard_image"}, {"data", ""}},
      {{"type", "clipboard_image"}, {"data", "not*base64!"}},
      {{"type", "clipboard_image"}, {"data", 42}},
  };
  for (const QJsonObject& m : unusable) sync->applyRemoteImage(m);
  sync->applyRemoteText(QString());
  EXPECT_EQ(clipboard.writes, 0);
  // No poll has started in this test, so a fingerprint could only come from a rejected item being
  // recorded as if it had been applied.
  EXPECT_FALSE(sync->lastFingerprint());

  // A clipboard that refuses the write: no notice, and nothing saved.
  clipboard.failWrites = true;
  sync->applyRemoteText(QStringLiteral("t"));
  sync->applyRemoteImage({{"data", QString::fromLatin1(fakePng(64).toBase64())}});
  EXPECT_TRUE(session.fileEvents.empty());
  EXPECT_TRUE(QDir(downloads()).isEmpty());
}

// A peer that floods images fills neither the clipboard's history nor the download folder.
TEST_F(ClipboardSyncTest, ReceivedImagesAreCappedPerMinute) {
  // The size grows with i, so no two images of one flood are equal and the limit alone can hold
  // them back. The messages carry no "mime", which is accepted.
  auto flood = [&](int count, char tag) {
    for (int i = 0; i < count; ++i) {
      QByteArray png = fakePng(64 + i, tag);
      sync->applyRemoteImage({{"type", "clipboard_image"}, {"data", QString::fromLatin1(png.toBase64())}});
      // Distinct names for the saved copies, as real time would give them.
      session.manualClock.advance(Ms(10));
    }
  };
  auto saved = [&] {
    return QDir(downloads()).entryList({QStringLiteral("clipboard-*.png")}, QDir::Files).size();
  };
  // 300 images at 10 ms apart cover 3 seconds of clock time, well inside a single minute.
  flood(300, 'a');
  EXPECT_EQ(saved(), ClipboardSync::maxReceivedImagesPerMinute);
  EXPECT_EQ(clipboard.writes, ClipboardSync::maxReceivedImagesPerMinute);
  EXPECT_EQ(session.fileEvents.size(), size_t(ClipboardSync::maxReceivedImagesPerMinute));

  // A minute after the first of them, room again.
  session.manualClock.advance(Ms(60000));
  flood(1, 'b');
  EXPECT_EQ(saved(), ClipboardSync::maxReceivedImagesPerMinute + 1);
  EXPECT_EQ(clipboard.content, pngOnly(fakePng(64, 'b')));
}

// An image travels as one message only when that message fits the data channel; otherwise it
// travels as a quiet file transfer, from a temporary copy that is gone afterwards.
TEST_F(ClipboardSyncTest, ImagesThatFitOneMessageTravelAsMessagesLargerOnesAsQuietFiles) {
  sync->startPoll();
  // Base64 turns 3 bytes into 4 characters, so 48000 bytes become 64000 characters and 49200 bytes
  // become 65600, before the JSON around them is counted. The channel's limit falls between the
  // two.
  const QByteArray fits = fakePng(48000, 'a');
  clipboard.content = pngOnly(fits);
  tick(session);
  ASSERT_EQ(session.sentImages(), 1);
  const QJsonObject message = session.sent.front();
  EXPECT_EQ(message.value("mime").toString(), QStringLiteral("image/png"));
  EXPECT_EQ(QByteArray::fromBase64(message.value("data").toString().toLatin1()), fits);
  EXPECT_TRUE(files.sent.empty());

  // An image of exactly maxMessageImageBytes also goes as a file, so the size of the encoded
  // message decides and not that constant alone. No peer has announced that it takes parts, which
  // leaves the file as the way out.
  const QByteArray larger[] = {fakePng(49200, 'b'), fakePng(ClipboardSync::maxMessageImageBytes, 'c'),
                               fakePng(ClipboardSync::maxMessageImageBytes + 1, 'd')};
  for (const QByteArray& png : larger) {
    clipboard.content = pngOnly(png);
    tick(session);
    tick(session);
    ASSERT_FALSE(files.sent.empty());
    EXPECT_TRUE(files.sent.back().quiet);
    // The sender recorded the bytes during the transfer; by now the file itself is gone, as
    // checked below.
    EXPECT_EQ(files.sent.back().bytes, png);
    EXPECT_TRUE(QFileInfo(files.sent.back().path).fileName().startsWith(QLatin1String("halvoren-clip-")));
    EXPECT_FALSE(QFile::exists(files.sent.back().path)) << "the temporary copy outlived its transfer";
  }
  EXPECT_EQ(files.sent.size(), 3u);
  EXPECT_EQ(session.sentImages(), 1);
}

// Text goes the way a large image goes: one "clipboard" message while that fits the data
// channel, otherwise a quiet file from a temporary copy that is gone afterwards. What counts is
// the message's UTF-8 size, escapes included, not the number of characters.
TEST_F(ClipboardSyncTest, TextLongerThanOneMessageTravelsAsAQuietTextFile) {
  const QJsonObject emptyText{{"type", "clipboard"}, {"text", ""}};
  // The bytes left for the text once the JSON around it is paid for. If room were 100, 100 letters
  // would just fit, 34 three-byte characters would need 102 bytes, and 51 quotes would also need
  // 102 because each is written as a backslash and a quote.
  const qsizetype room =
      ClipboardSync::maxChannelMessageBytes - QJsonDocument(emptyText).toJson(QJsonDocument::Compact).size();
  struct Case {
    const char* name;
    QString text;
    bool asFile;
  };
  const Case cases[] = {
      {"fills the message exactly", QString(room, QLatin1Char('a')), false},
      {"one byte more", QString(room + 1, QLatin1Char('b')), true},
      {"three-byte characters", QString(room / 3 + 1, QChar(0x4e2d)), true},
      {"quotes doubled by escaping", QString(room / 2 + 1, QLatin1Char('"')), true},
      {"two megabytes", QString(2 << 20, QLatin1Char('c')), true},
  };
  sync->startPoll();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorders keep adding up over the cases, so each case compares against the counts from
    // before its own copy.
    const qsizetype messagesBefore = session.sent.size();
    const size_t filesBefore = files.sent.size();
    clipboard.content = textOnly(c.text);
    tick(session);
    tick(session);
    if (!c.asFile) {
      EXPECT_EQ(files.sent.size(), filesBefore);
      ASSERT_EQ(session.sent.size(), messagesBefore + 1);
      EXPECT_EQ(session.sentTexts().back(), c.text);
      continue;
    }
    EXPECT_EQ(session.sent.size(), messagesBefore);
    ASSERT_EQ(files.sent.size(), filesBefore + 1);
    const RecordingFileSender::Sent& sent = files.sent.back();
    EXPECT_TRUE(sent.quiet);
    // The file holds the plain UTF-8 text, without the JSON escapes that made it too large for a
    // message.
    EXPECT_EQ(sent.bytes, c.text.toUtf8());
    const QString name = QFileInfo(sent.path).fileName();
    EXPECT_TRUE(name.startsWith(QLatin1String("halvoren-clip-")) && name.endsWith(QLatin1String(".txt")))
        << qPrintable(name);
    EXPECT_FALSE(QFile::exists(sent.path)) << "the temporary copy outlived its transfer";
  }

  // Asked for directly, a long text takes the same way, and a failed transfer reaches the
  // caller without leaving the copy behind.
  const QString longText(room + 10, QLatin1Char('d'));
  runSync(sync->sendClipboardText(longText));
  ASSERT_EQ(files.sent.back().bytes, longText.toUtf8());
  files.fail = true;
  // The added letter makes this a new text. Repeating longText would count as unchanged, nothing
  // would be sent and nothing would throw.
  EXPECT_ANY_THROW(runSync(sync->sendClipboardText(longText + QLatin1Char('e'))));
  EXPECT_TRUE(QDir(scratch()).isEmpty());
}

// The same failure ends differently depending on who asked: a poll tick absorbs it so that later
// copies still go out, while an explicit sync throws to its caller. In both cases the temporary
// copy must be gone.
TEST_F(ClipboardSyncTest, AnOversizedImageWithoutAWorkingTransferEndsOnlyThatTick) {
  struct Case {
    const char* name;
    bool withCompanion;
  };
  FileTransferHook noTransfer;  // what a session without the transfer companion has
  for (const Case c : {Case{"no companion", false}, Case{"transfer fails", true}}) {
    SCOPED_TRACE(c.name);
    FakeClipboardSession s;
    MemoryClipboard cb;
    RecordingFileSender failing;
    failing.fail = true;
    s.files = c.withCompanion ? static_cast<FileTransferHook*>(&failing) : &noTransfer;
    auto companion = make(s, cb);
    companion->startPoll();
    cb.content = pngOnly(fakePng(ClipboardSync::maxMessageImageBytes + 100));
    tick(s);
    EXPECT_TRUE(s.sent.isEmpty());
    EXPECT_TRUE(QDir(scratch()).isEmpty()) << "temporary image left behind";
    // The poll goes on.
    cb.content = textOnly(QStringLiteral("later"));
    tick(s);
    EXPECT_EQ(s.sentTexts(), QStringList{"later"});
    // Asked for explicitly, the failure reaches the caller.
    cb.content = pngOnly(fakePng(ClipboardSync::maxMessageImageBytes + 200));
    EXPECT_ANY_THROW(runSync(companion->syncClipboardFromLocal()));
    EXPECT_TRUE(QDir(scratch()).isEmpty());
  }
}

TEST_F(ClipboardSyncTest, ExplicitSyncSendsFilesAndRepeatsImagesButNotText) {
  QFile a(temp.filePath("a.txt")), b(temp.filePath("b.bin"));
  ASSERT_TRUE(a.open(QIODevice::WriteOnly) && a.write("aaa") == 3);
  ASSERT_TRUE(b.open(QIODevice::WriteOnly) && b.write("bb") == 2);
  // Closing flushes QFile's buffer, so the bytes are on disk before another reader opens these
  // paths.
  a.close(), b.close();
  ClipboardSnapshot snapshot;
  snapshot.text = QStringLiteral("caption");
  snapshot.png = fakePng(100);
  // The missing path and the folder must be skipped without holding up b.bin, which comes after
  // them.
  snapshot.filePaths = {a.fileName(), temp.filePath("gone.txt"), temp.path(), b.fileName()};
  clipboard.content = snapshot;

  // The poll never sends files.
  sync->startPoll();
  // The added path changes the fingerprint, so the poll does see a change, but the text and image
  // are still those of the baseline and are not sent again. The path is a duplicate on purpose: an
  // explicit sync sends a file as often as it is listed.
  clipboard.content.filePaths.append(a.fileName());
  tick(session);
  EXPECT_TRUE(files.sent.empty());
  EXPECT_TRUE(session.sent.isEmpty());

  // A file that fails does not stop the next one.
  files.fail = true;
  // The sender records an attempt even when it fails, so the failed transfers can be counted.
  // Unlike a failed temporary copy, a listed file that fails does not make the explicit sync
  // throw.
  runSync(sync->syncClipboardFromLocal());
  runSync(sync->syncClipboardFromLocal());
  EXPECT_TRUE(session.sentTexts().isEmpty()) << "unchanged text sent again";
  EXPECT_EQ(session.sentImages(), 2);
  std::vector<QString> paths;
  for (const auto& f : files.sent) {
    paths.push_back(f.path);
    EXPECT_TRUE(f.quiet);
  }
  // The order of the list is kept and a.txt appears twice; two syncs give this sequence two times
  // over.
  const std::vector<QString> once = {a.fileName(), b.fileName(), a.fileName()};
  std::vector<QString> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(paths, twice);
}

TEST_F(ClipboardSyncTest, NothingIsSentOnceTheSessionIsDisposedOrThePollCancelled) {
  sync->startPoll();
  clipboard.content = textOnly(QStringLiteral("x"));
  sync->cancelPoll();
  tick(session);
  EXPECT_FALSE(sync->polling());
  sync->startPoll();
  session.disposed = true;
  tick(session);
  EXPECT_TRUE(session.sent.isEmpty());

  // A clipboard that cannot be read yields nothing and stops nothing.
  FakeClipboardSession s;
  MemoryClipboard cb;
  // Reads fail both at startPoll() and at the first tick, so there is no baseline. The first
  // content that can be read then counts as a new copy and is sent.
  cb.failReads = true;
  auto companion = make(s, cb);
  companion->startPoll();
  tick(s);
  cb.failReads = false;
  cb.content = textOnly(QStringLiteral("y"));
  tick(s);
  EXPECT_EQ(s.sentTexts(), QStringList{"y"});
}

// ---- Two ends, each polling its own clipboard ------------------------------------------------------

// A copy that must travel as a file is readable by this user alone while it exists: other users
// share the temporary folder. Whatever the process's umask.
TEST_F(ClipboardSyncTest, ItemsSentAsFilesAreWrittenPrivately) {
  // With an empty mask, the mode bits asked for are the ones the file gets, so the 0600 and 0700
  // below must come from the code that creates the copy and not from the environment.
  const mode_t oldMask = ::umask(0);
  const QJsonObject emptyText{{"type", "clipboard"}, {"text", ""}};
  struct Case {
    const char* name;
    ClipboardSnapshot content;
  };
  const Case cases[] = {
      {"long text", textOnly(QString(ClipboardSync::maxChannelMessageBytes + 1, QLatin1Char('t')))},
      {"large image", pngOnly(fakePng(ClipboardSync::maxMessageImageBytes + 1, 'i'))},
  };
  sync->startPoll();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard.content = c.content;
    tick(session);
    ASSERT_FALSE(files.sent.empty());
    // Both modes were recorded at the time of the send, since the file and its folder are removed
    // afterwards.
    EXPECT_EQ(files.sent.back().fileMode, 0600);
    EXPECT_EQ(files.sent.back().folderMode, 0700);
    EXPECT_NE(QFileInfo(files.sent.back().path).absolutePath(), QFileInfo(scratch()).absoluteFilePath())
        << "not straight in the shared folder";
  }
  EXPECT_EQ(files.sent.size(), 2u);
  EXPECT_TRUE(QDir(scratch()).isEmpty()) << "the private folder outlived its send";
  ::umask(oldMask);
}

// Between two ends that both announce it, an item too large for one message lands on the
// peer's clipboard; a peer that never announced gets it as a file, as before.
TEST_F(ClipboardSyncTest, LargeItemsReachThePeersClipboardWhenItAnnouncedParts) {
  struct Case {
    const char* name;
    ClipboardSnapshot content;
    bool peerAnnounces;
  };
  // Each character takes three bytes in UTF-8, so this is 9 * partBytes + 51 bytes. The item spans
  // many parts, and joining them in the right order matters.
  const QString longText = QString(3 * ClipboardSync::partBytes + 17, QChar(0x4e2d));
  const QByteArray bigPng = fakePng(2'000'000, 'q');
  const Case cases[] = {
      {"long text, peer announces", textOnly(longText), true},
      {"large image, peer announces", pngOnly(bigPng), true},
      {"long text, older peer", textOnly(longText + "x"), false},
      {"large image, older peer", pngOnly(fakePng(2'000'001, 'r')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClipboardSession hereSession;
    MemoryClipboard here;
    RecordingFileSender hereFiles;
    hereSession.files = &hereFiles;
    auto mine = make(hereSession, here);
    FakeClipboardSession peerSession;
    MemoryClipboard peer;
    auto theirs = make(peerSession, peer);
    mine->startPoll();
    theirs->startPoll();
    // The announcements must cross before anything is copied, because the route is chosen when the
    // poll finds the item. Passing false for the peer's announcement leaves this end unaware that
    // parts are accepted, so it falls back to a file.
    deliver(hereSession, *theirs);
    deliver(peerSession, *mine, c.peerAnnounces);
    EXPECT_EQ(mine->peerTakesParts(), c.peerAnnounces);

    here.content = c.content;
    tick(hereSession);
    deliver(hereSession, *theirs);
    if (c.peerAnnounces) {
      EXPECT_TRUE(hereFiles.sent.empty());
      EXPECT_EQ(peer.content, c.content);
      ASSERT_FALSE(peerSession.fileEvents.empty());
      EXPECT_EQ(peerSession.fileEvents.back().kind, "clipboard_received");
      // And it is not sent back by the peer's next poll.
      tick(peerSession);
      EXPECT_TRUE(peerSession.sent.isEmpty());
    } else {
      EXPECT_EQ(hereSession.sentParts(), 0);
      ASSERT_EQ(hereFiles.sent.size(), 1u);
      EXPECT_EQ(peer.writes, 0);
    }
  }
}

// Parts that do not add up to one whole item, in order, within the limit, change nothing.
TEST_F(ClipboardSyncTest, PartsThatDoNotMakeOneWholeItemAreDropped) {
  // total and offset are doubles because JSON numbers are, which also lets a case pass a fraction
  // such as 2.5. Both count bytes of the decoded data.
  auto part = [](const QString& id, const QString& kind, double total, double offset,
                 const QByteArray& data) {
    return QJsonObject{{"type", "clipboard_part"}, {"id", id},         {"kind", kind},
                       {"total", total},           {"offset", offset}, {"data", QString(data.toBase64())}};
  };
  struct Case {
    const char* name;
    std::vector<QJsonObject> parts;
  };
  const double limit = double(ClipboardSync::maxPartedItemBytes);
  // A part must begin where the previous one ended. After "abc" the next offset has to be 3, so 4
  // leaves a gap; 3 + 2 = 5 bytes overrun a total of 4. In the changed size case 3 + 4 does equal
  // the new total of 7, but the item began with 6. The last case shows that a broken item stays
  // broken: the part at offset 3 would have completed it, had the one at 9 not come between.
  const Case cases[] = {
      {"a gap", {part("a", "text", 6, 0, "abc"), part("a", "text", 6, 4, "ef")}},
      {"out of order", {part("a", "text", 6, 3, "def"), part("a", "text", 6, 0, "abc")}},
      {"more than announced", {part("a", "text", 4, 0, "abc"), part("a", "text", 4, 3, "de")}},
      {"another item's part", {part("a", "text", 6, 0, "abc"), part("b", "text", 6, 3, "def")}},
      {"a changed size", {part("a", "text", 6, 0, "abc"), part("a", "text", 7, 3, "defg")}},
      {"over the limit", {part("a", "text", limit + 1, 0, "abc")}},
      {"an unknown kind", {part("a", "html", 3, 0, "abc")}},
      {"a fractional offset", {part("a", "text", 6, 0, "abc"), part("a", "text", 6, 2.5, "def")}},
      {"not Base64",
       {QJsonObject{{"type", "clipboard_part"},
                    {"id", "a"},
                    {"kind", "text"},
                    {"total", 3},
                    {"offset", 0},
                    {"data", "*!*"}}}},
      {"a broken item, then a part of it",
       {part("a", "text", 6, 0, "abc"), part("a", "text", 6, 9, "x"), part("a", "text", 6, 3, "def")}},
  };
  // All cases run on one companion and mostly reuse the id "a", so whatever one case leaves behind
  // meets the next. The write count is never reset and must stay at zero throughout.
  for (const Case& c : cases) {
    for (const QJsonObject& m : c.parts) sync->takeMessage(m);
    EXPECT_EQ(clipboard.writes, 0) << c.name;
  }
  // The same machinery takes a whole item.
  sync->takeMessage(part("z", "text", 6, 0, "abc"));
  sync->takeMessage(part("z", "text", 6, 3, "def"));
  EXPECT_EQ(clipboard.content, textOnly("abcdef"));
}

// With automatic sync off, nothing is read, sent or applied on its own; asking still sends.
TEST_F(ClipboardSyncTest, AutomaticSyncCanBePaused) {
  bool automatic = false;
  ClipboardSyncOptions options;
  options.tempDir = scratch();
  options.downloadDir = [dir = downloads()] { return dir; };
  // The setting is asked for through a callback that refers to the local variable, so changing it
  // later affects the companion already built.
  options.autoSync = [&automatic] { return automatic; };
  // Shares the session and clipboard with the fixture's own companion, which stays silent because
  // its poll is never started.
  auto paused = std::make_unique<ClipboardSync>(session, clipboard, options);
  paused->startPoll();
  clipboard.content = textOnly(QStringLiteral("private"));
  tick(session);
  tick(session);
  EXPECT_TRUE(session.sent.isEmpty());
  paused->applyRemoteText(QStringLiteral("from the host"));
  paused->applyRemoteImage({{"type", "clipboard_image"}, {"data", QString(fakePng(64).toBase64())}});
  EXPECT_EQ(clipboard.writes, 0);
  EXPECT_TRUE(QDir(downloads()).isEmpty());

  // The text still counts as new here. Had the paused ticks recorded it as seen, the explicit sync
  // would take it for unchanged and send nothing.
  runSync(paused->syncClipboardFromLocal());
  EXPECT_EQ(session.sentTexts(), QStringList{"private"});

  automatic = true;
  paused->applyRemoteText(QStringLiteral("from the host"));
  EXPECT_EQ(clipboard.content, textOnly(QStringLiteral("from the host")));
}

TEST_F(ClipboardSyncTest, TwoEndsStayInStepWithoutEchoes) {
  FakeClipboardSession otherSession;
  MemoryClipboard otherClipboard;
  auto other = make(otherSession, otherClipboard);
  sync->startPoll();
  other->startPoll();
  // Both ends poll before anything is delivered, so content that arrives in one round is first
  // read by the receiver's poll in the next. An echo would show up in the second round, which is
  // why three are run.
  auto round = [&] {
    tick(session);
    tick(otherSession);
    deliver(session, *other);
    deliver(otherSession, *sync);
  };

  clipboard.content = textOnly(QStringLiteral("here"));
  for (int i = 0; i < 3; ++i) round();
  EXPECT_EQ(otherClipboard.content, textOnly(QStringLiteral("here")));
  // The write counts reveal an echo that the contents would hide: text sent back would leave both
  // clipboards looking right but raise the count on this side from 0 to 1.
  EXPECT_EQ(otherClipboard.writes, 1);
  EXPECT_EQ(clipboard.writes, 0);

  otherClipboard.content = pngOnly(fakePng(500, 'w'));
  for (int i = 0; i < 3; ++i) round();
  EXPECT_EQ(clipboard.content, pngOnly(fakePng(500, 'w')));
  // The image crosses in the other direction, so each clipboard has now been written once, by the
  // other end's copy.
  EXPECT_EQ(clipboard.writes, 1);
  EXPECT_EQ(otherClipboard.writes, 1);
}

}  // namespace
}  // namespace halvoren::test
