#include "services/cloud/auth_user_notifier.h"

#include "core/async/async_errors.h"
#include "core/async/sleep.h"
#include "core/secret_store.h"

namespace halvoren {

AuthUserNotifier::AuthUserNotifier(AuthService& auth, QObject* parent) : QObject(parent), _auth(auth) {
  spawn(_tasks, _restore(), "[auth] restore");
}

AuthUserNotifier::~AuthUserNotifier() {
  // Whoever waits for the restore learns that it will never finish.
  _restored.failWith(ObjectDestroyedError());
}

Task<> AuthUserNotifier::_restore() {
  const quint64 epoch = _epoch;
  bool waited = false;
  for (;;) {
    std::optional<CloudUser> user;
    bool locked = false;
    try {
      user = co_await _auth.me();
    } catch (const SecretStoreUnavailable&) {
      locked = true;
    }
    // A sign-in or sign-out in the meantime has the last word.
    if (epoch != _epoch) break;
    if (!locked) {
      _publish(std::move(user));
      break;
    }
    if (!waited) {
      waited = true;
      const std::optional<QString> email = co_await _auth.storedEmail();
      if (epoch != _epoch) break;
      _publish(CloudUser{email.value_or(QString())});
      _restored.complete();
    }
    co_await sleepFor(kKeyringPoll, _auth.clock());
  }
  if (!waited) _restored.complete();
}

void AuthUserNotifier::_publish(std::optional<CloudUser> user) {
  _state = std::move(user);
  emit stateChanged(_state);
}

Task<> AuthUserNotifier::login(QString email, QString password) {
  return _tasks.guard(_login(std::move(email), std::move(password)));
}

Task<> AuthUserNotifier::registerAccount(QString email, QString password, std::optional<QString> name) {
  return _tasks.guard(_registerAccount(std::move(email), std::move(password), std::move(name)));
}

Task<> AuthUserNotifier::logout() {
  return _tasks.guard(_logout());
}

Task<> AuthUserNotifier::_login(QString email, QString password) {
  SignInResult result = co_await _auth.login(std::move(email), std::move(password));
  ++_epoch;
  _publish(result.user);
}

Task<> AuthUserNotifier::_registerAccount(QString email, QString password, std::optional<QString> name) {
  SignInResult result =
      co_await _auth.registerAccount(std::move(email), std::move(password), std::move(name));
  ++_epoch;
  _publish(result.user);
}

Task<> AuthUserNotifier::_logout() {
  ++_epoch;
  co_await _auth.logout();
  ++_epoch;
  _publish(std::nullopt);
}

}  // namespace halvoren
