/*
 * Drives the login form through its own fields and submit() against the account service, and
 * checks what it shows while a request is out and after the answer. The first test provokes a
 * refusal by registering an address that is already taken. The second registers with spaces around
 * the address and in the password, then signs in through a separate account object to learn what
 * the service stored.
 */
#include "ui/features/auth/login_screen.h"

#include "core/async/run_sync.h"
#include "services/cloud/auth_user_notifier.h"
#include "support/cloud_account.h"
#include "support/event_pump.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui_support/ui_world.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace halvoren::ui {
namespace {

using test::pumpUntil;
using test::UiWorld;

TEST(LoginScreenTest, BusyWhileSubmittingThenTheRefusalWordedWithFieldsKept) {
  UiWorld world;
  const QString taken = world.signUp();
  // Signed out again, so the later check for no user speaks only of the form's own attempt.
  runSync(world.context->authUser().logout());

  LoginScreen screen(*world.context);
  screen.show();
  // isVisible() is false for any child of a hidden window, so this means something only after
  // show().
  EXPECT_FALSE(screen.nicknameField()->isVisible());
  screen.toggleMode();
  ASSERT_TRUE(screen.registerMode());
  EXPECT_TRUE(screen.nicknameField()->isVisible());
  EXPECT_EQ(screen.submitButton()->text(), QStringLiteral("注册"));
  screen.nicknameField()->setText(QStringLiteral("Tester"));
  screen.emailField()->setText(taken);
  screen.passwordField()->setText(QStringLiteral("pass-word-1"));

  screen.submit();
  // submit() returns before the answer is handled, so the waiting form can be examined here, ahead
  // of the pump below.
  EXPECT_TRUE(screen.busy());
  EXPECT_EQ(screen.submitButton()->text(), QStringLiteral("请稍候…"));
  EXPECT_FALSE(screen.submitButton()->isEnabled());
  EXPECT_FALSE(screen.modeSwitch()->isEnabled());
  screen.toggleMode();
  EXPECT_TRUE(screen.registerMode()) << "the mode switch does not react while busy";

  ASSERT_TRUE(pumpUntil([&] { return !screen.busy(); }));
  EXPECT_FALSE(screen.errorText().isEmpty());
  EXPECT_FALSE(world.context->authUser().state().has_value());
  EXPECT_TRUE(screen.registerMode());
  EXPECT_EQ(screen.emailField()->text(), taken);
  EXPECT_EQ(screen.submitButton()->text(), QStringLiteral("注册"));

  // Back to login: the nickname goes out of sight but keeps its text; so does the error.
  screen.toggleMode();
  EXPECT_FALSE(screen.nicknameField()->isVisible());
  EXPECT_EQ(screen.nicknameField()->text(), QStringLiteral("Tester"));
  EXPECT_FALSE(screen.errorText().isEmpty());
  EXPECT_EQ(screen.modeSwitch()->text(), QStringLiteral("没有账号？注册"));

  // The eye only changes how the password is shown.
  const QLineEdit::EchoMode before = screen.passwordField()->echoMode();
  screen.eyeButton()->click();
  EXPECT_NE(screen.passwordField()->echoMode(), before);
  EXPECT_EQ(screen.passwordField()->text(), QStringLiteral("pass-word-1"));
  // The form went back to login before the eye was pressed, and the eye must leave that mode
  // alone.
  EXPECT_FALSE(screen.registerMode());
}

TEST(LoginScreenTest, EmailIsTrimmedAndThePasswordSentAsTyped) {
  UiWorld world;
  const QString email = UiWorld::uniqueEmail();
  const QString password = QStringLiteral("  spaced pass  ");
  {
    LoginScreen screen(*world.context);
    screen.show();
    screen.toggleMode();
    screen.emailField()->setText(QStringLiteral("  ") + email + QStringLiteral(" "));
    screen.passwordField()->setText(password);
    screen.submit();
    // Stops on either outcome, so a refusal fails at the next line with the form's own message
    // instead of using up the wait.
    ASSERT_TRUE(pumpUntil([&] { return world.context->authUser().state().has_value() || !screen.busy(); }));
    ASSERT_TRUE(world.context->authUser().state().has_value()) << screen.errorText().toStdString();
    EXPECT_EQ(world.context->authUser().state()->email, email);
  }
  // Another machine signs in with exactly those: the spaces belong to the password.
  test::CloudAccount other(world.config.apiBase);
  EXPECT_NO_THROW(runSync(other.auth->login(email, password)));
  // trimmed() turns the password into "spaced pass". Had the form trimmed it before sending, this
  // login would succeed and the one above would fail.
  EXPECT_THROW(runSync(other.auth->login(email, password.trimmed())), std::exception);
}

}  // namespace
}  // namespace halvoren::ui
