#include "ui/features/auth/login_screen.h"

#include "services/cloud/auth_user_notifier.h"
#include "services/service_container.h"
#include "ui/app/app_context.h"
#include "ui/features/auth/login_wording.h"
#include "ui/features/shell/shell_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/hv_backdrop.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui/widgets/hv_panel.h"
#include "wording/api_errors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvoren::ui {

namespace {
QLabel* fieldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(HalvorenTheme::font(13, QFont::Medium));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  return label;
}

// A labelled field as one block, so a hidden field takes its label with it.
QWidget* fieldBlock(const QString& label, QWidget* field, QWidget* parent) {
  auto* block = new QWidget(parent);
  auto* col = new QVBoxLayout(block);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  col->addWidget(fieldLabel(label, block));
  col->addWidget(field);
  return block;
}
}  // namespace

LoginScreen::LoginScreen(AppContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("loginScreen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* backdrop = new HvBackdrop(this);
  outer->addWidget(backdrop);

  auto* centre = new QHBoxLayout;
  // Equal stretches above and below, and left and right of the panel, keep it centred at any
  // window size.
  backdrop->body()->addStretch(1);
  backdrop->body()->addLayout(centre);
  backdrop->body()->addStretch(1);
  auto* panel = new HvPanel(backdrop, false, 28);
  panel->setFixedWidth(420);
  centre->addStretch(1);
  centre->addWidget(panel);
  centre->addStretch(1);
  QVBoxLayout* col = panel->body();
  col->setSpacing(12);

  auto* icon = new QLabel(panel);
  icon->setPixmap(HvIcons::appIcon(64, devicePixelRatioF()));
  icon->setFixedSize(64, 64);
  col->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = new QLabel(ShellWording::appTitle(), panel);
  title->setFont(HalvorenTheme::font(28, QFont::ExtraBold));
  title->setAlignment(Qt::AlignHCenter);
  col->addWidget(title);
  auto* tagline = new QLabel(LoginWording::tagline(), panel);
  tagline->setAlignment(Qt::AlignHCenter);
  tagline->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  col->addWidget(tagline);
  col->addSpacing(6);

  _nickname = new QLineEdit(panel);
  _nickname->setObjectName(QStringLiteral("nickname"));
  // The whole block is kept, not just the field, because refresh() hides it in login mode.
  _nicknameRow = fieldBlock(LoginWording::nickname(), _nickname, panel);
  col->addWidget(_nicknameRow);

  _email = new QLineEdit(panel);
  _email->setObjectName(QStringLiteral("email"));
  // Only a hint for input methods such as on-screen keyboards; it does not check that the text is
  // an address.
  _email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  col->addWidget(fieldBlock(LoginWording::email(), _email, panel));

  _password = new QLineEdit(panel);
  _password->setObjectName(QStringLiteral("password"));
  _password->setEchoMode(QLineEdit::Password);
  // The eye is a child of the line edit and sits in a layout inside it, so it appears within the
  // field's frame.
  _eye = new HvIconAction(QStringLiteral("eye"), QString(), _password);
  _eye->setObjectName(QStringLiteral("passwordEye"));
  _eye->setIconSize(16);
  _eye->setCursor(Qt::PointingHandCursor);
  auto* passwordRow = new QHBoxLayout(_password);
  passwordRow->setContentsMargins(0, 0, 6, 0);
  passwordRow->addStretch(1);
  passwordRow->addWidget(_eye);
  // Keeps typed text clear of the eye: the 16 pixel icon and the 6 pixel right margin take 22 of
  // the 30 reserved pixels.
  _password->setTextMargins(0, 0, 30, 0);
  col->addWidget(fieldBlock(LoginWording::password(), _password, panel));
  connect(_eye, &HvIconAction::triggered, this, [this] {
    _hidePassword = !_hidePassword;
    refresh();
  });
  // Enter still fires during a request, since refresh() disables the buttons but not the fields;
  // submit() drops that second call.
  connect(_password, &QLineEdit::returnPressed, this, &LoginScreen::submit);

  _errorLabel = new QLabel(panel);
  _errorLabel->setObjectName(QStringLiteral("loginError"));
  _errorLabel->setWordWrap(true);
  _errorLabel->setFont(HalvorenTheme::font(13));
  _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::alert())));
  col->addWidget(_errorLabel);

  col->addSpacing(4);
  _submit = new QPushButton(panel);
  _submit->setObjectName(QStringLiteral("submit"));
  HalvorenTheme::setButtonKind(_submit, "primary");
  _submit->setCursor(Qt::PointingHandCursor);
  _submit->setMinimumHeight(42);
  col->addWidget(_submit);
  connect(_submit, &QPushButton::clicked, this, &LoginScreen::submit);

  _switch = new QPushButton(panel);
  _switch->setObjectName(QStringLiteral("modeSwitch"));
  HalvorenTheme::setButtonKind(_switch, "text");
  _switch->setCursor(Qt::PointingHandCursor);
  col->addWidget(_switch, 0, Qt::AlignHCenter);
  connect(_switch, &QPushButton::clicked, this, &LoginScreen::toggleMode);

  auto* footer = new QLabel(LoginWording::apiFooter(context.services().config().apiBase), panel);
  footer->setObjectName(QStringLiteral("apiFooter"));
  footer->setAlignment(Qt::AlignHCenter);
  footer->setFont(HalvorenTheme::font(11));
  footer->setStyleSheet(
      QStringLiteral("color: %1;")
          .arg(HalvorenTheme::css(HalvorenTheme::withOpacity(HalvorenTheme::muted(), 0.8))));
  col->addWidget(footer);
  // The error label and both buttons were created without text, so this first call gives them
  // their wording and hides the nickname row and the empty error.
  refresh();
}

