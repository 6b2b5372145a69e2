#pragma once

#include <QString>

#include <optional>

namespace halvoren {

// Turns the codes of the session engine, the signalling and the cloud into the texts the user
// sees. Pure functions; the only place besides the screens where this wording lives.
class SessionLabels {
 public:
  // The host's own status line.
  static QString agentStatus(const QString& code);
  // The viewer's status and notices.
  static QString status(const QString& code);
  // An ICE connection state name (any spelling that contains the state word).
  static QString ice(const QString& state);
  // A failure reason sent with a failed session; unknown reasons are shown as they are.
  static QString failReason(const QString& code);
  // The path mode ("p2p", "relay"); absent counts as unknown.
  static QString mode(const std::optional<QString>& mode);
};

}  // namespace halvoren
