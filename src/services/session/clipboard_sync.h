#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "platform/clipboard.h"
#include "services/session/received_files_dir.h"
#include "services/session/session_companions.h"

#include <QJsonObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace halvoren {

class SessionContext;

struct ClipboardSyncOptions {
  // Below which an item that must travel as a file is written, in a private folder of its own
  // made for that one send; empty = the system's temporary folder.
  QString tempDir;
  // Where a received image is kept besides the clipboard; empty = the folder received files go to.
  std::function<QString()> downloadDir;
  // Whether the clipboards follow each other on their own; asked at every poll and at every
  // arrival. While it says no, nothing is read, sent or applied unless asked for
  // (syncClipboardFromLocal). Empty = always.
  std::function<bool()> autoSync;
};

// Keeps the two ends' clipboards in step while the session is connected: polls the local
// clipboard, sends what changed, applies what the peer sends. Whatever was last seen, sent or
// applied is remembered so nothing comes back as an echo. Loop thread only.
class ClipboardSync final : public ClipboardHook {
 public:
  static constexpr Ms pollInterval{2000};
  // Larger images travel as file transfers.
  static constexpr qsizetype maxMessageImageBytes = 1536000;
  // The most one data-channel message may hold between two ends that state no size of their
  // own: the stack refuses anything longer (and the message would be lost), so an image or a
  // text whose message is longer travels as a file as well.
  static constexpr qsizetype maxChannelMessageBytes = 65536;
  // Images the peer may put on this clipboard (and in the download folder) per minute. An
  // honest peer sends at most one a poll, thirty a minute; more are dropped unseen.
  static constexpr int maxReceivedImagesPerMinute = 30;
  // Between two ends that announce it, larger items travel in parts of this many bytes (48 KiB
  // once in Base64, well within one message) and land on the peer's clipboard; up to this
  // size, beyond which they travel as files as before.
  static constexpr qsizetype partBytes = 36864;
  static constexpr qsizetype maxPartedItemBytes = 64LL << 20;
  // Polls at which the announcement is repeated until the peer's own arrives; a peer that never
  // announces (an older one) is left alone after that.
  static constexpr int announceTicks = 10;

  // bridge must outlive this object.
  ClipboardSync(SessionContext& session, ClipboardBridge& bridge, ClipboardSyncOptions options = {});
  ~ClipboardSync() override;

  void applyRemoteText(const QString& text) override;
  void applyRemoteImage(const QJsonObject& message) override;
  void takeMessage(const QJsonObject& message) override;
  void startPoll() override;
  void cancelPoll() override;
  Task<> syncClipboardFromLocal() override { return _tasks.guard(_syncClipboardFromLocal()); }
  Task<> sendClipboardText(QString text) override {
    return _tasks.guard(_sendClipboardText(std::move(text)));
  }

  std::optional<QString> lastFingerprint() const { return _lastFingerprint; }
  std::optional<QString> lastText() const { return _lastText; }
  std::optional<QString> lastImageKey() const { return _lastImageKey; }
  bool polling() const { return _poll.active(); }
  // The peer announced that it takes large items in parts.
  bool peerTakesParts() const { return _peerTakesParts; }

 private:
  Task<> _baselineAndPoll();
  Task<> _tick();
  Task<> _syncClipboardFromLocal();
  Task<> _sendClipboardText(QString text);
  Task<> _sendText(QString text);
  Task<> _push(ClipboardSnapshot snapshot, bool allowFiles, bool force);
  // Writes bytes to "halvoren-clip-<µs>.<extension>" in the temporary folder, sends that as a
  // quiet file and deletes it, also when the transfer failed (whose error then propagates).
  Task<> _sendAsTemporaryFile(QByteArray bytes, QString extension);
  Task<> _sendFile(QString path);
  // Sends bytes in "clipboard_part" messages, each after the channel's buffer has room.
  Task<> _sendParts(QByteArray bytes, QString kind);
  Task<> _waitForChannelRoom();
  void _announce();
  void _takePart(const QJsonObject& message);
  bool _autoSync() const { return !_options.autoSync || _options.autoSync(); }
  // The peer's image, unless this minute's share is used up.
  void _takeRemotePng(const QByteArray& png);
  Task<> _applyText(QString text);
  Task<> _applyImage(QByteArray png);
  QString _tempDir() const;
  QString _downloadDir() const;

  SessionContext& _session;
  ClipboardBridge& _bridge;
  ClipboardSyncOptions _options;
  Timer _poll;
  std::optional<QString> _lastFingerprint;
  std::optional<QString> _lastText;
  std::optional<QString> _lastImageKey;
  // When the images of the last minute were taken, oldest first.
  std::deque<qint64> _receivedImageMs;
  bool _peerTakesParts = false;
  bool _answeredPeer = false;
  int _announceTicksLeft = announceTicks;
  quint64 _partedItems = 0;
  // The one item whose parts are arriving.
  struct Assembly {
    QString id;
    QString kind;
    qint64 total = 0;
    QByteArray bytes;
  };
  std::optional<Assembly> _assembly;
  TaskScope _tasks;  // last: its frames use the members above
};

}  // namespace halvoren
