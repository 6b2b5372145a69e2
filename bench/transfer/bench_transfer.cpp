// Throughput of one file between two real sessions, SHA-256 on both ends. The sender (a viewer)
// runs here; the receiver (a host) is a child copy of this program, so each side's CPU time is
// its own process's; run it in scripts/hermetic, which gives both a veth pair's addresses to
// meet on. With --raw the channel carries bare 48 KiB messages, as fast as
// its queue takes them, with no file, hash or acknowledgement: what the stack itself can move.
// Usage: bench_transfer [MB] [--raw] (default 1024).
#include "core/async/clock.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/cloud/signal_sender.h"
#include "services/session/file_transfer.h"
#include "services/session/webrtc_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace halvoren;

namespace {

// User plus system time this process has used so far, in milliseconds: 1 s and 250000 µs give
// 1250. RUSAGE_SELF takes in all threads of the process but not its child, so each side reports
// only its own cost. The value is a running total, so callers subtract two readings.
double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The one-minute average, or -1 when the system supplies none.
double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Runs the loop until cond holds, asleep in the dispatcher between events as the application's
// own loop is. The test kit's pump and runSync look again at short intervals, which keeps a core
// busy and would take it from the transfer being measured.
bool waitUntil(const std::function<bool()>& cond, qint64 limitMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer limitCheck;
  // Nothing is connected to this timer. Its ticks wake the dispatcher, which would otherwise sleep
  // without end when no event arrives and never look at the limit. A timeout can therefore be
  // noticed about 100 ms late.
  limitCheck.start(100);
  while (!cond()) {
    if (elapsed.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Keeps the channel's own queue between 512 KiB and 1 MiB, refilled when its low-water event
// says it drained.
void sendRaw(rtc::DataChannel& channel, qint64 total) {
  const QByteArray message(49152 + 32, 'r');
  constexpr quint64 high = 1 << 20;
  channel.setBufferedAmountLowThreshold(high / 2);
  qint64 sent = 0;
  auto fill = [&] {
    // The queue is checked before a message is added, so it can pass 1 MiB by up to one message.
    while (sent < total && channel.bufferedAmount() < high) {
      // The last piece is cut to what remains, because the receiver reports only when its count
      // equals the total exactly. For 1 MiB that is 21 messages of 49184 bytes and one of 15712.
      const QByteArray piece = message.left(qsizetype(std::min<qint64>(message.size(), total - sent)));
      // A refused message leaves sent unchanged, so the next low-water event tries the same bytes
      // again.
      if (!channel.sendBinary(piece)) return;
      sent += piece.size();
    }
  };
  const QMetaObject::Connection refill =
      QObject::connect(&channel, &rtc::DataChannel::bufferedAmountLow, fill);
  // The first fill is made by hand, since the queue cannot drain before something is in it. Later
  // ones come from the signal connected above.
  fill();
  waitUntil([&] { return sent >= total; }, 3600LL * 1000);
  // fill refers to locals of this function, so the connection must not outlive the call.
  QObject::disconnect(refill);
}

// Runs one send and turns its outcome into flags that a waitUntil condition can poll. The path is
// taken by value because the coroutine can outlive the call's arguments; done and error must stay
// valid until it ends. done is set last, after a caught exception too, so whoever sees it can
// already read the error.
Task<> sendAndFlag(FileTransferHook& transfer, QString path, bool* done, QString* error) {
  try {
    Task<> send = transfer.sendFile(std::move(path));
    co_await std::move(send);
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
  }
  *done = true;
}

// Compact JSON escapes line breaks inside strings, so the one added here is the only one and the
// reader can split on it.
QByteArray line(const QJsonObject& o) {
  return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Signal messages as JSON lines to the other process.
class LineSignal : public SignalSender {
 public:
  explicit LineSignal(std::function<void(const QByteArray&)> write) : _write(std::move(write)) {}
  void send(const QVariantMap& message) override {
    _write(line({{"signal", QJsonObject::fromVariantMap(message)}}));
  }

 private:
  std::function<void(const QByteArray&)> _write;
};

WebrtcSessionServices sessionServices(rtc::PeerConnectionFactory& factory, const QString& downloads) {
  WebrtcSessionServices services{factory, systemClock(), nullptr};
  services.builtInStunUrls = {};
  services.companions.fileTransfer = [downloads](SessionContext& s) {
    return std::make_unique<FileTransfer>(s, FileTransferOptions{downloads});
  };
  return services;
}

// The receiving host: reads JSON lines on stdin, writes them on stdout.
int runReceiver(const QString& downloads) {
  rtc::GstPeerConnectionFactory factory;
  TaskScope scope;
  auto write = [](const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // A piped stdout is buffered in blocks; without the flush a short message could stay here
    // while the sender waits for it.
    std::fflush(stdout);
  };
  LineSignal signal(write);
  WebrtcSession session(QVariantList{}, WebrtcRole::agent, "bench", signal,
                        sessionServices(factory, downloads));
  double markCpu = 0;
  qint64 rawBytes = 0;
  qint64 rawExpected = -1;
  QObject::connect(&session, &WebrtcSession::fileEvents, [&](const FileXferEvent& e) {
    if (e.kind == FileXferKind::saved)
      write(line({{"saved", e.path.value_or(QString())}, {"cpu_ms", cpuMs() - markCpu}}));
    else if (e.kind == FileXferKind::failed)
      write(line({{"failed", e.error.value_or(QString())}}));
  });
  // Comes before stdin is watched, so no signal is handled by a session still starting. Lines sent
  // earlier wait in the pipe.
  runSync(session.init(), Ms(10000));
  QByteArray pending;
  bool done = false;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[65536];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input means the sender closed the pipe or exited, and stops the receiver just as quit
    // does.
    if (n <= 0) {
      done = true;
      return;
    }
    // A read can end in the middle of a line or hold several. The loop takes the complete ones and
    // leaves the rest in pending for the next read.
    pending.append(buffer, n);
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const QJsonObject m = QJsonDocument::fromJson(pending.left(end)).object();
      pending.remove(0, end + 1);
      if (m.contains("signal"))
        spawn(scope, session.handleRemoteSignal(m.value("signal").toObject().toVariantMap()),
              "[bench] signal");
      if (m.contains("offer")) spawn(scope, session.createAndSendOffer(), "[bench] offer");
      if (m.contains("mark")) markCpu = cpuMs();
      if (m.contains("raw")) {
        // JSON numbers travel as doubles, which hold whole numbers exactly up to 2^53, far above
        // the byte counts used here.
        rawExpected = qint64(m.value("raw").toDouble());
        if (rtc::DataChannel* channel = session.transferChannel())
          QObject::connect(channel, &rtc::DataChannel::binaryMessage, [&, write](const QByteArray& data) {
            rawBytes += data.size();
            if (rawBytes == rawExpected)
              write(line({{"raw_done", double(rawBytes)}, {"cpu_ms", cpuMs() - markCpu}}));
          });
      }
      if (m.contains("quit")) done = true;
    }
  });
  waitUntil([&] { return done; }, 24LL * 3600 * 1000);
  runSync(session.dispose(), Ms(10000));
  scope.cancelAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
  if (argc > 2 && QByteArray(argv[1]) == "--receiver") return runReceiver(QString::fromLocal8Bit(argv[2]));

  qint64 megabytes = 1024;
  bool raw = false;
  for (int i = 1; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--raw")
      raw = true;
    else
      megabytes = std::atoll(argv[i]);
  }
  QTemporaryDir work;
  const QString source = QDir(work.path()).filePath("bench.bin");
  if (!raw) {
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 i = 0; i < megabytes; ++i) {
      QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
      f.write(block);
    }
  }

  QProcess child;
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.setReadChannel(QProcess::StandardOutput);
  QObject::connect(&child, &QProcess::readyReadStandardError,
                   [&] { std::fputs(child.readAllStandardError().constData(), stderr); });
  child.start(QCoreApplication::applicationFilePath(),
              {"--receiver", QDir(work.path()).filePath("downloads")});
  if (!child.waitForStarted()) return 1;

  rtc::GstPeerConnectionFactory factory;
  TaskScope scope;
  LineSignal signal([&](const QByteArray& bytes) { child.write(bytes); });
  WebrtcSession session(QVariantList{}, WebrtcRole::viewer, "bench", signal,
                        sessionServices(factory, work.path()));
  QString saved;
  // Negative until the receiver reports, which is what the waits below test for.
  double receiverCpuMs = -1;
  QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
    while (child.canReadLine()) {
      const QJsonObject m = QJsonDocument::fromJson(child.readLine()).object();
      if (m.contains("signal"))
        spawn(scope, session.handleRemoteSignal(m.value("signal").toObject().toVariantMap()),
              "[bench] signal");
      if (m.contains("saved")) {
        saved = m.value("saved").toString();
        receiverCpuMs = m.value("cpu_ms").toDouble();
      }
      if (m.contains("raw_done")) receiverCpuMs = m.value("cpu_ms").toDouble();
      if (m.contains("failed"))
        std::fprintf(stderr, "receiver failed: %s\n", qPrintable(m.value("failed").toString()));
    }
  });
  runSync(session.init(), Ms(10000));
  // The receiver makes the offer, but only when asked, so this session is initialised and its
  // reader connected before the first signal arrives.
  child.write(line({{"offer", true}}));
  if (!waitUntil(
          [&] {
            auto* ch = session.transferChannel();
            return ch && ch->readyState() == rtc::DataChannelState::Open;
          },
          30000)) {
    std::fprintf(stderr, "no transfer channel\n");
    return 1;
  }

  child.write(line({{"mark", true}}));
  if (raw) child.write(line({{"raw", double(megabytes * 1048576)}}));
  // The condition is never true, so this just runs the loop for about 200 ms. QProcess needs that
  // to write the lines out, and the receiver must take its CPU mark and connect its byte counter
  // before data flows.
  waitUntil([] { return false; }, 200);
  const double cpuStart = cpuMs();
  QElapsedTimer timer;
  timer.start();
  bool sent = false;
  QString sendError;
  if (raw) {
    sendRaw(*session.transferChannel(), megabytes * 1048576);
    // sendRaw returns once everything is queued, so the clock runs on until the receiver has
    // counted the bytes.
    sent = waitUntil([&] { return receiverCpuMs >= 0; }, 3600LL * 1000);
    if (!sent) sendError = "the receiver did not count every byte";
  } else {
    spawn(scope, sendAndFlag(session.fileTransfer(), source, &sent, &sendError), "[bench] send");
    waitUntil([&] { return sent; }, 3600LL * 1000);
  }
  if (!sendError.isEmpty()) {
    std::fprintf(stderr, "send failed: %s\n", qPrintable(sendError));
    return 1;
  }
  // Read before the wait for the receiver's CPU figure, which is no part of the transfer.
  const double wallMs = double(timer.nsecsElapsed()) / 1e6;
  const double senderCpuMs = cpuMs() - cpuStart;
  waitUntil([&] { return receiverCpuMs >= 0; }, 30000);
  const bool identical = raw || QFileInfo(saved).size() == QFileInfo(source).size();
  child.write(line({{"quit", true}}));
  // The child has its downloads inside work, so it is given time to exit before that directory is
  // removed.
  child.waitForFinished(20000);
  runSync(session.dispose(), Ms(10000));
  scope.cancelAll();

  std::printf("bytes=%lld wall_ms=%.0f load_average=%.2f size_matches=%d\n", megabytes * 1048576, wallMs,
              loadAverage(), identical ? 1 : 0);
  // Both formats take the same three values in the same order. 1024 MB in 8000 ms with 4000 ms of
  // CPU gives 128.0 MB/s and 50 percent; 100 percent is one full core, so several threads can
  // exceed it.
  std::printf(raw ? "stack_raw_mb_per_s=%.1f sender_cpu_pct=%.0f receiver_cpu_pct=%.0f\n"
                  : "transfer_mb_per_s=%.1f sender_cpu_pct=%.0f receiver_cpu_pct=%.0f\n",
              double(megabytes) / (wallMs / 1000.0), senderCpuMs * 100.0 / wallMs,
              receiverCpuMs * 100.0 / wallMs);
  return identical ? 0 : 1;
}
