#pragma once

#include "core/async/completer.h"
#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "platform/privacy_screen.h"
#include "services/session/session_companions.h"
#include "services/session/session_context.h"
#include "services/session/webrtc_session.h"
#include "support/fake_peer_connection.h"
#include "support/recording_host_input.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace halvoren::test {

// Companions that write each call into one shared journal, so a test sees which step ran and
// in what order relative to the others.
struct CompanionJournal {
  QStringList calls;
  SessionContext* context = nullptr;
  QString detectedMode = QStringLiteral("p2p");
  bool hasCapture = true;
  bool restartThrows = false;
  bool fileBusy = false;
  // While set, the capture start, the capture restart and the clean-up of incoming files wait
  // for `gate`, so a test can catch the session in the middle of an operation.
  bool hold = false;
  Completer<> gate;
};

class JournalScreenShare : public ScreenShareHook {
 public:
  explicit JournalScreenShare(CompanionJournal& j) : _j(j) {}
  Task<> startShare() override {
    _j.calls << "share.start";
    if (_j.hold) co_await _j.gate.wait();
  }
  void applyCodecPreference() override { _j.calls << "share.codecs"; }
  Task<> applySenderEncoding(ShareQuality q) override {
    _j.calls << "share.encoding:" + q.id;
    co_return;
  }
  Task<> restartScreenShare(std::optional<ShareQuality> q, std::optional<QString> source, bool) override {
    // A missing quality or source is written as a dash: quality low without a source gives
    // "share.restart:low:-". The entry comes before the throw and the wait, so a restart that
    // fails is journalled too. The bool is not recorded.
    _j.calls << "share.restart:" + (q ? q->id : QString("-")) + ":" + source.value_or("-");
    if (_j.restartThrows) throw std::runtime_error("capture_failed");
    if (_j.hold) co_await _j.gate.wait();
  }
  Task<> onViewerVisibility(bool visible) override {
    _j.calls << QString("share.visibility:%1").arg(visible);
    co_return;
  }
  Task<> replySources() override {
    _j.calls << "share.replySources";
    co_return;
  }
  void takeSourcesList(const QJsonObject&) override { _j.calls << "share.sourcesList"; }
  void takeSwitchNotice(const QJsonObject& m) override {
    _j.calls << "share.switchNotice:" + m["type"].toString();
  }
  bool hasCaptureStream() const override { return _j.hasCapture; }
  void completePendingSourceRequests() override { _j.calls << "share.completeSourceRequests"; }
  void disposeCaptureStream() override { _j.calls << "share.disposeCapture"; }

 private:
  CompanionJournal& _j;
};

class JournalFileTransfer : public FileTransferHook {
 public:
  explicit JournalFileTransfer(CompanionJournal& j) : _j(j) {}
  void takeChunkAck(const QJsonObject&) override { _j.calls << "file.ack"; }
  void enqueueMessage(const QJsonObject& m) override { _j.calls << "file.enqueue:" + m["type"].toString(); }
  void enqueueBinary(const QByteArray& b) override { _j.calls << "file.binary:" + QString::number(b.size()); }
  void failPendingAcks(const QString& e) override { _j.calls << "file.failPending:" + e; }
  bool busy() const override { return _j.fileBusy; }
  Task<> cleanUpIncoming() override {
    _j.calls << "file.cleanUp";
    if (_j.hold) co_await _j.gate.wait();
  }

 private:
  CompanionJournal& _j;
};

class JournalClipboard : public ClipboardHook {
 public:
  explicit JournalClipboard(CompanionJournal& j) : _j(j) {}
  void applyRemoteText(const QString& t) override { _j.calls << "clipboard.text:" + t; }
  void applyRemoteImage(const QJsonObject&) override { _j.calls << "clipboard.image"; }
  void startPoll() override { _j.calls << "clipboard.startPoll"; }
  void cancelPoll() override { _j.calls << "clipboard.cancelPoll"; }

 private:
  CompanionJournal& _j;
};

class JournalLinkHealth : public LinkHealthHook {
 public:
  explicit JournalLinkHealth(CompanionJournal& j) : _j(j) {}
  Task<QString> detectMode(QString) override {
    _j.calls << "health.detectMode";
    // Read when the session asks, so a test can still choose the mode after the session is built,
    // up to the moment the connection comes up.
    co_return _j.detectedMode;
  }
  void startWatchLoop() override { _j.calls << "health.startWatch"; }
  void cancelWatch() override { _j.calls << "health.cancelWatch"; }
  Task<> softRecovery() override {
    _j.calls << "health.softRecovery";
    co_return;
  }
  void resetRecoveryCounters() override { _j.calls << "health.resetCounters"; }

