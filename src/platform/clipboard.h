#pragma once

#include "core/async/task.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace halvoren {

// One reading of a clipboard: only plain text, a PNG image and copied regular files are kept
// in step between the two ends; richer content stays where it was copied.
struct ClipboardSnapshot {
  std::optional<QString> text;
  std::optional<QByteArray> png;
  QStringList filePaths;

  bool isEmpty() const;
  // What a change check compares: the text, the PNG's length and the paths. The PNG's bytes are
  // left out so a poll does not hash megabytes every two seconds.
  QString fingerprint() const;

  bool operator==(const ClipboardSnapshot&) const = default;
};

// Tells two PNGs of the same length apart cheaply: length, first and last byte.
QString clipboardImageKey(const QByteArray& png);

// Whether bytes read from a clipboard are taken as a PNG: long enough for a header and
// starting with its first two bytes.
bool looksLikeClipboardPng(const QByteArray& bytes);

// The system clipboard. Both operations run on the event loop and absorb the platform's
// failures: a part that cannot be read is absent, a part that cannot be written is skipped.
class ClipboardBridge {
 public:
  virtual ~ClipboardBridge() = default;
  virtual Task<ClipboardSnapshot> read() = 0;
  // Does nothing for an empty snapshot.
  virtual Task<> write(ClipboardSnapshot snapshot) = 0;
};

}  // namespace halvoren
