// The transfer companion on its own: codec, hash, names, and the receiver fed by hand through a
// session that only records what it is given.
#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "services/session/file_chunk_codec.h"
#include "services/session/file_transfer.h"
#include "services/session/received_file_naming.h"
#include "services/session/rolling_sha256.h"
#include "support/event_pump.h"
#include "transfer/recording_session_context.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

// Checks the file transfer code without a peer. The first tests call the helpers directly: the
// chunk frame, the rolling hash, and the rules for names and ids. The rest use a fixture that
// feeds messages and encoded chunks to one FileTransfer, then compares the replies and events
// recorded by the context with what is really in a temporary download folder. The fixture's input
// helpers return only once the receiver has handled what they enqueued, so a test can assert right
// after each call. Refusals are checked from both sides: the code sent back, and no file, not even
// a partial one, left behind.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace halvoren::test {
namespace {

// Gives the raw digest, not hex; callers that compare or send text add toHex themselves.
QByteArray sha256(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// What comes out of a frame is not always what went in, so each case states the expected id and
// index separately from those it encodes.
TEST(FileChunkCodecTest, EncodeDecodeTable) {
  const QString longId(300, QLatin1Char('x'));
  struct Case {
    QByteArray payload;
    QString id;
    quint64 index;
    QString expectedId;
    quint32 expectedIndex;
  };
  // The 300-character id comes back cut to 255. The index is carried in 32 bits, so 2^32 + 5 comes
  // back as 5, while 0xffffffff is the largest that survives unchanged.
  const Case cases[] = {
      {QByteArray("abc"), QStringLiteral("1-0"), 7, QStringLiteral("1-0"), 7},
      {QByteArray(), QStringLiteral("t"), 0, QStringLiteral("t"), 0},
      {QByteArray(49152, 'z'), longId, 1, longId.left(255), 1},
      {QByteArray("p"), QString(), (quint64(1) << 32) + 5, QString(), 5},
      {QByteArray("q"), QStringLiteral("é"), 0xffffffffu, QStringLiteral("é"), 0xffffffffu},
  };
  for (const Case& c : cases) {
    const QByteArray frame = FileChunkCodec::encode(c.payload, c.id, c.index);
    EXPECT_EQ(frame.left(4), QByteArray("HV\x01\x01", 4));
    const auto chunk = FileChunkCodec::decode(frame);
    // Nine bytes precede the id, so one byte of id or payload makes the smallest valid frame of
    // ten. The case with id "t" and no payload and the one with payload "p" and no id both sit
    // exactly there and must decode.
    if (frame.size() < 10) {
      EXPECT_FALSE(chunk);  // an empty payload with an empty id is below the minimum frame
      continue;
    }
    // Must be an ASSERT: the lines below dereference the result, which is empty when a frame is
    // refused.
    ASSERT_TRUE(chunk) << c.id.toStdString();
    EXPECT_EQ(chunk->payload, c.payload);
    EXPECT_EQ(chunk->id, c.expectedId);
    EXPECT_EQ(chunk->index, c.expectedIndex);
  }

  const QByteArray good = FileChunkCodec::encode("payload", QStringLiteral("abc"), 1);
  QByteArray badMagic = good;
  badMagic[1] = 'X';
  QByteArray badVersion = good;
  badVersion[3] = 2;
  // Eleven bytes in all, so the frame passes the minimum of ten and can only be refused because
  // its claimed id length runs past its end.
  QByteArray claimsLongerId = good.left(9) + "ab";  // L = 3, two bytes follow
  // The nine-byte entry is one short of the minimum. Each of the other damaged frames is wrong in
  // one respect only, so one missing check cannot hide behind another.
  const QByteArray rejected[] = {QByteArray(), good.left(9), badMagic, badVersion, claimsLongerId};
  for (const QByteArray& frame : rejected)
    EXPECT_FALSE(FileChunkCodec::decode(frame)) << frame.toHex().toStdString();
}

TEST(RollingSha256Test, PiecesMatchOneShotAndFinishIsStable) {
  // Finishing with nothing added must give the digest of empty input, which is what an empty
  // file's end message carries.
  RollingSha256 empty;
  EXPECT_EQ(empty.finishHex(), QString::fromLatin1(sha256(QByteArray()).toHex()));

  const QByteArray data = QByteArray(100000, 'a') + QByteArray("tail");
  RollingSha256 rolling;
  // 100004 bytes make 24 full pieces and a last one of 1700, since mid stops at the end of the
  // data. The sum must not depend on where the pieces are cut.
  for (qsizetype at = 0; at < data.size(); at += 4096) rolling.add(data.mid(at, 4096));
  rolling.add(QByteArray());
  EXPECT_EQ(rolling.finish(), sha256(data));
  // finish has already been called, so the digest is fixed: later bytes must not change it, and
  // asking again must give the same value.
  rolling.add("more");  // ignored once finished
  EXPECT_EQ(rolling.finishHex(), QString::fromLatin1(sha256(data).toHex()));
}

TEST(FileTransferNamesTest, SanitizeSpeedAndUniqueTargets) {
  // Each pair is the name a peer sends and the name used on disk. Only the part after the last
  // slash or backslash counts, each forbidden or control character becomes one underscore, and a
  // name with nothing usable left becomes file.bin. Right-to-left letters stay, because only the
  // invisible direction marks are removed.
  const std::pair<QString, QString> names[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.txt", "evil.txt"},
      {"a:b.txt", "a_b.txt"},
      {"we<i>rd|na?me*\".txt", "we_i_rd_na_me__.txt"},
      {QStringLiteral("ctl\x01\x1f.txt"), "ctl__.txt"},
      {"..", "file.bin"},
      {".", "file.bin"},
      {"dir/..", "file.bin"},
      {"", "file.bin"},
      {"dir/", "file.bin"},
      // Direction controls, which let a name read differently from what it is, are dropped.
      {QStringLiteral("photo\u202Egpj.exe"), "photogpj.exe"},
      {QStringLiteral("a\u202A\u202B\u202C\u202D\u202Eb"), "ab"},
      {QStringLiteral("a\u2066\u2067\u2068\u2069b"), "ab"},
      {QStringLiteral("a\u200E\u200F\u061Cb.txt"), "ab.txt"},
      {QStringLiteral("\u202E"), "file.bin"},
      {QStringLiteral("\u05D0\u05D1.txt"), QStringLiteral("\u05D0\u05D1.txt")},
  };
  for (const auto& [in, out] : names)
    EXPECT_EQ(ReceivedFileNaming::sanitizeName(in), out) << in.toStdString();

  // Units step by 1024, with one decimal from KB upwards and none below: 1023 stays in bytes, and
  // 1536 / 1024 gives 1.5 KB/s.
  const std::pair<double, QString> speeds[] = {
      {0, "0 B/s"}, {1023, "1023 B/s"}, {1024, "1.0 KB/s"}, {1536, "1.5 KB/s"}, {1048576 * 2.5, "2.5 MB/s"}};
  for (const auto& [bps, text] : speeds) EXPECT_EQ(TransferProgress::formatSpeed(bps), text) << bps;

  QTemporaryDir dir;
  // The same name is asked for three times; the number goes before the extension and starts at 1
  // for the first clash.
  const QStringList expected = {"a.txt", "a (1).txt", "a (2).txt"};
  for (const QString& name : expected) {
    const QString target = ReceivedFileNaming::uniqueTargetFile(dir.path(), QStringLiteral("a.txt"), 42);
    EXPECT_EQ(QFileInfo(target).fileName(), name);
    // Creating the file is what takes the name. Without it the next round would be offered the
    // same target again.
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A leading dot with nothing before it is part of the name, so a free name like this comes back
  // whole.
  EXPECT_EQ(QFileInfo(ReceivedFileNaming::uniqueTargetFile(dir.path(), ".hidden", 1)).fileName(), ".hidden");
}

TEST(FileTransferIdTest, OnlyPlainTokensAreAccepted) {
  // Accepted ids hold ASCII letters, digits, dashes and underscores, up to 64 characters. The rule
  // matters because the id becomes part of the partial file's name, so a separator or dot in it
  // could point elsewhere or imitate another file.
  const std::pair<QString, bool> ids[] = {{"1734000000000000-0", true},
                                          {"abc_DEF-9", true},
                                          {QString(64, 'a'), true},
                                          {QString(65, 'a'), false},
                                          {"../x", false},
                                          {"a/b", false},
                                          {"a b", false},
                                          {"é", false},
                                          {"x.partial", false}};
  for (const auto& [id, ok] : ids)
    EXPECT_EQ(ReceivedFileNaming::isValidTransferId(id), ok) << id.toStdString();
}

// Gives each test its own folder, recording context and FileTransfer. Replies gather in
// context.sent and events in context.events, both oldest first, so back() is the latest.
class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    // A subfolder rather than the root itself, so that a file written one level too high shows up
    // in the root's listing.
    downloads = QDir(root.path()).filePath("downloads");
    FileTransferOptions options{downloads};
    // Reads the member at each call instead of copying it, so a test can change the reported disk
    // space after the transfer has been built.
    options.diskSpace = [this](const QString&) { return space; };
    transfer = std::make_unique<FileTransfer>(context, options);
  }

  void message(const QJsonObject& m) {
    transfer->enqueueMessage(m);
    settle();
  }
  // The size travels as a JSON number, a double, which is exact for whole numbers up to 2^53.
  // Sizes in these tests that matter to the byte, such as 10 GiB + 1, therefore arrive unchanged.
  void start(const QString& id, const QString& name, qint64 size) {
    message({{"type", "file_start"}, {"id", id}, {"name", name}, {"size", double(size)}, {"bin", true}});
  }
  // Goes through the real encoder, so the receiver has to unpack the frame too. The index is cast
  // to unsigned and must not be negative.
  void chunk(const QString& id, qint64 index, const QByteArray& bytes) {
    transfer->enqueueBinary(FileChunkCodec::encode(bytes, id, quint64(index)));
    settle();
  }
  // The receiver handles what it is given one item at a time, in order, so once the refusal of
  // an end for a transfer nobody started is out, everything enqueued before it has been
  // handled. That refusal is then dropped again, so the tests see only their own traffic.
  void settle() {
    // A new number for each call, so the refusal of an earlier marker cannot end this wait too
    // soon.
    const QString marker = QStringLiteral("settled-%1").arg(++_markers);
    transfer->enqueueMessage({{"type", "file_end"}, {"id", marker}});
    const auto isMarker = [&] {
      return !context.sent.empty() && context.sent.back().value("id").toString() == marker;
    };
    // On a timeout this ASSERT leaves only settle, not the test that called it: the failure is
    // recorded and the test goes on.
    ASSERT_TRUE(pumpUntil(isMarker)) << "the receiver never got to " << marker.toStdString();
    EXPECT_EQ(context.sent.back().value("error").toString(), "unknown_id");
    context.sent.pop_back();
  }
  // The hash is taken from the content the caller says the file has, not from the chunks sent, so
  // a test can cause a mismatch by passing other bytes.
  void end(const QString& id, const QByteArray& whole) {
    message({{"type", "file_end"}, {"id", id}, {"sha256", QString::fromLatin1(sha256(whole).toHex())}});
  }
  // Forgets every incoming file, as the end of a session does.
  void runCleanUp() { runSync(transfer->cleanUpIncoming()); }
  // Gives an empty object when no such message was sent, so a comparison on its fields fails as a
  // plain mismatch instead of reading past an empty list.
  QJsonObject lastOfType(const QString& type) const {
    auto all = context.sentOfType(type);
    return all.empty() ? QJsonObject() : all.back();
  }
  // Hidden files are listed because a partial file's name starts with a dot; without that flag,
  // checks that nothing is left behind would miss it. Sorting by name lets tests compare whole
  // lists.
  QStringList files() const {
    return QDir(downloads).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  // A missing file gives a marker text, so it cannot pass for a file that exists and is empty.
  QByteArray contents(const QString& name) const {
    QFile f(QDir(downloads).filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  // Members are destroyed in reverse order, so the transfer goes first, while the context, the
  // disk space value and the folder it uses still exist. Keep transfer below them.
  QTemporaryDir root;
  QString downloads;
  RecordingSessionContext context;
  // What the download folder's file system reports; nothing = unknown, so never a refusal.
  std::optional<DiskSpace> space;
  std::unique_ptr<FileTransfer> transfer;

 private:
  int _markers = 0;
};

TEST_F(ReceiverTest, OutOfOrderAndDuplicateChunksAreWrittenInOrder) {
  const QByteArray c0(FileSender::chunkBytes, 'a'), c1(FileSender::chunkBytes, 'b'), c2("tail");
  start("t1", "order.bin", c0.size() + c1.size() + c2.size());
  // Chunk 2 comes before chunk 1 and has to wait for it. The second copy of chunk 1 comes when
  // that index is already written and must be dropped, or the file would grow past its declared
  // size.
  for (const auto& [index, bytes] : {std::pair{0, c0}, {2, c2}, {1, c1}, {1, c1}}) chunk("t1", index, bytes);
  end("t1", c0 + c1 + c2);
  EXPECT_EQ(lastOfType("file_ack").value("id").toString(), "t1");
  EXPECT_EQ(files(), QStringList{"order.bin"});
  EXPECT_EQ(contents("order.bin"), c0 + c1 + c2);
  ASSERT_TRUE(context.hasEvent("file_saved"));
}

TEST_F(ReceiverTest, AcknowledgesEveryEightChunks) {
  // 17 bytes sent as 17 one-byte chunks, which also shows that a chunk may be shorter than the
  // sender's usual size.
  start("t1", "acks.bin", 17);
  for (int i = 0; i < 17; ++i) chunk("t1", i, "x");
  std::vector<int> acked;
  for (const QJsonObject& m : context.sentOfType("file_chunk_ack")) {
    acked.push_back(m.value("index").toInt());
    // Each one also says how much this receiver takes in flight, for a sender that reads it.
    EXPECT_EQ(m.value("window").toInteger(), FileReceiver::announcedWindowChunks);
  }
  // The first acknowledgement counts from the -1 the file starts with.
  EXPECT_EQ(acked, (std::vector<int>{7, 15}));
}

TEST_F(ReceiverTest, SixtySixthWaitingChunkFailsTheFile) {
  // Room for 100 chunks of four bytes, so the 66 sent here, 264 bytes, stay below the declared 400
  // and only the number waiting can fail the file.
  start("t1", "gap.bin", 100 * 4);
  // Chunk 0 is left out on purpose, so nothing can be written and all 65 have to wait, which is
  // still allowed.
  for (int i = 1; i <= 65; ++i) chunk("t1", i, "abcd");
  EXPECT_TRUE(context.sentOfType("file_nack").empty());
  chunk("t1", 66, "abcd");
  // The code names the index that arrived and then the one still expected: 66 came while 0 was
  // missing.
  EXPECT_EQ(lastOfType("file_nack").value("error").toString(), "out_of_order:66/0");
  EXPECT_TRUE(context.hasEvent("file_failed"));
  EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
}

TEST_F(ReceiverTest, IncompleteEndAsksToResumeThenSaves) {
  const QByteArray c0(FileSender::chunkBytes, 'a'), c1(FileSender::chunkBytes, 'b'), c2("end");
  start("t1", "resume.bin", c0.size() + c1.size() + c2.size());
  chunk("t1", 0, c0);
  chunk("t1", 2, c2);
  end("t1", c0 + c1 + c2);
  const QJsonObject nack = lastOfType("file_nack");
  EXPECT_EQ(nack.value("error").toString(), "incomplete");
  // Only bytes written in order count. Chunk 2 has arrived but is waiting, so the resume point is
  // the end of chunk 0, at index 1.
  EXPECT_EQ(nack.value("resumeFrom").toInteger(), FileSender::chunkBytes);
  EXPECT_EQ(nack.value("resumeIndex").toInteger(), 1);
  // Chunk 2 is not sent again, so the refused end must have left both the file and its waiting
  // chunk in place. The end itself does have to be repeated.
  chunk("t1", 1, c1);
  end("t1", c0 + c1 + c2);
  EXPECT_EQ(lastOfType("file_ack").value("id").toString(), "t1");
  EXPECT_EQ(contents("resume.bin"), c0 + c1 + c2);
}

// A file whose sender went quiet without an end or an abort counts as a transfer under way (the
// session's longer silence limit) only while its data still comes.
TEST_F(ReceiverTest, AnIncomingFileThatWentSilentNoLongerCountsAsBusy) {
  ManualClock clock;
  context.manualClock = &clock;
  EXPECT_FALSE(transfer->busy());
  start("t1", "stalled.bin", 100);
  EXPECT_TRUE(transfer->busy());
  // Stops a second short of the limit, so the chunk that follows restarts the count. The next step
  // then brings the time since the start well past the limit, yet only that since the chunk
  // matters.
  clock.advance(Ms(FileReceiver::kIncomingQuietMs - 1000));
  chunk("t1", 0, "abcd");
  clock.advance(Ms(FileReceiver::kIncomingQuietMs - 1000));
  EXPECT_TRUE(transfer->busy());
  // Brings the silence to exactly the limit, which already counts as quiet.
  clock.advance(Ms(1000));
  EXPECT_FALSE(transfer->busy());
  // Data again: under way again.
  chunk("t1", 1, "efgh");
  EXPECT_TRUE(transfer->busy());
  // The clock lives on this test's stack while the context outlives the test body, so the pointer
  // is cleared before the fixture is torn down.
  context.manualClock = nullptr;
}

TEST_F(ReceiverTest, HashMismatchUnknownIdAndOverflowSaveNothing) {
  start("t1", "bad.bin", 3);
  chunk("t1", 0, "abc");
  // Same length as the bytes sent, so the size agrees and only the hash can refuse the file.
  end("t1", "abd");
  EXPECT_EQ(lastOfType("file_nack").value("error").toString(), "hash_mismatch");

  end("nobody", "");
  EXPECT_EQ(lastOfType("file_nack").value("error").toString(), "unknown_id");

  start("t2", "over.bin", 3);
  // Four bytes for a declared three: the refusal comes at the chunk itself, without waiting for an
  // end.
  chunk("t2", 0, "abcd");
  EXPECT_EQ(lastOfType("file_nack").value("error").toString(), "overflow");

  start("t3", "abort.bin", 3);
  chunk("t3", 0, "a");
  message({{"type", "file_abort"}, {"id", "t3"}});
  EXPECT_EQ(lastOfType("file_nack").value("error").toString(), "aborted");
  // Found by fuzzing: the peer's abort freed the file before its failure was published, so the
  // name below was read from freed memory.
  ASSERT_FALSE(context.events.empty());
  EXPECT_EQ(context.events.back().kind, FileXferKind::failed);
  EXPECT_EQ(context.events.back().name.value_or(""), "abort.bin");
  EXPECT_EQ(context.events.back().error.value_or(""), "aborted");
  EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
}

TEST_F(ReceiverTest, NumbersNoSixtyFourBitValueHoldsCountAsAbsent) {
  // Found by fuzzing: such numbers were converted to integers, which is undefined, and on this
  // machine turned the chunk's index into one far in the past, so the chunk was dropped and the
  // empty file saved as complete. Absent, the size is 0 and the index the next one: the chunk
  // is taken at index 0, where it is more than an empty file may hold.
  message({{"type", "file_start"}, {"id", "huge"}, {"name", "h.bin"}, {"size", 1e300}, {"bin", true}});
  // Called directly rather than enqueued, to put an impossible number through the acknowledgement
  // path as well.
  transfer->takeChunkAck({{"id", "huge"}, {"index", -1e300}});
  message({{"type", "file_chunk"}, {"id", "huge"}, {"index", 1e300}, {"data", "YWJj"}});
  message({{"type", "file_end"}, {"id", "huge"}});
  const auto nacks = context.sentOfType("file_nack");
  ASSERT_FALSE(nacks.empty());
  // The first refusal is the one that counts: the end comes after the file has failed and may draw
  // another.
  EXPECT_EQ(nacks[0].value("error").toString(), "overflow");
  EXPECT_FALSE(context.hasEvent("file_saved"));
}

TEST_F(ReceiverTest, HostileIdsAreRefusedAndLeaveNoFile) {
  const QString ids[] = {"../../escape", "a/b", QString(65, 'x'), "name with space", "..", "x\ny"};
  for (const QString& id : ids) {
    start(id, "f.txt", 1);
    const QJsonObject nack = lastOfType("file_nack");
    // The refusal carries the id exactly as it was sent, so the sender can match it to its file
    // even though the id is unacceptable.
    EXPECT_EQ(nack.value("id").toString(), id);
    EXPECT_EQ(nack.value("error").toString(), "bad_id") << id.toStdString();
    // Data for a refused id must not open a file either.
    chunk(id, 0, "z");
  }
  EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
  // Looks in the parent of the download folder too. As a loop it holds whether or not that folder
  // was ever created, since a refused start need not create it.
  for (const QString& entry :
       QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
    EXPECT_EQ(entry, "downloads");
}

TEST_F(ReceiverTest, HostileNamesLandInsideTheFolder) {
  const std::pair<QString, QString> names[] = {{"../../outside.txt", "outside.txt"},
                                               {"/etc/passwd", "passwd"},
                                               {"..", "file.bin"},
                                               {"a:b.txt", "a_b.txt"},
                                               {QStringLiteral("bell\x07.txt"), "bell_.txt"}};
  int n = 0;
  for (const auto& [name, saved] : names) {
    const QString id = QStringLiteral("n%1").arg(n++);
    start(id, name, 2);
    chunk(id, 0, "ok");
    end(id, "ok");
    ASSERT_FALSE(context.events.empty());
    const FileXferEvent& last = context.events.back();
    EXPECT_EQ(last.kind, FileXferKind::saved) << name.toStdString();
    // The name and the folder are checked apart: a right name in the wrong place would be just as
    // bad.
    EXPECT_EQ(QFileInfo(last.path.value_or(QString())).fileName(), saved);
    EXPECT_EQ(QFileInfo(last.path.value_or(QString())).absolutePath(),
              QFileInfo(downloads).absoluteFilePath());
  }
  EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"downloads"});
}

TEST_F(ReceiverTest, FailedWriteFailsTheFileAndLeavesNoPartial) {
  // A file-size limit makes the kernel refuse the write the way a full disk does.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. Ignored, it leaves the write to fail with an error,
  // which is the path under test.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered, so an ordinary process may raise it again afterwards. It has
  // to stay below the size of three chunks, or no write would fail.
  limited.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  start("t1", "big.bin", 3 * FileSender::chunkBytes);
  for (int i = 0; i < 3; ++i) chunk("t1", i, QByteArray(FileSender::chunkBytes, 'q'));

  // The limit and the signal handler belong to the whole process, so both are put back before any
  // check that could leave the test early.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  const QJsonObject nack = lastOfType("file_nack");
  EXPECT_FALSE(nack.value("error").toString().isEmpty());
  ASSERT_FALSE(context.events.empty());
  EXPECT_EQ(context.events.back().kind, FileXferKind::failed);
  // The error's wording is not fixed here, only that the local event and the peer's refusal carry
  // the same one.
  EXPECT_EQ(context.events.back().error, nack.value("error").toString());
  EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
}

// A declared size is a limit: "size 0" (or none) announces an empty file, not an unlimited one.
TEST_F(ReceiverTest, NoFileTakesMoreBytesThanItsDeclaredSize) {
  struct Case {
    const char* label;
    std::optional<double> size;  // absent: no "size" at all
    bool asJsonChunk;
    QByteArray bytes;
    bool saved;
  };
  // Four bytes fit a declared 4 and overflow a declared 3. A missing or negative size behaves like
  // 0, and both ways of sending a chunk meet the same limit.
  const Case cases[] = {
      {"size 0, no bytes", 0.0, false, {}, true},
      {"size 0, binary chunk", 0.0, false, "four", false},
      {"size 0, JSON chunk", 0.0, true, "four", false},
      {"no size, binary chunk", std::nullopt, false, "x", false},
      {"negative size, binary chunk", -5.0, false, "x", false},
      {"size 3, four bytes", 3.0, false, "abcd", false},
      {"size 4, four bytes", 4.0, false, "abcd", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QString id = QStringLiteral("s%1").arg(n++);
    QJsonObject startMessage{{"type", "file_start"}, {"id", id}, {"name", id + ".bin"}, {"bin", true}};
    // Tests whether a size is present, not its value, so 0.0 is still sent and only nullopt leaves
    // the field out.
    if (c.size) startMessage.insert("size", *c.size);
    message(startMessage);
    if (!c.bytes.isEmpty()) {
      if (c.asJsonChunk)
        message({{"type", "file_chunk"}, {"id", id}, {"index", 0}, {"data", QString(c.bytes.toBase64())}});
      else
        chunk(id, 0, c.bytes);
    }
    if (c.saved) {
      end(id, c.bytes);
      EXPECT_EQ(lastOfType("file_ack").value("id").toString(), id);
      EXPECT_EQ(contents(id + ".bin"), c.bytes);
    } else {
      const QJsonObject nack = lastOfType("file_nack");
      EXPECT_EQ(nack.value("id").toString(), id);
      EXPECT_EQ(nack.value("error").toString(), "overflow");
      EXPECT_FALSE(files().contains(id + ".bin"));
    }
  }
  for (const QString& name : files()) EXPECT_FALSE(name.endsWith(".partial")) << name.toStdString();
}

TEST_F(ReceiverTest, AThirdFileAtOnceIsRefusedUntilOneOfTwoEnds) {
  start("a", "a.bin", 1);
  start("b", "b.bin", 1);
  start("c", "c.bin", 1);
  EXPECT_EQ(lastOfType("file_nack").value("id").toString(), "c");
  EXPECT_EQ(lastOfType("file_nack").value("error").toString(), "too_many_files");
  ASSERT_FALSE(context.events.empty());
  EXPECT_EQ(context.events.back().kind, FileXferKind::failed);
  EXPECT_EQ(context.events.back().error.value_or(""), "too_many_files");
  // A chunk for the refused file must be ignored rather than open a file after all.
  chunk("c", 0, "c");
  // Two partial files, never a third.
  EXPECT_EQ(files(), (QStringList{".a.partial", ".b.partial"}));

  // Saving a frees one of the two places, so the same id c that was refused is now accepted.
  chunk("a", 0, "a");
  end("a", "a");
  start("c", "c.bin", 1);
  chunk("c", 0, "c");
  end("c", "c");
  EXPECT_EQ(contents("c.bin"), "c");
  // With two open again, starting one of them anew replaces it rather than counting as a third.
  start("e", "e.bin", 1);
  start("b", "b.bin", 1);
  // The latest refusal is still the old one for c, which shows that neither e nor the second start
  // of b was refused.
  EXPECT_EQ(lastOfType("file_nack").value("id").toString(), "c");
  start("f", "f.bin", 1);
  EXPECT_EQ(lastOfType("file_nack").value("id").toString(), "f");
  EXPECT_EQ(lastOfType("file_nack").value("error").toString(), "too_many_files");
}

TEST_F(ReceiverTest, AFileThatWouldFillTheDiskIsRefusedBeforeItsFirstByte) {
  constexpr qint64 GiB = 1LL << 30;
  struct Case {
    const char* label;
    DiskSpace disk;
    qint64 alreadyOpen;  // declared size of a file already arriving, 0 for none
    qint64 size;
    bool refused;
  };
  // Disk figures are free space, then total. The reserve is the smaller of 1 GiB and five per cent
  // of the total: with 11 GiB free, 10 GiB leaves exactly the reserve and passes, and one byte
  // more does not. Five per cent is worked out by dividing first, giving 214748360 bytes for 4
  // GiB; multiplying first would give 214748364 and shift the boundary. With 6 GiB still to come
  // for an open file, another 5 would leave nothing.
  const Case cases[] = {
      {"plenty of room", {100 * GiB, 1000 * GiB}, 0, 10 * GiB, false},
      {"exactly a gigabyte left", {11 * GiB, 1000 * GiB}, 0, 10 * GiB, false},
      {"one byte under a gigabyte left", {11 * GiB, 1000 * GiB}, 0, 10 * GiB + 1, true},
      {"small disk keeps five per cent", {GiB, 4 * GiB}, 0, GiB - 4 * GiB / 100 * 5, false},
      {"small disk, past five per cent", {GiB, 4 * GiB}, 0, GiB - 4 * GiB / 100 * 5 + 1, true},
      {"the open file's rest counts", {11 * GiB, 1000 * GiB}, 6 * GiB, 5 * GiB, true},
      {"already under the reserve", {GiB / 2, 1000 * GiB}, 0, 0, true},
      {"a size no disk holds", {100 * GiB, 1000 * GiB}, 0, qint64(1) << 62, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Drops the files of earlier cases; left open, they would take up the two places and their
    // missing bytes would count against this case's disk.
    runCleanUp();
    space = c.disk;
    if (c.alreadyOpen > 0) start(QStringLiteral("open%1").arg(n), "open.bin", c.alreadyOpen);
    const QString id = QStringLiteral("d%1").arg(n++);
    // Counted after the already open file has started, so the difference below belongs to this
    // case's own start.
    const size_t nacks = context.sentOfType("file_nack").size();
    message(
        {{"type", "file_start"}, {"id", id}, {"name", "big.bin"}, {"size", double(c.size)}, {"bin", true}});
    if (c.refused) {
      ASSERT_EQ(context.sentOfType("file_nack").size(), nacks + 1);
      EXPECT_EQ(lastOfType("file_nack").value("error").toString(), "insufficient_space");
      EXPECT_FALSE(files().contains("." + id + ".partial"));
    } else {
      EXPECT_EQ(context.sentOfType("file_nack").size(), nacks);
      // The partial file exists as soon as the start is accepted, before any chunk.
      EXPECT_TRUE(files().contains("." + id + ".partial"));
    }
  }
  // A disk whose space cannot be read refuses nothing on that ground.
  runCleanUp();
  space.reset();
  start("unknown", "u.bin", 1);
  chunk("unknown", 0, "u");
  end("unknown", "u");
  EXPECT_EQ(contents("u.bin"), "u");
}

TEST_F(ReceiverTest, CancelFailsEveryIncomingFile) {
  start("t1", "one.bin", 10);
  chunk("t1", 0, "abc");
  // Called directly with no settle after it, so the refusal, the event and the removal of the
  // partial file must all be done when it returns.
  transfer->cancelFileTransfer();
  EXPECT_EQ(lastOfType("file_nack").value("error").toString(), "cancelled");
  // Stopping locally is reported as cancelled, unlike a peer's abort, which is reported as failed.
  EXPECT_EQ(context.events.back().kind, FileXferKind::cancelled);
  EXPECT_TRUE(files().isEmpty());
}

}  // namespace
}  // namespace halvoren::test
