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

  // "42ms · 30fps · 1920x1080" with only the parts that are known; empty when none is. The
  // frame rate is the decoded one, or the encoded one where nothing is decoded (the host).
  QString label() const;

  bool operator==(const MediaLinkStats&) const = default;
};

}  // namespace halvoren

Q_DECLARE_METATYPE(halvoren::MediaLinkStats)
