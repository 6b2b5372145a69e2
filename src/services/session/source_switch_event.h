#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace halvoren {

// Viewer: the host reported which screen it now captures, or that a switch failed.
struct SourceSwitchEvent {
  enum class Kind { switched, failed };
  Kind kind = Kind::switched;
  // switched: the screen now captured (the previous value where the host left a field out).
  std::optional<QString> sourceId;
  std::optional<QString> name;
  // failed: the host's reason ("no_screen", "no_video_track" or an error text).
  std::optional<QString> error;

  bool operator==(const SourceSwitchEvent&) const = default;
};

}  // namespace halvoren

Q_DECLARE_METATYPE(halvoren::SourceSwitchEvent)
