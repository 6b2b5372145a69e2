#pragma once

#include "services/session/session_status.h"

#include <QMetaType>
#include <QString>

namespace halvoren {

// A passing notice of a viewer tab, as a value: the screens and the console word it.
struct ViewerNotice {
  enum class Kind {
    // The host could not darken its screens; `code` is "privacy_unsupported" or "privacy_failed".
    privacyUnavailable,
    // The host turned something away; `code` is its refusal ("control_not_allowed", …).
    hostRefusal,
    // A status of the session worth a word while it goes on (`status`).
    sessionStatus,
    // The signalling went away under a running session, which goes on.
    signallingAway,
  };

  Kind kind = Kind::sessionStatus;
  QString code;
  SessionStatus status;

  bool operator==(const ViewerNotice&) const = default;
};

// The refusal codes of the host that a viewer tells the user about.
bool isHostRefusal(const QString& code);

}  // namespace halvoren

Q_DECLARE_METATYPE(halvoren::ViewerNotice)
