#pragma once

#include "core/async/task_scope.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace halvoren::ui {

class AppContext;
class HvIconAction;

// Signing in and registering, the only screen while nobody is signed in. It never navigates:
// once the account service publishes a user, the router's redirect replaces it.
class LoginScreen : public QWidget {
  Q_OBJECT
 public:
  explicit LoginScreen(AppContext& context, QWidget* parent = nullptr);
  ~LoginScreen() override;

  bool registerMode() const { return _registerMode; }
  bool busy() const { return _busy; }
  QString errorText() const { return _error; }

  QLineEdit* nicknameField() const { return _nickname; }
  QLineEdit* emailField() const { return _email; }
  QLineEdit* passwordField() const { return _password; }
  QPushButton* submitButton() const { return _submit; }
  QPushButton* modeSwitch() const { return _switch; }
  HvIconAction* eyeButton() const { return _eye; }

  void submit();
  void toggleMode();

 private:
  Task<> _submit_();
  void refresh();

  AppContext& _context;
  QWidget* _nicknameRow;
  QLineEdit* _nickname;
  QLineEdit* _email;
  QLineEdit* _password;
  HvIconAction* _eye;
  QLabel* _errorLabel;
  QPushButton* _submit;
  QPushButton* _switch;
  bool _registerMode = false;
  bool _busy = false;
  bool _hidePassword = true;
  QString _error;
  TaskScope _tasks;  // last
};

}  // namespace halvoren::ui
