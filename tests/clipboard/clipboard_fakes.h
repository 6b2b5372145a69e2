#pragma once

#include "core/async/manual_clock.h"
#include "core/async/task.h"
#include "platform/clipboard.h"
#include "services/session/clipboard_sync.h"
#include "services/session/session_companions.h"
#include "services/session/session_context.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <stdexcept>
#include <vector>

namespace halvoren::test {

// A clipboard held in memory; `failReads` / `failWrites` make the platform refuse.
class MemoryClipboard final : public ClipboardBridge {
 public:
  Task<ClipboardSnapshot> read() override {
    if (failReads) throw std::runtime_error("clipboard unreadable");
    co_return content;
  }
  // A refusal comes first, then an empty snapshot is ignored: it neither clears the content nor
  // counts as a write.
  Task<> write(ClipboardSnapshot snapshot) override {
    if (failWrites) throw std::runtime_error("clipboard unwritable");
    if (snapshot.isEmpty()) co_return;
    content = snapshot;
    ++writes;
  }

  // A test can assign this directly to act as the user copying something. That does not raise the
  // write counter, so the counter covers just what arrived through write().
  ClipboardSnapshot content;
  int writes = 0;
  bool failReads = false;
  bool failWrites = false;
};

// The file-transfer companion as the clipboard sees it: records each file, with its bytes as
// they were while the send ran, and fails on demand.
class RecordingFileSender final : public FileTransferHook {
 public:
  struct Sent {
    QString path;
    QByteArray bytes;
    bool quiet = false;
    // The modes of the file and of its folder while the send ran; -1 when unreadable.
    int fileMode = -1;
    int folderMode = -1;
  };

  static int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  }

  Task<> sendFile(QString path, bool quiet) override {
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    sent.push_back(Sent{path, bytes, quiet, modeOf(path), modeOf(QFileInfo(path).absolutePath())});
    if (fail) throw std::runtime_error("send_failed");
    co_return;
  }

  std::vector<Sent> sent;
  bool fail = false;
};

// The session as the clipboard companion sees it: records what it sends and publishes.
class FakeClipboardSession final : public SessionContext {
 public:
  WebrtcRole role() const override { return WebrtcRole::viewer; }
  QString sessionId() const override { return QStringLiteral("s1"); }
  bool isDisposed() const override { return disposed; }
  Clock& clock() const override { return manualClock; }
  rtc::PeerConnection* peerConnection() const override { return nullptr; }
  HostInput* hostInput() const override { return nullptr; }
  FileTransferHook* fileSender() override { return files; }
  ShareQuality currentQuality() const override { return {}; }
  void setCurrentQuality(const ShareQuality&) override {}
  ShareQuality baseQuality() const override { return {}; }
  void setBaseQuality(const ShareQuality&) override {}
  std::optional<QString> preferredSourceId() const override { return std::nullopt; }
  QString mode() const override { return QStringLiteral("p2p"); }
  void setMode(const QString&) override {}
  bool iceEverConnected() const override { return true; }
  void publishStatus(const SessionStatus&) override {}
  void publishFileEvent(const FileXferEvent& e) override { fileEvents.push_back(e); }
  void publishSourceSwitch(const SourceSwitchEvent&) override {}
  void publishStats(const MediaLinkStats&) override {}
  void sendOnInputPath(const QJsonObject& m) override { inputPath << m; }
  // Announcements are kept apart, so what a test counts is the content that was sent.
  void sendOnTransferPath(const QJsonObject& m) override {
    if (m.value(QStringLiteral("type")).toString() == QLatin1String("clipboard_caps"))
      announcements << m;
    else
      sent << m;
  }
  rtc::DataChannel* inputChannel() const override { return nullptr; }
  rtc::DataChannel* transferChannel() const override { return nullptr; }
  bool isSendable(const rtc::DataChannel*) const override { return true; }
  Task<> createAndSendOffer() override { co_return; }
  Task<> qualityProfileStep(ShareQuality, bool) override { co_return; }

  QStringList sentTexts() const {
    QStringList out;
    for (const auto& m : sent)
      if (m.value(QStringLiteral("type")).toString() == QLatin1String("clipboard"))
        out << m.value(QStringLiteral("text")).toString();
    return out;
  }
  int sentParts() const {
    int n = 0;
    for (const auto& m : sent)
      n += m.value(QStringLiteral("type")).toString() == QLatin1String("clipboard_part");
    return n;
  }
  int sentImages() const {
    int n = 0;
    for (const auto& m : sent)
      n += m.value(QStringLiteral("type")).toString() == QLatin1String("clipboard_image");
    return n;
  }
  QStringList eventKinds() const {
    QStringList out;
    for (const auto& e : fileEvents) out << FileXferEvent::code(e.kind);
    return out;
  }

  bool disposed = false;
  mutable ManualClock manualClock;
  FileTransferHook* files = nullptr;
  QList<QJsonObject> sent;
  QList<QJsonObject> announcements;
  QList<QJsonObject> inputPath;
  std::vector<FileXferEvent> fileEvents;
};

// Hands every message one side sent to the other side's clipboard companion, the way the
// session's dispatcher does, and forgets it; announcements too unless `announcements` is off
// (a peer that never hears of the other's).
inline void deliver(FakeClipboardSession& from, ClipboardHook& to, bool announcements = true) {
  const QList<QJsonObject> caps = std::exchange(from.announcements, {});
  if (announcements)
    for (const QJsonObject& m : caps) to.takeMessage(m);
  const QList<QJsonObject> messages = std::exchange(from.sent, {});
  for (const QJsonObject& m : messages) {
    const QString type = m.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("clipboard"))
      to.applyRemoteText(m.value(QStringLiteral("text")).toString());
    else if (type == QLatin1String("clipboard_image"))
      to.applyRemoteImage(m);
    else if (type == QLatin1String("clipboard_part"))
      to.takeMessage(m);
  }
}

// A PNG-looking byte string of `size` bytes (signature, then a pattern ending in `last`).
inline QByteArray fakePng(qsizetype size, char last = 'z') {
  QByteArray png(size, 'x');
  const char signature[] = {char(137), 'P', 'N', 'G', '\r', '\n', char(26), '\n'};
  // The second bound keeps short sizes in range: a size of 4 yields just the first four signature
  // bytes.
  for (qsizetype i = 0; i < 8 && i < size; ++i) png[i] = signature[i];
  // Set only past the signature, so it stays intact. Two images of equal size with different last
  // characters differ in this byte alone, enough to make them distinct content.
  if (size > 8) png[size - 1] = last;
  return png;
}

}  // namespace halvoren::test
