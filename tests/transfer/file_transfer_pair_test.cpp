// Files between two real sessions on GStreamer in one process, viewer to host, with the host's
// receiving companion able to drop or alter chunk frames on their way in.
#include "core/async/clock.h"
#include "core/async/loop_post.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/session/file_chunk_codec.h"
#include "services/session/file_transfer.h"
#include "services/session/received_file_naming.h"
#include "services/session/webrtc_session.h"
#include "support/event_pump.h"
#include "support/memory_signal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace halvoren::test {
namespace {

// Fault injection on the receiving side: a filter sees every frame and may change it or drop
// it (return false).
class FilteringTransfer : public FileTransfer {
 public:
  using FileTransfer::FileTransfer;
  // The filter gets a copy because the incoming frame is const and may be rewritten. Without a
  // filter every frame goes straight on to the real transfer.
  void enqueueBinary(const QByteArray& frame) override {
    QByteArray copy = frame;
    if (filter && !filter(copy)) return;
    FileTransfer::enqueueBinary(copy);
  }
  std::function<bool(QByteArray&)> filter;
};

// One end of the pair and everything it reported. transfer points into the object handed to the
// session as its companion, so it is null until the session asks for that companion and must not
// be used after the session has let it go. session is declared after signal and folder and is
// therefore destroyed before them.
struct Side {
  MemorySignal signal;
  QTemporaryDir folder;
  std::unique_ptr<WebrtcSession> session;
  FilteringTransfer* transfer = nullptr;
  std::vector<FileXferEvent> events;
  // What the download folder's file system reports; nothing = unknown.
  std::optional<DiskSpace> space;

  QString downloads() const { return QDir(folder.path()).filePath("downloads"); }
  // Hidden files are listed too, so a leftover under a dot name would be noticed. A folder that
  // was never created gives an empty list.
  QStringList savedFiles() const {
    return QDir(downloads()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  std::vector<FileXferEvent> eventsOf(const QString& kind) const {
    std::vector<FileXferEvent> out;
    for (const FileXferEvent& e : events)
      if (FileXferEvent::code(e.kind) == kind) out.push_back(e);
    return out;
  }
};

// Joins two sessions through in-memory signalling and waits for their transfer channels, so each
// test starts with a working connection. The viewer sends and the agent receives; tests disturb
// the receiver through agent.transfer->filter or agent.space.
class TransferPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [side, role] : {std::pair{&agent, WebrtcRole::agent}, std::pair{&viewer, WebrtcRole::viewer}}) {
      ASSERT_TRUE(side->folder.isValid());
      WebrtcSessionServices services{factory, systemClock(), nullptr};
      services.builtInStunUrls = {};
      services.companions.fileTransfer = [side = side](SessionContext& s) {
        FileTransferOptions options{side->downloads()};
        // Reads space at each call instead of copying it now, so a test can change the reported
        // disk after set-up.
        options.diskSpace = [side](const QString&) { return side->space; };
        auto transfer = std::make_unique<FilteringTransfer>(s, options);
        side->transfer = transfer.get();
        return transfer;
      };
      side->session = std::make_unique<WebrtcSession>(QVariantList{}, role, QStringLiteral("xfer-1"),
                                                      side->signal, services);
      // The pointer is copied into the lambda: the loop variable ends with this pass, while the
      // Side it points at lives as long as the fixture.
      QObject::connect(side->session.get(), &WebrtcSession::fileEvents,
                       [side = side](const FileXferEvent& e) { side->events.push_back(e); });
      side->signal.scope = &scope;
    }
    // Needs both sessions, so it comes after the loop. The offer goes out only when both ends are
    // linked and initialised.
    agent.signal.peer = viewer.session.get();
    viewer.signal.peer = agent.session.get();
    runSync(agent.session->init(), Ms(10000));
    runSync(viewer.session->init(), Ms(10000));
    runSync(agent.session->createAndSendOffer(), Ms(10000));
    // Each end opens its channel in its own time and may have none yet, so both are checked on
    // every poll.
    ASSERT_TRUE(pumpUntil([&] {
      for (Side* s : {&agent, &viewer}) {
        auto* ch = s->session->transferChannel();
        if (!ch || ch->readyState() != rtc::DataChannelState::Open) return false;
      }
      return true;
    }));
  }

  void TearDown() override {
    // The null check covers a SetUp that stopped early, since TearDown runs even then. The
    // sessions are disposed before the scope their signals use is cancelled.
    for (Side* side : {&viewer, &agent})
      if (side->session) runSync(side->session->dispose(), Ms(10000));
    scope.cancelAll();
  }

