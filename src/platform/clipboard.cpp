/*
 * Pure checks on clipboard contents, without platform calls: emptiness, cheap change keys and a
 * PNG signature test.
 */
#include "platform/clipboard.h"

namespace halvoren {

bool ClipboardSnapshot::isEmpty() const {
  // A text or image that is set but holds nothing counts as absent.
  return (!text || text->isEmpty()) && (!png || png->isEmpty()) && filePaths.isEmpty();
}

QString ClipboardSnapshot::fingerprint() const {
  return text.value_or(QString()) + QLatin1Char('#') + QString::number(png ? png->size() : 0) +
         QLatin1Char('#') + filePaths.join(QLatin1Char('|'));
}

QString clipboardImageKey(const QByteArray& png) {
  if (png.isEmpty()) return QStringLiteral("img:0");
  return QStringLiteral("img:%1:%2:%3")
      .arg(png.size())
      .arg(static_cast<uchar>(png.front()))
      .arg(static_cast<uchar>(png.back()));
}

bool looksLikeClipboardPng(const QByteArray& bytes) {
  // The cast matters: as a signed char the first byte would be negative and never equal 137.
  return bytes.size() >= 24 && static_cast<uchar>(bytes[0]) == 137 && static_cast<uchar>(bytes[1]) == 80;
}

}  // namespace halvoren
