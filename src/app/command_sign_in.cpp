#include "app/command_sign_in.h"

#include "app/command_console.h"

#include "app/command_line_wording.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_reply.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/service_container.h"
#include "wording/api_errors.h"

#include <QProcessEnvironment>

namespace halvoren {

namespace {
const QString kNotLoggedIn = QStringLiteral("not_logged_in");
}

CommandSignIn::CommandSignIn(ServiceContainer& services, std::optional<QString> email)
    : _services(services), _email(std::move(email)) {
  if (_email) _email = _email->trimmed();
  LocalCloudPrefs& prefs = services.cloudPrefs();
  std::optional<QString> token, storedEmail;
  try {
    token = prefs.getToken();
    storedEmail = prefs.getEmail();
  } catch (...) {
    _readFailure = std::current_exception();
    return;
  }
  const bool sameAccount =
      !_email || (storedEmail && storedEmail->compare(*_email, Qt::CaseInsensitive) == 0);
  _stored = token && !token->isEmpty() && sameAccount;
  if (_stored || !_email) return;
  _password = QProcessEnvironment::systemEnvironment().value(QStringLiteral("HALVOREN_PASSWORD"));
  if (_password.isEmpty()) _password = readInputLine();
}

Task<> CommandSignIn::ensureSignedIn() {
  if (_readFailure) std::rethrow_exception(_readFailure);
  if (_stored) co_return;
  if (!_email) throw CloudError(kNotLoggedIn);
  (void)co_await _services.authService().login(*_email, _password);
  _stored = true;
}

QString CommandSignIn::describe(const std::exception_ptr& failure) {
  const QString code = cloud_reply::failureCode(failure);
  const QString text = code == kNotLoggedIn ? CommandLineWording::notSignedIn()
                                            : CommandLineWording::signInFailed(ApiErrors::friendly(failure));
  return code.isEmpty() ? text : text + QStringLiteral(" (") + code + QLatin1Char(')');
}

}  // namespace halvoren
