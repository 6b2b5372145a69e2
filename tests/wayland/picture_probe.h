#pragma once

#include <QRect>
#include <QtGlobal>

#include <optional>

namespace halvoren::test {

// Readings of a 32-bit BGRx picture (a captured frame or a decoded one) on the compositor's
// dark background, where only the drawn pointer and client windows are light.

template <class Frame>
quint32 pixelAt(const Frame& f, int x, int y) {
  const auto* row = reinterpret_cast<const quint32*>(f.data.constData() + qsizetype(y) * f.stride);
  return row[x] & 0xffffffu;
}

inline bool isLight(quint32 rgb) {
  return ((rgb >> 16) & 0xff) > 200 && ((rgb >> 8) & 0xff) > 200 && (rgb & 0xff) > 200;
}

// The bounding box of the light pixels inside `within` (the whole picture when empty).
template <class Frame>
std::optional<QRect> lightBox(const Frame& f, QRect within = {}) {
  const QRect area =
      within.isEmpty() ? QRect(0, 0, f.width, f.height) : within & QRect(0, 0, f.width, f.height);
  int left = f.width, top = f.height, right = -1, bottom = -1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!isLight(pixelAt(f, x, y))) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  if (right < 0) return std::nullopt;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The pointer's tip is at `where` (give or take its outline and the encoder's blur), and the
// light area there is pointer-sized.
template <class Frame>
bool pointerAt(const Frame& f, QPoint where, QRect within = {}) {
  const auto box = lightBox(f, within);
  return box && box->width() < 64 && box->height() < 64 && box->adjusted(-3, -3, 3, 3).contains(where) &&
         (box->topLeft() - where).manhattanLength() <= 6;
}

}  // namespace halvoren::test
