#pragma once

#include "core/async/task.h"

#include <QString>

#include <exception>
#include <optional>

namespace halvoren {

class ServiceContainer;

// The account sign-in of the command-line modes (--agent, --view). The first run signs in with
// --email and the account password; the token and e-mail are stored in the profile, and later
// runs without --email use them. An --email that names another account than the stored one signs
// in again.
class CommandSignIn {
 public:
  // Reads the stored sign-in, and when --email asks for a sign-in that is not stored, the account
  // password: HALVOREN_PASSWORD, else one line of standard input. Before the event loop runs, so
  // that waiting for the input holds up nothing. Never throws: a store that cannot be read (a
  // locked keyring) is reported by ensureSignedIn().
  CommandSignIn(ServiceContainer& services, std::optional<QString> email);

  // Signs in when needed. Fails with CloudError "not_logged_in" when nothing is stored and no
  // --email was given, with the service's failure when the sign-in is refused, and with the
  // store's failure when the stored sign-in could not be read.
  Task<> ensureSignedIn();

  // The Chinese line for a failure of ensureSignedIn(), with the failure's code for scripts.
  static QString describe(const std::exception_ptr& failure);

 private:
  ServiceContainer& _services;
  std::optional<QString> _email;
  bool _stored = false;
  QString _password;
  std::exception_ptr _readFailure;
};

}  // namespace halvoren
