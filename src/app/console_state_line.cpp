#include "app/console_state_line.h"

#include <QtGlobal>

namespace halvoren {

bool ConsoleStateLine::enabled() {
  static const bool on = qEnvironmentVariable("HALVOREN_STATE_LINES") == QLatin1String("1");
  return on;
}

QString ConsoleStateLine::name(AgentHostPhase phase) {
  switch (phase) {
    case AgentHostPhase::idle:
      return QStringLiteral("idle");
    case AgentHostPhase::starting:
      return QStringLiteral("starting");
    case AgentHostPhase::reachable:
      return QStringLiteral("reachable");
    case AgentHostPhase::accepting:
      return QStringLiteral("accepting");
    case AgentHostPhase::waitingForViewer:
      return QStringLiteral("waiting_for_viewer");
    case AgentHostPhase::inSession:
      return QStringLiteral("in_session");
    case AgentHostPhase::sessionInterrupted:
      return QStringLiteral("session_interrupted");
    case AgentHostPhase::reconnecting:
      return QStringLiteral("reconnecting");
    case AgentHostPhase::offline:
      return QStringLiteral("offline");
    case AgentHostPhase::startFailed:
      return QStringLiteral("start_failed");
    case AgentHostPhase::waitingForKeyring:
      return QStringLiteral("waiting_for_keyring");
  }
  return QStringLiteral("unknown");
}

QString ConsoleStateLine::name(AgentHostLine line) {
  switch (line) {
    case AgentHostLine::notOnline:
      return QStringLiteral("not_online");
    case AgentHostLine::preparingIdentity:
      return QStringLiteral("preparing_identity");
    case AgentHostLine::goingOnline:
      return QStringLiteral("going_online");
    case AgentHostLine::goingOnlineAgain:
      return QStringLiteral("going_online_again");
    case AgentHostLine::reachable:
      return QStringLiteral("reachable");
    case AgentHostLine::accepting:
      return QStringLiteral("accepting");
    case AgentHostLine::waitingForViewer:
      return QStringLiteral("waiting_for_viewer");
    case AgentHostLine::controlled:
      return QStringLiteral("controlled");
    case AgentHostLine::session:
      return QStringLiteral("session");
    case AgentHostLine::connectionLost:
      return QStringLiteral("connection_lost");
    case AgentHostLine::reconnectIn:
      return QStringLiteral("reconnect_in");
    case AgentHostLine::retrying:
      return QStringLiteral("retrying");
    case AgentHostLine::startFailed:
      return QStringLiteral("start_failed");
    case AgentHostLine::offline:
      return QStringLiteral("offline");
    case AgentHostLine::keyringLocked:
      return QStringLiteral("keyring_locked");
  }
  return QStringLiteral("unknown");
}

QString ConsoleStateLine::name(ViewerPhase phase) {
  switch (phase) {
    case ViewerPhase::connecting:
      return QStringLiteral("connecting");
    case ViewerPhase::reaching:
      return QStringLiteral("reaching");
    case ViewerPhase::negotiating:
      return QStringLiteral("negotiating");
    case ViewerPhase::connected:
      return QStringLiteral("connected");
    case ViewerPhase::reconnecting:
      return QStringLiteral("reconnecting");
    case ViewerPhase::startFailed:
      return QStringLiteral("start_failed");
    case ViewerPhase::rejected:
      return QStringLiteral("rejected");
    case ViewerPhase::linkFailed:
      return QStringLiteral("link_failed");
    case ViewerPhase::ended:
      return QStringLiteral("ended");
    case ViewerPhase::networkLost:
      return QStringLiteral("network_lost");
  }
  return QStringLiteral("unknown");
}

namespace {

// A value as one word: codes are words already; anything else has its blanks replaced.
QString word(QString value) {
  for (QChar& c : value)
    if (c.isSpace()) c = QLatin1Char('_');
  return value.isEmpty() ? QStringLiteral("none") : value;
}

}  // namespace

QString ConsoleStateLine::forHost(const AgentHostState& state) {
  QString line = QStringLiteral("state=%1 code=%2").arg(name(state.phase), name(state.status.line));
  if (state.status.line == AgentHostLine::reconnectIn)
    line += QStringLiteral(" seconds=%1").arg(state.status.seconds);
  if (state.status.line == AgentHostLine::session)
    line += QStringLiteral(" session=") + word(state.status.session.text());
  return line;
}

QString ConsoleStateLine::forViewer(const ViewerConnectionView& view) {
  QString line = QStringLiteral("state=%1 code=%2").arg(name(view.phase), word(view.failure));
  if (view.progress) line += QStringLiteral(" progress=") + word(view.progress->text());
  return line;
}

}  // namespace halvoren
