#include "services/cloud/auth_service.h"
#include "client_test_support.h"
#include "core/async/manual_clock.h"
#include "core/async/task_scope.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/cloud/cloud_error.h"
#include "support/event_pump.h"

#include <QJsonObject>

namespace halvoren::test {
namespace {

// The reply shape that login and register accept as success: token and user side by side under
// "ok".
QJsonObject signedIn(const QString& token, const QString& email) {
  return QJsonObject{{"ok", true}, {"token", token}, {"user", QJsonObject{{"email", email}, {"id", 7}}}};
}

class AuthServiceTest : public ScriptedCloudTest {
 protected:
  // The API base on `api`, the web base on the fixture's server.
  void useApiBase(const QString& api) {
    // The client is built from the config, so a changed base calls for a new client before an
    // AuthService is made on it.
    config.apiBase = api;
    makeClient();
  }
  // Not listening until a test calls listen(); its base URL is read after that.
  ScriptedHttpServer second;
};

// The two settings differ only in the final slash. Were they kept as two bases, the 500 below
// would be retried on the same server and the count would be 2.
TEST_F(AuthServiceTest, OneBaseWhenWebBaseEqualsApiBaseWithoutItsSlash) {
  config.apiBase = server.baseUrl() + "/";
  makeClient();
  AuthService auth(config, *client, prefs);
  EXPECT_EQ(auth.bases(), QStringList{server.baseUrl()});

  server.route("POST", "/api/v1/auth/login", ScriptedResponse::json({{"error", "boom"}}, 500));
  const auto failure = failureOf(auth.login("a@b.c", "pw"));
  EXPECT_EQ(statusOf(failure), 500);
  EXPECT_EQ(server.count("/api/v1/auth/login"), 1);
}

// Nothing answers on the API base, so the call moves on to the web base.
TEST_F(AuthServiceTest, ConnectionErrorRetriesOnWebBaseWithTokenAndUserAgent) {
  useApiBase(ScriptedHttpServer::refusedBaseUrl());
  prefs.values["halvoren_token"] = "old-token";
  server.route("POST", "/api/v1/auth/login", ScriptedResponse::json(signedIn("new-token", "Me@Example.com")));
  AuthService auth(config, *client, prefs);
  ASSERT_EQ(auth.bases().size(), 2);

  const SignInResult result = runSync(auth.login("me@example.com", "secret"), kWatchdog);
  EXPECT_EQ(result.token, "new-token");
  // The email is kept as the server spells it, not as the user typed it.
  EXPECT_EQ(result.user.email, "Me@Example.com");
  EXPECT_EQ(prefs.value("halvoren_token"), "new-token");
  EXPECT_EQ(prefs.value("halvoren_email"), "Me@Example.com");

  ASSERT_EQ(server.requests().size(), 1);
  const ScriptedRequest& req = server.requests().first();
  // A token from an earlier sign-in still goes out with the login request; it is replaced only
  // once the reply has been read.
  EXPECT_EQ(req.header("authorization"), "Bearer old-token");
  EXPECT_EQ(req.header("user-agent"), "Halvoren/1.2.3");
  EXPECT_EQ(req.json(), (QJsonObject{{"email", "me@example.com"}, {"password", "secret"}}));
}

TEST_F(AuthServiceTest, FinalStatusesStopTheFallbackOthersDoNot) {
  struct Case {
    int status;
    bool triesSecond;
  };
  // The final statuses must come first: they expect no stored token, and prefs is shared by all
  // passes, so the first success, at 500, leaves "t" behind for the rest.
  for (const Case c : {Case{400, false}, Case{401, false}, Case{409, false}, Case{429, false},
                       Case{500, true}, Case{404, true}}) {
    SCOPED_TRACE(c.status);
    // New servers for each status start their request counts at zero; this second hides the member
    // of the fixture.
    ScriptedHttpServer first, second;
    ASSERT_TRUE(first.listen() && second.listen());
    first.route("POST", "/api/v1/auth/login",
                ScriptedResponse::json({{"error", "invalid_credentials"}}, c.status));
    second.route("POST", "/api/v1/auth/login", ScriptedResponse::json(signedIn("t", "x@y.z")));
    config.apiBase = first.baseUrl();
    config.webBase = second.baseUrl();
    makeClient();
    AuthService auth(config, *client, prefs);
    if (c.triesSecond) {
      EXPECT_EQ(runSync(auth.login("x@y.z", "pw"), kWatchdog).token, "t");
    } else {
      EXPECT_EQ(statusOf(failureOf(auth.login("x@y.z", "pw"))), c.status);
      EXPECT_FALSE(prefs.value("halvoren_token"));
    }
    EXPECT_EQ(second.requests().size(), c.triesSecond ? 1 : 0);
  }
}

// A refusal with "ok" false is not final, unlike a 401 status, so the second base is asked and its
// code replaces "first_code". Where the second gives no code, as for register, the call's own
// "register_failed" is reported.
TEST_F(AuthServiceTest, RefusedOnBothBasesReportsTheSecondBasesCode) {
  ASSERT_TRUE(second.listen());
  config.webBase = second.baseUrl();
  makeClient();
  server.route("POST", "/api/v1/auth/login",
               ScriptedResponse::json({{"ok", false}, {"error", "first_code"}}));
  second.route("POST", "/api/v1/auth/login",
               ScriptedResponse::json({{"ok", false}, {"error", "invalid_credentials"}}));
  server.route("POST", "/api/v1/auth/register", ScriptedResponse::json({{"ok", false}, {"error", "x"}}));
  second.route("POST", "/api/v1/auth/register", ScriptedResponse::json({{"ok", false}}));
  AuthService auth(config, *client, prefs);

  EXPECT_EQ(messageOf(failureOf(auth.login("a@b.c", "pw"))), "invalid_credentials");
  EXPECT_EQ(messageOf(failureOf(auth.registerAccount("a@b.c", "pw"))), "register_failed");
  // An absent name is sent as null.
  EXPECT_TRUE(second.requests().last().json().value("name").isNull());
  EXPECT_TRUE(second.requests().last().json().contains("name"));
  EXPECT_FALSE(prefs.value("halvoren_token"));
}

// A reply that is not a JSON object counts as a failed base even when its status is 200, as a page
// from some gateway in between would be.
TEST_F(AuthServiceTest, MalformedReplyOnFirstBaseTriesTheSecond) {
  ASSERT_TRUE(second.listen());
  config.webBase = second.baseUrl();
  makeClient();
  // me() sends nothing without a token, so one must be stored for the lookup below to reach the
  // servers.
  prefs.values["halvoren_token"] = "tok";
  struct Case {
    const char* what;
    ScriptedResponse first;
  };
  const QList<Case> cases = {
      {"html page", ScriptedResponse::raw("<html>gateway</html>", 200, "text/html")},
      {"json array", ScriptedResponse::raw("[1]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Routing the same path again replaces its reply, so each pass starts with its own malformed
    // answer.
    server.route("POST", "/api/v1/auth/register", c.first);
    server.route("GET", "/api/v1/auth/me", c.first);
    second.route("POST", "/api/v1/auth/register", ScriptedResponse::json(signedIn("tok", "n@e.w")));
    second.route("GET", "/api/v1/auth/me",
                 ScriptedResponse::json({{"ok", true}, {"user", QJsonObject{{"email", "m@e.w"}}}}));
    AuthService auth(config, *client, prefs);
    const SignInResult r = runSync(auth.registerAccount("n@e.w", "pw", QString("Nina")), kWatchdog);
    EXPECT_EQ(r.user.email, "n@e.w");
    EXPECT_EQ(second.requests().last().json().value("name").toString(), "Nina");
    const std::optional<CloudUser> user = runSync(auth.me(), kWatchdog);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->email, "m@e.w");
  }
}

// An empty token is treated like a missing one: me() completes with no user and sends nothing.
TEST_F(AuthServiceTest, MeWithoutTokenMakesNoRequest) {
  AuthService auth(config, *client, prefs);
  EXPECT_FALSE(runSync(auth.me(), kWatchdog));
  prefs.values["halvoren_token"] = "";
  EXPECT_FALSE(runSync(auth.me(), kWatchdog));
  EXPECT_TRUE(server.requests().isEmpty());
}

// me() reports a refusal and a 401 alike as no user and never as an exception.
TEST_F(AuthServiceTest, MeReadsTheUserAndSwallowsFailures) {
  prefs.values["halvoren_token"] = "tok";
  AuthService auth(config, *client, prefs);
  server.route("GET", "/api/v1/auth/me",
               ScriptedResponse::json({{"ok", true}, {"user", QJsonObject{{"email", "u@v.w"}}}}));
  const auto user = runSync(auth.me(), kWatchdog);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->email, "u@v.w");
  EXPECT_EQ(server.requests().last().header("authorization"), "Bearer tok");

  server.route("GET", "/api/v1/auth/me", ScriptedResponse::json({{"ok", false}}));
  EXPECT_FALSE(runSync(auth.me(), kWatchdog));
  server.route("GET", "/api/v1/auth/me", ScriptedResponse::json({{"error", "unauthorized"}}, 401));
  EXPECT_FALSE(runSync(auth.me(), kWatchdog));
  // Even the 401 leaves the token in place; dropping it is left to logout.
  EXPECT_EQ(prefs.value("halvoren_token"), "tok");
}

// Creating the notifier starts the restore, and restored() lets the test wait for its end.
TEST_F(AuthServiceTest, NotifierRestoresOnCreationAndLogoutClearsEvenOffline) {
  prefs.values["halvoren_token"] = "tok";
  prefs.values["halvoren_email"] = "u@v.w";
  server.route("GET", "/api/v1/auth/me",
               ScriptedResponse::json({{"ok", true}, {"user", QJsonObject{{"email", "u@v.w"}}}}));
  AuthService auth(config, *client, prefs);
  AuthUserNotifier notifier(auth);
  runSync(notifier.restored(), kWatchdog);
  ASSERT_TRUE(notifier.state());
  EXPECT_EQ(notifier.state()->email, "u@v.w");

  // The network goes away: logout still forgets the account and publishes none.
  config.apiBase = ScriptedHttpServer::refusedBaseUrl();
  config.webBase = config.apiBase;
  // This replaces the client, so the offline part needs its own AuthService and notifier built on
  // the new one.
  makeClient();
  AuthService offline(config, *client, prefs);
  AuthUserNotifier offlineNotifier(offline);
  runSync(offlineNotifier.restored(), kWatchdog);
  EXPECT_FALSE(offlineNotifier.state());  // restore failed, token kept
  EXPECT_EQ(prefs.value("halvoren_token"), "tok");
  int published = 0;
  // Connected after the restore has ended, so that only the logout is counted.
  QObject::connect(&offlineNotifier, &AuthUserNotifier::stateChanged, [&](const auto& user) {
    ++published;
    EXPECT_FALSE(user);
  });
  runSync(offlineNotifier.logout(), kWatchdog);
  // The state was already empty, yet logout publishes once: listeners hear of it even when the
  // value does not change.
  EXPECT_EQ(published, 1);
  EXPECT_FALSE(prefs.value("halvoren_token"));
  EXPECT_FALSE(prefs.value("halvoren_email"));
}

TEST_F(AuthServiceTest, ATokenBehindALockedKeyringStaysSignedInAndIsRestoredOnceUnlocked) {
  prefs.values["halvoren_token"] = "tok";
  prefs.values["halvoren_email"] = "u@v.w";
  server.route("GET", "/api/v1/auth/me",
               ScriptedResponse::json({{"ok", true}, {"user", QJsonObject{{"email", "u@v.w"}}}}));
  ManualClock clock;
  AuthService auth(config, *client, prefs, clock);

  // A failing store is no sign-in; a locked keyring is one that cannot be read yet.
  prefs.tokenUnavailable = SecretStoreUnavailable::Reason::failed;
  EXPECT_FALSE(runSync(auth.me(), kWatchdog));
  prefs.tokenUnavailable = SecretStoreUnavailable::Reason::locked;
  EXPECT_THROW(runSync(auth.me(), kWatchdog), SecretStoreUnavailable);

  AuthUserNotifier notifier(auth);
  runSync(notifier.restored(), kWatchdog);
  ASSERT_TRUE(notifier.state()) << "a locked keyring signed the user out";
  EXPECT_EQ(notifier.state()->email, "u@v.w");
  EXPECT_TRUE(server.requests().isEmpty()) << "asked the service without the token";

  prefs.tokenUnavailable.reset();
  clock.advance(Ms(2000));
  ASSERT_TRUE(pumpUntil([&] { return !server.requests().isEmpty(); }));
  EXPECT_EQ(server.requests().last().header("authorization"), "Bearer tok");
  ASSERT_TRUE(notifier.state());
  EXPECT_EQ(notifier.state()->email, "u@v.w");
}

// No token is stored, so the restore ends without a request and the state starts empty.
TEST_F(AuthServiceTest, NotifierLoginFailureLeavesStateUnchanged) {
  server.route("POST", "/api/v1/auth/login", ScriptedResponse::json({{"error", "invalid_credentials"}}, 401));
  AuthService auth(config, *client, prefs);
  AuthUserNotifier notifier(auth);
  runSync(notifier.restored(), kWatchdog);
  EXPECT_EQ(statusOf(failureOf(notifier.login("a@b.c", "bad"))), 401);
  EXPECT_FALSE(notifier.state());

  server.route("POST", "/api/v1/auth/login", ScriptedResponse::json(signedIn("t", "a@b.c")));
  runSync(notifier.login("a@b.c", "good"), kWatchdog);
  ASSERT_TRUE(notifier.state());
  EXPECT_EQ(notifier.state()->email, "a@b.c");
}

// The restore begins when the notifier is created and its refusal is held back for 300 ms, while
// the login is answered at once. The refusal therefore arrives after the sign-in, and taken at
// face value it would clear the new user.
TEST_F(AuthServiceTest, ASlowRestoreDoesNotUndoASignInMadeMeanwhile) {
  prefs.values["halvoren_token"] = "expired";
  ScriptedResponse slowRefusal = ScriptedResponse::json({{"ok", false}});
  slowRefusal.delayMs = 300;
  server.route("GET", "/api/v1/auth/me", slowRefusal);
  server.route("POST", "/api/v1/auth/login", ScriptedResponse::json(signedIn("fresh", "a@b.c")));
  AuthService auth(config, *client, prefs);
  AuthUserNotifier notifier(auth);
  runSync(notifier.login("a@b.c", "pw"), kWatchdog);
  ASSERT_TRUE(notifier.state());
  // Waits until the late refusal has been handled; checking sooner would prove nothing.
  runSync(notifier.restored(), kWatchdog);
  ASSERT_TRUE(notifier.state());
  EXPECT_EQ(notifier.state()->email, "a@b.c");
}

// Callers suspended in notifier methods must be resumed with an error when the notifier goes away,
// not left hanging.
TEST_F(AuthServiceTest, NotifierDestroyedWhileItsCallsAreSuspended) {
  prefs.values["halvoren_token"] = "tok";
  ScriptedResponse slowMe = ScriptedResponse::json({{"ok", true}, {"user", QJsonObject{{"email", "u@v.w"}}}});
  // Longer than the test may take, so neither reply can complete a call before the notifier is
  // destroyed.
  slowMe.delayMs = 60000;
  ScriptedResponse slowLogin = ScriptedResponse::json(signedIn("t", "a@b.c"));
  slowLogin.delayMs = 60000;
  server.route("GET", "/api/v1/auth/me", slowMe);
  server.route("POST", "/api/v1/auth/login", slowLogin);
  AuthService auth(config, *client, prefs);
  auto notifier = std::make_unique<AuthUserNotifier>(auth);
  // Declared before the scope, so the places the tasks write to are destroyed after it.
  std::optional<QString> login, restored;
  TaskScope callers;
  spawn(callers, recordOutcome(notifier->login("a@b.c", "pw"), &login), "login");
  spawn(callers, recordOutcome(notifier->restored(), &restored), "restored");
  // One request is the restore from the constructor, the other the login; restored() only waits
  // and sends none. With both under way, each caller is truly suspended.
  ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 2; }));
  notifier.reset();
  ASSERT_TRUE(pumpUntil([&] { return login && restored; }));
  EXPECT_EQ(*login, "object_destroyed");
  EXPECT_EQ(*restored, "object_destroyed");
  // The email is checked because the token was stored from the beginning and would say nothing.
  EXPECT_FALSE(prefs.value("halvoren_email")) << "the abandoned sign-in stored nothing";
}

}  // namespace
}  // namespace halvoren::test
