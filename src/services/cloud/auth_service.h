#pragma once

#include "core/app_config.h"
#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/halvoren_client.h"
#include "models/cloud_user.h"
#include "services/cloud/cloud_prefs.h"

#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace halvoren {

// Signs an account in, registers one, restores the signed-in user from the stored token and
// signs out. Sign-in, registration and restore try the API base first and the web base second.
class AuthService {
 public:
  AuthService(AppConfig config, HalvorenClient& client, CloudPrefs& prefs, Clock& clock = systemClock());

  Task<SignInResult> login(QString email, QString password);
  // `register` is a C++ keyword, hence the longer name.
  Task<SignInResult> registerAccount(QString email, QString password, std::optional<QString> name = {});
  // The signed-in user, or none without a token or on any failure, except one: a token behind
  // a locked keyring fails with SecretStoreUnavailable (reason locked), since the account is
  // still signed in and must not be taken for signed out.
  Task<std::optional<CloudUser>> me();
  // The e-mail of the account last signed in, as stored; none when signed out.
  Task<std::optional<QString>> storedEmail();
  Clock& clock() const { return _clock; }
  // Tells the service (shared client only, failures ignored), then forgets token and e-mail.
  Task<> logout();

  // The API base without one trailing "/", then the web base unless it is the same text.
  const QStringList& bases() const { return _bases; }

 private:
  using Operation = std::function<Task<QJsonValue>(HalvorenClient&)>;

  // Runs `operation` against each base in turn; see bases(). A 400/401/409/429 from a base
  // is final; any other failure moves on to the next base.
  Task<QJsonValue> _withApiFallback(Operation operation);
  Task<SignInResult> _finishSignIn(QJsonValue reply, QString defaultCode);

  AppConfig _config;
  HalvorenClient& _client;
  CloudPrefs& _prefs;
  Clock& _clock;
  QStringList _bases;
};

}  // namespace halvoren
