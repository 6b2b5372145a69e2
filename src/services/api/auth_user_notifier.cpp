#include "services/api/auth_user_notifier.h"

namespace halvoren {

AuthUserNotifier::AuthUserNotifier(AuthService& auth, QObject* parent) : QObject(parent), _auth(auth) {
  spawn(_tasks, _restore(), "[auth] restore");
}

AuthUserNotifier::~AuthUserNotifier() = default;

Task<> AuthUserNotifier::_restore() {
  // Taken before the await: if a login raises the epoch from 0 to 1 meanwhile, the restored user
  // is dropped.
  const quint64 epoch = _epoch;
  std::optional<CloudUser> user = co_await _auth.me();
  if (epoch == _epoch) _publish(std::move(user));
  // Completed even when the result was dropped, so that waiters are released.
  _restored.complete();
}

void AuthUserNotifier::_publish(std::optional<CloudUser> user) {
  _state = std::move(user);
  emit stateChanged(_state);
}

Task<> AuthUserNotifier::login(QString email, QString password) {
  SignInResult result = co_await _auth.login(std::move(email), std::move(password));
  ++_epoch;
  _publish(result.user);
}

Task<> AuthUserNotifier::registerAccount(QString email, QString password, std::optional<QString> name) {
  SignInResult result =
      co_await _auth.registerAccount(std::move(email), std::move(password), std::move(name));
  ++_epoch;
  _publish(result.user);
}

Task<> AuthUserNotifier::logout() {
  ++_epoch;
  co_await _auth.logout();
  ++_epoch;
  _publish(std::nullopt);
}

}  // namespace halvoren