LoginScreen::~LoginScreen() = default;

void LoginScreen::toggleMode() {
  // The mode is fixed during a request, so the button wording and the visible fields keep matching
  // what was sent.
  if (_busy) return;
  _registerMode = !_registerMode;
  refresh();
}

// Derives every changing widget property from the state members, so it can be called at any time
// and repeated without effect. A handler that changes one of those members must call it, or the
// form shows the old state.
void LoginScreen::refresh() {
  _nicknameRow->setVisible(_registerMode);
  _password->setEchoMode(_hidePassword ? QLineEdit::Password : QLineEdit::Normal);
  // The icon shows the present state: "eye" while the password is hidden, "eye_off" while it is
  // readable.
  _eye->setIconName(_hidePassword ? QStringLiteral("eye") : QStringLiteral("eye_off"));
  _errorLabel->setText(_error);
  _errorLabel->setVisible(!_error.isEmpty());
  _submit->setEnabled(!_busy);
  // Busy takes precedence over the mode: during a registration the button shows the busy wording,
  // and afterwards the register wording again.
  _submit->setText(_busy ? LoginWording::busy()
                         : (_registerMode ? LoginWording::registerAction() : LoginWording::loginAction()));
  _switch->setEnabled(!_busy);
  _switch->setText(_registerMode ? LoginWording::toLogin() : LoginWording::toRegister());
}

void LoginScreen::submit() {
  if (_busy) return;
  // The task belongs to _tasks, a member of the screen, so a request still running when the screen
  // goes away does not come back to dead widgets.
  spawn(_tasks, _submit_(), "[login] submit");
}

Task<> LoginScreen::_submit_() {
  // Set before the first suspension, so another click or Enter during the request is turned away.
  // Clearing the error along with it removes the last failure's message while the new attempt
  // runs.
  _busy = true;
  _error.clear();
  refresh();
  // The fields stay editable during the request, so their text is copied before the first await.
  // The email is trimmed; the password is taken exactly as typed, since spaces may be part of it.
  const QString email = _email->text().trimmed();
  const QString password = _password->text();
  AuthUserNotifier& user = _context.authUser();
  try {
    if (_registerMode) {
      // Read only in register mode; a nickname typed before switching back to login stays in the
      // hidden field and is not sent.
      const QString name = _nickname->text().trimmed();
      co_await user.registerAccount(email, password, name);
    } else {
      co_await user.login(email, password);
    }
  } catch (...) {
    // The exception is turned into display text here, so it does not leave the task. The email and
    // password fields keep their contents for another try.
    _error = ApiErrors::friendly(std::current_exception());
    refresh();
  }
  // Reached only while the screen exists: its scope ends this frame when it goes.
  _busy = false;
  // Runs after success and failure alike, enabling both buttons again and restoring the action
  // wording.
  refresh();
}

}  // namespace halvoren::ui
