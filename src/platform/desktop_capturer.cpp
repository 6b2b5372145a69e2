/*
 * Turns a loosely typed constraints map into CaptureConstraints, keeping the struct's defaults
 * where the map gives nothing usable.
 */
#include "platform/desktop_capturer.h"

namespace halvoren {

CaptureConstraints CaptureConstraints::fromMediaConstraints(const QVariantMap& constraints) {
  CaptureConstraints out;
  const QVariantMap video = constraints.value(QStringLiteral("video")).toMap();
  const QVariantMap mandatory = video.value(QStringLiteral("mandatory")).toMap();
  // The plain key wins over the mandatory one; zero, negative and non-numeric values count as
  // missing. With width 0 and a mandatory maxWidth of 1920, the result is 1920.
  auto number = [&](const char* key, const char* mandatoryKey, double fallback) {
    const QVariant v = video.value(QLatin1String(key));
    if (v.canConvert<double>() && v.toDouble() > 0) return v.toDouble();
    const QVariant m = mandatory.value(QLatin1String(mandatoryKey));
    if (m.canConvert<double>() && m.toDouble() > 0) return m.toDouble();
    return fallback;
  };
  out.maxWidth = int(number("width", "maxWidth", out.maxWidth));
  out.maxHeight = int(number("height", "maxHeight", out.maxHeight));
  out.frameRate = number("frameRate", "maxFrameRate", out.frameRate);
  out.drawCursor = video.value(QStringLiteral("cursor")).toString() == QLatin1String("always");
  // A missing level yields an empty map, so sourceId simply ends up empty.
  out.sourceId = video.value(QStringLiteral("deviceId")).toMap().value(QStringLiteral("exact")).toString();
  return out;
}

}  // namespace halvoren
