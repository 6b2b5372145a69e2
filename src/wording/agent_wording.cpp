/*
 * Turns a published host status into the single line of text shown for it. Most states map to a
 * fixed text; the session state goes through SessionLabels, the reconnect state adds its seconds,
 * and a failed start adds the reason taken from the stored exception.
 */
#include "wording/agent_wording.h"

#include "core/async/error_text.h"
#include "core/local_prefs.h"
#include "core/secret_store.h"
#include "wording/api_errors.h"
#include "wording/session_labels.h"

namespace halvoren {

namespace {

// A failure of the stores is worded for the user; anything else by its own text.
QString startFailureText(const std::exception_ptr& failure) {
  // With no failure stored, the status line is just the "上线失败：" prefix.
  if (!failure) return {};
  try {
    // An exception_ptr reveals its type only when rethrown, so the catch clauses do the sorting.
    // Other types end in the empty catch-all and go on to errorText().
    std::rethrow_exception(failure);
  } catch (const SecretStoreUnavailable&) {
    return ApiErrors::friendly(failure);
  } catch (const PreferencesStoreError&) {
    return ApiErrors::friendly(failure);
  } catch (...) {
  }
  return errorText(failure);
}

}  // namespace

QString AgentWording::statusLine(const AgentHostStatus& status) {
  switch (status.line) {
    case AgentHostLine::notOnline:
      return notOnline();
    case AgentHostLine::preparingIdentity:
      return preparingIdentity();
    case AgentHostLine::goingOnline:
      return goingOnline();
    case AgentHostLine::goingOnlineAgain:
      return goingOnlineAgain();
    case AgentHostLine::reachable:
      return reachable();
    case AgentHostLine::accepting:
      return accepting();
    case AgentHostLine::waitingForViewer:
      return waitingForViewer();
    case AgentHostLine::controlled:
      return controlled();
    case AgentHostLine::session:
      // Uses the host's view of a session code, so "ice:connected" reads as being controlled
      // rather than merely connected.
      return SessionLabels::agentStatus(status.session.text());
    case AgentHostLine::connectionLost:
      return connectionLost();
    case AgentHostLine::reconnectIn:
      return reconnectIn(status.seconds);
    case AgentHostLine::retrying:
      return retrying();
    case AgentHostLine::startFailed:
      return startFailed(startFailureText(status.failure));
    case AgentHostLine::offline:
      return offline();
    case AgentHostLine::keyringLocked:
      return keyringLocked();
  }
  // The switch has no default; a value outside its cases gives an empty line.
  return {};
}

}  // namespace halvoren
