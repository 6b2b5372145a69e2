#include "services/viewer/letterbox_mapper.h"

namespace halvoren {

std::optional<QPointF> LetterboxMapper::toNormalized(QPointF position, QSizeF viewSize, int videoWidth,
                                                     int videoHeight) {
  const double viewWidth = viewSize.width();
  const double viewHeight = viewSize.height();
  if (!(viewWidth > 0) || !(viewHeight > 0)) return std::nullopt;
  if (videoWidth < 1 || videoHeight < 1) {
    videoWidth = kFallbackWidth;
    videoHeight = kFallbackHeight;
  }
  const double aspect = double(videoWidth) / double(videoHeight);
  double pictureWidth = viewWidth;
  double pictureHeight = viewHeight;
  double left = 0;
  double top = 0;
  if (viewWidth / viewHeight > aspect) {
    pictureWidth = aspect * viewHeight;
    left = (viewWidth - pictureWidth) / 2;
  } else {
    pictureHeight = viewWidth / aspect;
    top = (viewHeight - pictureHeight) / 2;
  }
  const double nx = (position.x() - left) / pictureWidth;
  const double ny = (position.y() - top) / pictureHeight;
  if (nx < 0 || nx > 1 || ny < 0 || ny > 1) return std::nullopt;
  return QPointF(nx, ny);
}

}  // namespace halvoren
