#pragma once

#include "platform/clipboard.h"

#include <memory>

class QMimeData;

namespace halvoren {

// The desktop's clipboard through Qt: plain text, "image/png" and copied files
// ("text/uri-list", local regular files only). Needs a QGuiApplication; under a plain core
// application (a host without a window) it reads nothing and writes nothing. Loop thread only.
class QtClipboardBridge final : public ClipboardBridge {
 public:
  // None when the running application is not a GUI one, so the choice of backend says so.
  static std::unique_ptr<QtClipboardBridge> create();

  Task<ClipboardSnapshot> read() override;
  Task<> write(ClipboardSnapshot snapshot) override;

  // The pure steps, apart from the system clipboard.
  static ClipboardSnapshot snapshotOf(const QMimeData& mime);
  // Null for an empty snapshot (nothing to put on the clipboard).
  static QMimeData* mimeDataOf(const ClipboardSnapshot& snapshot);
};

}  // namespace halvoren
