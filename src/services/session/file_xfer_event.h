#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace halvoren {

// What a file-transfer or clipboard notice reports.
enum class FileXferKind {
  progress,
  receiveProgress,
  sent,
  saved,
  failed,
  cancelled,
  clipboardReceived,
};

// One file-transfer or clipboard notice for the screens. Only `kind` is always set.
struct FileXferEvent {
  FileXferKind kind = FileXferKind::progress;
  std::optional<QString> name;
  std::optional<int> percent;
  std::optional<QString> speed;
  std::optional<QString> path;
  std::optional<QString> error;

  // The kind's code for logs and the command line ("file_saved", "clipboard_received" …).
  static QString code(FileXferKind kind);
};

inline QString FileXferEvent::code(FileXferKind kind) {
  switch (kind) {
    case FileXferKind::progress:
      return QStringLiteral("file_progress");
    case FileXferKind::receiveProgress:
      return QStringLiteral("file_recv_progress");
    case FileXferKind::sent:
      return QStringLiteral("file_sent");
    case FileXferKind::saved:
      return QStringLiteral("file_saved");
    case FileXferKind::failed:
      return QStringLiteral("file_failed");
    case FileXferKind::cancelled:
      return QStringLiteral("file_cancelled");
    case FileXferKind::clipboardReceived:
      return QStringLiteral("clipboard_received");
  }
  return {};
}

}  // namespace halvoren

Q_DECLARE_METATYPE(halvoren::FileXferEvent)
