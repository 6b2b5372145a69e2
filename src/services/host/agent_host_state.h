#pragma once

#include "services/session/file_xfer_event.h"
#include "services/session/session_status.h"

#include <QMetaType>
#include <QString>

#include <exception>
#include <optional>

namespace halvoren {

// Where the host is. Logic reads this; the status line (AgentHostStatus) says the step within it.
enum class AgentHostPhase {
  // Not switched on yet.
  idle,
  // Reading the stores, registering, opening the signalling connection.
  starting,
  // Online and answerable.
  reachable,
  // A session was offered and is being set up.
  accepting,
  waitingForViewer,
  inSession,
  // In a session whose link is interrupted (it may come back, or end).
  sessionInterrupted,
  // The signalling connection dropped or could not be opened; the next attempt is scheduled.
  reconnecting,
  // Switched off, or gave up going online.
  offline,
  startFailed,
  waitingForKeyring,
};

// What the host's status line says. The phase is what logic reads; the line adds the step within
// it that the user is told about (the screens and the console word it; the engine holds no text).
enum class AgentHostLine {
  notOnline,
  preparingIdentity,
  goingOnline,
  goingOnlineAgain,
  reachable,
  accepting,
  waitingForViewer,
  controlled,
  // The running session's own status (AgentHostStatus::session).
  session,
  connectionLost,
  // The next attempt to go online comes in AgentHostStatus::seconds.
  reconnectIn,
  retrying,
  // Going online failed with AgentHostStatus::failure; nothing retries it.
  startFailed,
  offline,
  keyringLocked,
};

// The host's status line as a value: which line and what it is about.
struct AgentHostStatus {
  AgentHostLine line = AgentHostLine::notOnline;
  int seconds = 0;
  SessionStatus session = {};
  std::exception_ptr failure = nullptr;

  static AgentHostStatus of(AgentHostLine line) { return {.line = line}; }
  static AgentHostStatus reconnectIn(int seconds) {
    return {.line = AgentHostLine::reconnectIn, .seconds = seconds};
  }

  bool operator==(const AgentHostStatus&) const = default;
};

// The colour of the host's status pill.
enum class StatusTone { idle, ok, alert };

// The fields a change sets; anything left empty keeps its value. The three flags win over a
// value given for the same field.
struct AgentHostStateChange {
  std::optional<QString> deviceId = std::nullopt;
  std::optional<QString> deviceCode = std::nullopt;
  std::optional<QString> devicePassword = std::nullopt;
  std::optional<QString> deviceName = std::nullopt;
  std::optional<bool> online = std::nullopt;
  std::optional<bool> sharing = std::nullopt;
  std::optional<AgentHostStatus> status = std::nullopt;
  std::optional<AgentHostPhase> phase = std::nullopt;
  std::optional<bool> busy = std::nullopt;
  std::optional<QString> shareQuality = std::nullopt;
  std::optional<QString> preferredSourceId = std::nullopt;
  std::optional<FileXferEvent> lastFileEvent = std::nullopt;
  std::optional<QString> xferName = std::nullopt;
  std::optional<int> xferPercent = std::nullopt;
  std::optional<QString> xferSpeed = std::nullopt;
  std::optional<bool> xferReceiving = std::nullopt;
  std::optional<bool> xferActive = std::nullopt;
  std::optional<bool> waitingForKeyring = std::nullopt;
  bool clearSourceId = false;
  bool clearFileEvent = false;
  bool clearXfer = false;
};

// What the host shows: this machine's registry identity, whether it is online or being
// controlled, its status line and the current file transfer. An immutable value; every change
// is a new record made with copyWith.
struct AgentHostState {
  std::optional<QString> deviceId;
  std::optional<QString> deviceCode;
  std::optional<QString> devicePassword;
  std::optional<QString> deviceName;
  bool online = false;
  bool sharing = false;
  AgentHostStatus status;
  AgentHostPhase phase = AgentHostPhase::idle;
  bool busy = false;
  QString shareQuality = QStringLiteral("low");
  std::optional<QString> preferredSourceId;
  std::optional<FileXferEvent> lastFileEvent;
  std::optional<QString> xferName;
  std::optional<int> xferPercent;
  std::optional<QString> xferSpeed;
  bool xferReceiving = false;
  bool xferActive = false;
  // The keyring that holds this machine's credentials is locked: the host is off until it is
  // unlocked, then goes online by itself. The user has to act, so screens say so.
  bool waitingForKeyring = false;

  AgentHostState copyWith(const AgentHostStateChange& change) const;
  StatusTone tone() const;
  // Whether a viewer session is being set up or run.
  bool inSession() const;
  // The code in groups of three ("123 456 789") when it has exactly nine characters; otherwise
  // as stored, "" when there is none.
  QString displayCode() const;
};

}  // namespace halvoren

Q_DECLARE_METATYPE(halvoren::AgentHostState)
