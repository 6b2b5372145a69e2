#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace halvoren {

// One statistics snapshot of the video link.
struct MediaLinkStats {
  std::optional<int> rttMs;
  std::optional<double> inFps;
  std::optional<double> outFps;
  std::optional<int> width;
  std::optional<int> height;
};

}  // namespace halvoren

Q_DECLARE_METATYPE(halvoren::MediaLinkStats)