  // Fills the file with random data in blocks of 1 MiB, drawn afresh each time, so a lost or
  // misplaced piece changes the hash. The last write is cut to what is left: 6 * 1048576 + 123
  // bytes become six whole blocks and one of 123. Size 0 skips the loop and leaves an empty file.
  QString makeFile(const QString& name, qint64 size) {
    const QString path = QDir(viewer.folder.path()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
      QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
      f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    return path;
  }
  // A file that cannot be opened gives a text that is no hex digest, so it cannot equal the hash
  // of a real file.
  static QByteArray sha(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
  }
  // Sends from the viewer; the error text, empty on success.
  QString send(const QString& path) {
    // sendFile reports failure by throwing; turning that into text lets a test compare success and
    // each failure code in one line.
    try {
      runSync(viewer.transfer->sendFile(path, false), Ms(120000));
      return QString();
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  }

  // Declared before the sides, so it is destroyed after the sessions that were created with it.
  rtc::GstPeerConnectionFactory factory;
  Side agent;
  Side viewer;
  TaskScope scope;
};

TEST_F(TransferPairTest, FilesOfEverySizeArriveIdenticalUnderUniqueNames) {
  // The sizes sit on the edges of chunking: nothing, exactly one chunk, one byte more, and a file
  // of many chunks that ends in a partial one.
  const std::pair<QString, qint64> files[] = {{"empty.bin", 0},
                                              {"one-chunk.bin", FileSender::chunkBytes},
                                              {"two-chunks.bin", FileSender::chunkBytes + 1},
                                              {"large.bin", 6 * 1048576 + 123},
                                              {"odd:name.txt", 10}};
  for (const auto& [name, size] : files) {
    const QString source = makeFile(name, size);
    ASSERT_EQ(send(source), QString()) << name.toStdString();
    auto saved = agent.eventsOf("file_saved");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().name, name);
    // The event carries the name as sent, the file on disk the sanitized one, so the two are
    // checked separately.
    EXPECT_EQ(QFileInfo(*saved.back().path).fileName(), ReceivedFileNaming::sanitizeName(name));
    EXPECT_EQ(sha(*saved.back().path), sha(source)) << name.toStdString();
    EXPECT_EQ(QFileInfo(*saved.back().path).size(), size);
    EXPECT_EQ(viewer.eventsOf("file_sent").back().name, name);
  }

  const QString same = makeFile("a.txt", 5);
  // Sending one name three times must not overwrite anything: the later copies get (1) and (2)
  // before the extension.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(send(same), QString());
  const QStringList saved = agent.savedFiles();
  for (const QString& name : {"a.txt", "a (1).txt", "a (2).txt"})
    EXPECT_TRUE(saved.contains(name)) << name.toStdString();
  for (const QString& name : saved) EXPECT_FALSE(name.endsWith(".partial")) << name.toStdString();

  // Progress reached the user interface with a speed on both ends.
  ASSERT_FALSE(viewer.eventsOf("file_progress").empty());
  EXPECT_EQ(viewer.eventsOf("file_progress").back().percent, 100);
  const auto received = agent.eventsOf("file_recv_progress");
  // One event with a speed is enough; the field is optional and an absent speed counts as empty
  // text.
  EXPECT_TRUE(std::any_of(received.begin(), received.end(),
                          [](const FileXferEvent& e) { return e.speed.value_or(QString()).endsWith("/s"); }));
}

TEST_F(TransferPairTest, DroppedChunksAreResentFromTheReportedOffset) {
  std::vector<quint32> seen;
  bool firstPass = true;
  // Chunks 3 to 5 are lost until index 9 arrives. The file is nine full chunks and 100 bytes, so 9
  // is its last index and the flag turns exactly when the first pass ends, letting the resent
  // chunks through.
  agent.transfer->filter = [&](QByteArray& frame) {
    const auto chunk = FileChunkCodec::decode(frame);
    seen.push_back(chunk->index);
    if (chunk->index == 9) firstPass = false;
    return !(firstPass && chunk->index >= 3 && chunk->index <= 5);
  };
  const QString source = makeFile("gap.bin", 9 * FileSender::chunkBytes + 100);
  ASSERT_EQ(send(source), QString());
  // seen is filled before the drop, so the first pass shows all ten indices. The second starts at
  // 3, the first gap, and repeats everything from there, including 6 to 9 that had already
  // arrived: 17 frames in all.
  const std::vector<quint32> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(agent.eventsOf("file_saved").size(), 1u);
  EXPECT_EQ(sha(*agent.eventsOf("file_saved").back().path), sha(source));
}

TEST_F(TransferPairTest, HashMismatchFailsEveryAttemptAndSavesNothing) {
  agent.transfer->filter = [](QByteArray& frame) {
    // XOR with a nonzero value is sure to change the byte, and the frame keeps its length, so the
    // damage is expected to surface as a hash mismatch. Resent frames are spoiled as well, which
    // makes every attempt fail.
    frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x5a);
    return true;
  };
  const QString source = makeFile("spoiled.bin", 1000);
  EXPECT_EQ(send(source), "hash_mismatch");
  EXPECT_EQ(viewer.eventsOf("file_failed").back().error, "hash_mismatch");
  EXPECT_TRUE(viewer.eventsOf("file_sent").empty());
  // The receiver reports a failure for each attempt, while send returns the error only once the
  // sender has given up.
  EXPECT_EQ(agent.eventsOf("file_failed").size(), size_t(FileSender::attemptsPerFile));
  EXPECT_EQ(agent.eventsOf("file_failed").back().error, "hash_mismatch");
  EXPECT_TRUE(agent.savedFiles().isEmpty()) << agent.savedFiles().join(',').toStdString();
}