 private:
  CompanionJournal& _j;
};

// The factories keep a reference to the journal, and so do the companions they make, so the
// journal has to outlive the session.
inline SessionCompanionFactories journalCompanions(CompanionJournal& j) {
  SessionCompanionFactories f;
  f.screenShare = [&j](SessionContext& c) {
    j.context = &c;
    return std::make_unique<JournalScreenShare>(j);
  };
  f.fileTransfer = [&j](SessionContext&) { return std::make_unique<JournalFileTransfer>(j); };
  f.clipboard = [&j](SessionContext&) { return std::make_unique<JournalClipboard>(j); };
  f.linkHealth = [&j](SessionContext&) { return std::make_unique<JournalLinkHealth>(j); };
  return f;
}

// One session on the fake connection with every event stream recorded.
class SessionFixture : public ::testing::Test {
 protected:
  void makeSession(WebrtcRole role, QVariantList iceServers = {}, WebrtcSessionOptions options = {}) {
    WebrtcSessionServices services{factory, clock, role == WebrtcRole::agent ? &input : nullptr,
                                   journalCompanions(journal)};
    services.privacyScreen = privacyScreen;
    session = std::make_unique<WebrtcSession>(std::move(iceServers), role, QStringLiteral("s-1"), signal,
                                              services, std::move(options));
    QObject::connect(session.get(), &WebrtcSession::statusEvents,
                     [this](const SessionStatus& s) { statuses << s.text(); });
    QObject::connect(session.get(), &WebrtcSession::controlEvents,
                     [this](const QString& s) { controls << s; });
    QObject::connect(session.get(), &WebrtcSession::fileEvents,
                     [this](const FileXferEvent& e) { fileKinds << FileXferEvent::code(e.kind); });
    QObject::connect(session.get(), &WebrtcSession::sourceSwitchEvents,
                     [this](const SourceSwitchEvent&) { ++switchCount; });
    QObject::connect(session.get(), &WebrtcSession::statsEvents,
                     [this](const MediaLinkStats&) { ++statsCount; });
  }

  void initSession(WebrtcRole role) {
    makeSession(role);
    // For an agent, init waits for the capture to start, so journal.hold has to be off here or the
    // call cannot finish.
    runSync(session->init());
    pc = factory.last;
    ASSERT_TRUE(pc);
    inputCh = pc->channel("input");
    xferCh = pc->channel("xfer");
    ASSERT_TRUE(inputCh && xferCh);
    // What init journalled is dropped, so a test compares only the calls that follow. A test about
    // init itself uses makeSession.
    journal.calls.clear();
  }

  void resetSession() {
    // The session goes first, since its companions refer to the journal. The clock and the factory
    // carry on as they are, so a flag set on the factory has to be cleared by hand.
    session.reset();
    journal = {};
    statuses.clear();
    controls.clear();
    fileKinds.clear();
    switchCount = 0;
    input.calls.clear();
    signal.sent.clear();
  }

  void openChannels() {
    inputCh->setState("open");
    xferCh->setState("open");
  }

  void signalIn(const QVariantMap& m) { runSync(session->handleRemoteSignal(m)); }

  static QString json(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
  }
  // Messages are compared as objects, so key order does not matter. Text that is not a JSON object
  // gives an empty one.
  static QJsonObject parse(const QString& s) { return QJsonDocument::fromJson(s.toUtf8()).object(); }

  // Drains posted events and spawned steps.
  void settle() { clock.settle(); }

  ManualClock clock;
  FakePeerConnectionFactory factory;
  RecordingSignalSender signal;
  RecordingHostInput input;
  CompanionJournal journal;
  // Handed to the next session made; none by default.
  PrivacyScreen* privacyScreen = nullptr;
  // Declared after the clock, factory, signal, input and journal, so that it is destroyed before
  // them.
  std::unique_ptr<WebrtcSession> session;
  QPointer<FakePeerConnection> pc;
  FakeDataChannel* inputCh = nullptr;
  FakeDataChannel* xferCh = nullptr;
  QStringList statuses;
  QStringList controls;
  QStringList fileKinds;
  int statsCount = 0;
  int switchCount = 0;
};

}  // namespace halvoren::test
