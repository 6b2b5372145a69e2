#pragma once

#include <QPointF>
#include <QSizeF>

#include <optional>

namespace halvoren {

// The remote picture is shown whole and centred in its view, so bars appear on two sides.
// Maps a position in the view to 0..1 across the picture; absent over a bar or in an empty view.
class LetterboxMapper {
 public:
  // Used while the renderer does not know the picture size yet (it reports 0 × 0).
  static constexpr int kFallbackWidth = 1920;
  static constexpr int kFallbackHeight = 1080;

  static std::optional<QPointF> toNormalized(QPointF position, QSizeF viewSize, int videoWidth,
                                             int videoHeight);
};

}  // namespace halvoren
