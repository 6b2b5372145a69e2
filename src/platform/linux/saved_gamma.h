#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace halvoren {

// The gamma ramps of a display's CRTCs as they were before the screens were darkened, kept in
// the profile while dark so a later start can put them back after a crash.
struct SavedGamma {
  struct Crtc {
    quint64 id = 0;
    std::vector<quint16> red;
    std::vector<quint16> green;
    std::vector<quint16> blue;

    bool operator==(const Crtc&) const = default;
  };
  // The X display the ramps belong to ("host:n" as the server names itself).
  QString display;
  std::vector<Crtc> crtcs;

  bool operator==(const SavedGamma&) const = default;

  QByteArray toJson() const;
  // Nothing for anything but what toJson writes: a ramp of another length than its siblings,
  // of more than 65536 entries, or not Base64 of 16-bit values, makes the whole record unusable.
  static std::optional<SavedGamma> fromJson(const QByteArray& text);
};

}  // namespace halvoren
