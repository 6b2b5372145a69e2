/*
 * Converts between the system clipboard and a ClipboardSnapshot. Reading and writing both obtain
 * the clipboard through one guard, then leave the conversion to two static functions that work on
 * plain QMimeData. File paths are checked on disk in both directions, so a path that has stopped
 * naming a regular file is dropped.
 */
#include "platform/linux/qt_clipboard_bridge.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include <memory>

namespace halvoren {

namespace {

const QString kPngType = QStringLiteral("image/png");

QClipboard* systemClipboard() {
  // A host run without a window has a core application only; Qt would abort on clipboard().
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  return QGuiApplication::clipboard();
}

// Remote URLs, directories and vanished files are skipped without failing the rest; a symbolic
// link to a regular file passes, since isFile() follows links.
QStringList existingRegularFiles(const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isFile()) paths.append(path);
  }
  return paths;
}

}  // namespace

std::unique_ptr<QtClipboardBridge> QtClipboardBridge::create() {
  if (!systemClipboard()) return nullptr;
  return std::make_unique<QtClipboardBridge>();
}

ClipboardSnapshot QtClipboardBridge::snapshotOf(const QMimeData& mime) {
  ClipboardSnapshot snapshot;
  if (mime.hasText()) snapshot.text = mime.text();
  if (mime.hasFormat(kPngType)) {
    const QByteArray png = mime.data(kPngType);
    // Data that fails the check leaves png unset, while text and files are still taken.
    if (looksLikeClipboardPng(png)) snapshot.png = png;
  }
  if (mime.hasUrls()) snapshot.filePaths = existingRegularFiles(mime.urls());
  return snapshot;
}

QMimeData* QtClipboardBridge::mimeDataOf(const ClipboardSnapshot& snapshot) {
  if (snapshot.isEmpty()) return nullptr;
  auto mime = std::make_unique<QMimeData>();
  // Tracks what was really added: a snapshot holding only paths of deleted files yields null, and
  // the unique_ptr frees the unused object.
  bool any = false;
  if (snapshot.text && !snapshot.text->isEmpty()) {
    mime->setText(*snapshot.text);
    any = true;
  }
  if (snapshot.png && !snapshot.png->isEmpty()) {
    mime->setData(kPngType, *snapshot.png);
    any = true;
  }
  QList<QUrl> urls;
  for (const QString& path : snapshot.filePaths)
    if (QFileInfo(path).isFile()) urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
  if (!urls.isEmpty()) {
    mime->setUrls(urls);
    any = true;
  }
  return any ? mime.release() : nullptr;
}

Task<ClipboardSnapshot> QtClipboardBridge::read() {
  QClipboard* clipboard = systemClipboard();
  if (!clipboard) co_return ClipboardSnapshot{};
  const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
  if (!mime) co_return ClipboardSnapshot{};
  co_return snapshotOf(*mime);
}

Task<> QtClipboardBridge::write(ClipboardSnapshot snapshot) {
  QClipboard* clipboard = systemClipboard();
  if (!clipboard) co_return;
  // The clipboard takes ownership of the object. A null result leaves its current content in place
  // instead of clearing it.
  if (QMimeData* mime = mimeDataOf(snapshot)) clipboard->setMimeData(mime, QClipboard::Clipboard);
}

}  // namespace halvoren