TEST_F(TransferPairTest, CancelOnTheSenderCancelsBothSidesAndLeavesNoPartial) {
  bool cancelled = false;
  agent.transfer->filter = [&](QByteArray& frame) {
    const auto chunk = FileChunkCodec::decode(frame);
    // Waiting for index 20 puts the cancel in the middle of a running transfer, and the flag makes
    // it happen once although more frames may follow.
    if (!cancelled && chunk->index >= 20) {
      cancelled = true;
      // Posted rather than called, so that the cancel does not run inside the delivery of this
      // frame.
      postToMainLoop([this] { viewer.transfer->cancelFileTransfer(); });
    }
    return true;
  };
  // Large enough that much of the file is still unsent when the cancel arrives.
  const QString source = makeFile("big.bin", 40 * 1048576);
  EXPECT_EQ(send(source), "file_cancelled");
  EXPECT_EQ(viewer.eventsOf("file_cancelled").size(), 1u);
  // send returns when the viewer is done; the agent learns of the cancel separately, so its event
  // and the removal of its partial file are each waited for.
  ASSERT_TRUE(pumpUntil([&] { return !agent.eventsOf("file_cancelled").empty(); }));
  ASSERT_TRUE(pumpUntil([&] { return agent.savedFiles().isEmpty(); }))
      << agent.savedFiles().join(',').toStdString();
  EXPECT_TRUE(agent.eventsOf("file_saved").empty());
}

}  // namespace
}  // namespace halvoren::test

namespace halvoren::test {
namespace {

// The receiver's refusal reaches the sender as its failure code after one attempt: retrying
// would meet the same full disk. Both a file whose chunks all went before the refusal arrived
// and one still blocked on its window.
TEST_F(TransferPairTest, ARefusedFileFailsOnceWithTheReceiversCode) {
  // 1000 bytes more than 1 GiB. Even the 2000-byte file must be refused although it is far smaller
  // than that, so the test relies on the receiver holding back a reserve.
  agent.space = DiskSpace{(1LL << 30) + 1000, 1LL << 40};
  for (const auto& [name, size] : {std::pair{"small.bin", qint64(2000)}, {"large.bin", qint64(3 << 20)}}) {
    SCOPED_TRACE(name);
    // Events pile up over both files, so the count is compared with its value before this send;
    // one more means a single attempt.
    const size_t refusedBefore = agent.eventsOf("file_failed").size();
    EXPECT_EQ(send(makeFile(name, size)), "insufficient_space");
    EXPECT_EQ(viewer.eventsOf("file_failed").back().error, "insufficient_space");
    EXPECT_EQ(agent.eventsOf("file_failed").size(), refusedBefore + 1);
  }
  EXPECT_TRUE(viewer.eventsOf("file_sent").empty());
  EXPECT_TRUE(agent.savedFiles().isEmpty()) << agent.savedFiles().join(',').toStdString();

  // With the space unknown again, a file of the size refused before goes through, which also shows
  // that a refusal leaves the session usable.
  agent.space.reset();
  EXPECT_EQ(send(makeFile("fits.bin", 2000)), QString());
}

}  // namespace
}  // namespace halvoren::test
