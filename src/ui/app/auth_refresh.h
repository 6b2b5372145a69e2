#pragma once

#include <QObject>

namespace halvoren {
class AuthUserNotifier;
}

namespace halvoren::ui {

// Tells the router to evaluate its redirect again, but only when the published user flips
// between signed in and signed out: a refreshed record of the same signed-in user is no reason
// to move the window.
class AuthRefresh : public QObject {
  Q_OBJECT
 public:
  explicit AuthRefresh(AuthUserNotifier& user, QObject* parent = nullptr);
  bool signedIn() const { return _signedIn; }

 signals:
  void changed();

 private:
  bool _signedIn;
};

}  // namespace halvoren::ui
