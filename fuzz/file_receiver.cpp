// The receiving side of a file transfer: messages and chunk frames in any order, then the
// session's end. Checked besides memory safety: nothing partial is left once the session is
// gone, and nothing is written outside the download folder.
#include "fuzz_app.h"
#include "fuzz_messages.h"

#include "core/async/run_sync.h"
#include "core/protocol/message_types.h"
#include "services/session/file_transfer.h"
#include "transfer/recording_session_context.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>

#include <cstdlib>

HALVOREN_FUZZ_APP()

namespace halvoren::fuzz {
namespace {

void drainLoop() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace
}  // namespace halvoren::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvoren;
  FuzzedDataProvider in(data, size);
  const QString root = fuzzApp().home.filePath(QStringLiteral("receiver"));
  const QString downloads = root + QStringLiteral("/in");
  QDir(root).removeRecursively();
  QDir().mkpath(downloads);
  const QStringList types = {control_type::fileStart,   control_type::fileChunk, control_type::fileEnd,
                             control_type::fileAbort,   control_type::fileAck,   control_type::fileNack,
                             control_type::fileChunkAck};
  {
    test::RecordingSessionContext session;
    FileTransferOptions options;
    options.downloadDir = downloads;
    FileTransfer transfer(session, options);
    while (in.remaining_bytes() > 0) {
      const fuzz::PeerMessage message = fuzz::nextPeerMessage(in, types);
      if (message.binary) {
        transfer.enqueueBinary(message.bytes);
      } else {
        const QJsonObject object = QJsonDocument::fromJson(message.bytes).object();
        if (object.value(QStringLiteral("type")).toString() == control_type::fileChunkAck)
          transfer.takeChunkAck(object);
        else
          transfer.enqueueMessage(object);
      }
      fuzz::drainLoop();
    }
    // What a session's end does: no more intake, then every partial file goes.
    session.disposed = true;
    runSync(transfer.cleanUpIncoming());
    fuzz::drainLoop();
  }
  fuzz::drainLoop();
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(QStringLiteral(".partial"))) std::abort();
    if (QFileInfo(path).absolutePath() != QFileInfo(downloads).absoluteFilePath()) std::abort();
  }
  return 0;
}
