#pragma once

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "models/cloud_user.h"
#include "services/cloud/auth_service.h"

#include <QObject>

#include <optional>

namespace halvoren {

// Publishes the signed-in user (or none) to the router and the screens. On creation it starts
// restoring the user from the stored token. A token behind a locked keyring keeps the account
// signed in under its stored e-mail (the screens say the keyring is locked), and the restore is
// tried again until the keyring is unlocked.
class AuthUserNotifier : public QObject {
  Q_OBJECT
 public:
  explicit AuthUserNotifier(AuthService& auth, QObject* parent = nullptr);
  ~AuthUserNotifier() override;

  const std::optional<CloudUser>& state() const { return _state; }

  // Failures of login and register reach the caller and leave the state unchanged. Destroying
  // the notifier while one of these is awaited ends it with ObjectDestroyedError.
  Task<> login(QString email, QString password);
  Task<> registerAccount(QString email, QString password, std::optional<QString> name = {});
  Task<> logout();

  // Completes once the restore started on creation has finished (or was overtaken).
  Task<> restored() const { return _restored.wait(); }

 signals:
  void stateChanged(const std::optional<CloudUser>& user);

 private:
  Task<> _restore();
  Task<> _login(QString email, QString password);
  Task<> _registerAccount(QString email, QString password, std::optional<QString> name);
  Task<> _logout();
  void _publish(std::optional<CloudUser> user);

  static constexpr Ms kKeyringPoll{2000};

  AuthService& _auth;
  std::optional<CloudUser> _state;
  // Bumped by every explicit sign-in or sign-out, so a slow restore cannot overwrite it.
  quint64 _epoch = 0;
  Completer<> _restored;
  TaskScope _tasks;  // last: every frame of this notifier ends before its members
};

}  // namespace halvoren
