/*
 * Turns a session status into its single-text form and decides whether it means the connection is
 * gone.
 */
#include "services/session/session_status.h"

namespace halvoren {

namespace {

bool carriesDetail(const QString& code) {
  return code == status_code::ice || code == status_code::signalOfferIgnored ||
         code == status_code::signalAnswerIgnored || code == status_code::qualityAdapt;
}

}  // namespace

QString SessionStatus::text() const {
  // For a code that carries no detail, one that was set anyway is left out.
  if (!carriesDetail(code)) return code;
  return code + QLatin1Char(':') + detail;
}

bool SessionStatus::endsSession() const {
  if (code != status_code::ice) return false;
  const QString state = detail.toLower();
  return state.contains(QLatin1String("failed")) || state.contains(QLatin1String("closed"));
}

}  // namespace halvoren
