// The REST contract of the real executable, called from outside like any client.
#include "cloud_test_support.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// Sends HTTP requests to one shared service process and compares statuses, error codes and JSON
// fields with fixed expectations. Single tests cover tokens, device ownership and TURN
// credentials, while three parameterised suites walk through tables of errors, version comparisons
// and password lockouts. Accounts and devices are made at run time, so table rows hold
// placeholders or indices that the test bodies resolve before sending. The update suite writes the
// releases file before its cases run, since the service's answers depend on that content.
TEST(CloudAccounts, RegisterNormalisesEmailAndTokensWorkUntilLogout) {
  ApiClient api(sharedCloud().baseUrl());
  const QString email = uniqueEmail("Mixed");
  ApiReply r =
      api.post("/api/v1/auth/register",
               {{"email", "  " + email.toUpper() + " "}, {"password", "s3cret-pw"}, {"name", "Ann"}});
  ASSERT_EQ(r.status, 200) << r.raw.constData();
  EXPECT_TRUE(r.body.value("ok").toBool());
  EXPECT_EQ(r.body.value("user").toObject().value("email").toString(), email.toLower());
  const QString registerToken = r.body.value("token").toString();
  EXPECT_GE(registerToken.size(), 40);

  r = api.post("/api/v1/auth/login", {{"email", email.toLower()}, {"password", "s3cret-pw"}});
  ASSERT_EQ(r.status, 200);
  const QString token = r.body.value("token").toString();
  // Login must issue a second token instead of handing back the first one; the logout check below
  // needs two separate tokens for one account.
  EXPECT_NE(token, registerToken);

  r = api.get("/api/v1/auth/me", token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.value("user").toObject().value("email").toString(), email.toLower());
  EXPECT_EQ(r.body.value("user").toObject().value("name").toString(), "Ann");

  r = api.post("/api/v1/auth/logout", {}, token);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(api.get("/api/v1/auth/me", token).status, 401);
  // Logging one token out leaves the account's other tokens alone.
  EXPECT_EQ(api.get("/api/v1/auth/me", registerToken).status, 200);
}

TEST(CloudAccounts, NameIsOptional) {
  ApiClient api(sharedCloud().baseUrl());
  // The client sends "name": null when the user gave none.
  const QJsonObject bodies[] = {
      {{"email", uniqueEmail("noname")}, {"password", "s3cret-pw"}, {"name", QJsonValue()}},
      {{"email", uniqueEmail("noname")}, {"password", "s3cret-pw"}}};
  for (const QJsonObject& body : bodies) {
    const ApiReply r = api.post("/api/v1/auth/register", body);
    EXPECT_EQ(r.status, 200) << r.raw.constData();
    // The fallback "missing" is returned when the field is absent or null, so only a real empty
    // string passes.
    EXPECT_EQ(r.body.value("user").toObject().value("name").toString("missing"), "");
  }
}

TEST(CloudDevices, CreateListAndResetPasswordBelongToTheOwner) {
  ApiClient api(sharedCloud().baseUrl());
  const TestAccount owner = registerAccount(api, "owner");
  const TestAccount other = registerAccount(api, "other");
  const TestDevice a = createDevice(api, owner);
  const TestDevice b = createDevice(api, owner);
  EXPECT_NE(a.id, b.id);
  for (const TestDevice& d : {a, b}) {
    EXPECT_EQ(d.code.size(), 9);
    // Together with the length of nine this puts codes in 100000000 to 999999999, so none starts
    // with a zero. Text that is not a number converts to 0 and fails as well.
    EXPECT_TRUE(d.code.toULongLong() >= 100000000ull) << d.code.toStdString();
  }
  // Random, not sequential: two codes in a row are not neighbours.
  EXPECT_GT(std::llabs(a.code.toLongLong() - b.code.toLongLong()), 1);

  ApiReply r = api.get("/api/v1/devices", owner.token);
  ASSERT_EQ(r.status, 200);
  const QJsonArray list = r.body.value("devices").toArray();
  ASSERT_EQ(list.size(), 2);
  // The list must come in order of creation: a was made before b.
  EXPECT_EQ(list[0].toObject().value("device_code").toString(), a.code);
  // The fallback is true, so a missing "online" field fails instead of passing as offline.
  EXPECT_EQ(list[0].toObject().value("online").toBool(true), false);
  EXPECT_EQ(api.get("/api/v1/devices", other.token).body.value("devices").toArray().size(), 0);

  // Someone else's device gets the same answer as one that does not exist, so the reply does not
  // reveal that the id is in use.
  r = api.post("/api/v1/devices/" + a.id + "/password", {{"password", "newpass9"}}, other.token);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.error(), "device_not_found");
  r = api.post("/api/v1/devices/" + a.id + "/password", {{"password", "newpass9"}}, owner.token);
  EXPECT_EQ(r.status, 200);
  // The new password is the one checked now (the agent is offline, so a right password
  // ends at agent_offline and a wrong one at bad_device_password).
  const TestAccount viewer = registerAccount(api, "viewer");
  // The first start names the device by id and the second by code, so both ways of addressing it
  // are covered. Here "devpass1" is the password the device had before the reset.
  EXPECT_EQ(
      api.post("/api/v1/sessions", {{"deviceId", a.id}, {"password", "devpass1"}}, viewer.token).error(),
      "bad_device_password");
  EXPECT_EQ(
      api.post("/api/v1/sessions", {{"deviceCode", a.code}, {"password", "newpass9"}}, viewer.token).error(),
      "agent_offline");
}

// One request and the refusal it must get. The body is raw bytes and not a JSON object, because
// some rows send broken JSON, arrays or scalars.
struct ErrorCase {
  const char* name;
  const char* verb;
  const char* path;  // {dev} = the fixture device's id
  QByteArray body;   // {code} = its code, {email} = the fixture account's e-mail
  // Picks the token to send: None leaves it empty, Owner and Stranger use the fixture accounts,
  // and Bogus sends a made-up string.
  enum Auth { None, Owner, Stranger, Bogus } auth;
  int status;
  const char* error;
};

// The members are static because googletest builds a new fixture object for each row, while the
// accounts and the device are made once for the whole suite. Rows must therefore leave them
// unchanged; a row that really reset the device password, for instance, would break
// SessionAgentOffline.
class CloudErrorTable : public ::testing::TestWithParam<ErrorCase> {
 protected:
  static void SetUpTestSuite() {
    // The client comes first, since registering needs it, and the device comes last, since it
    // needs its owner.
    api = new ApiClient(sharedCloud().baseUrl());
    owner = new TestAccount(registerAccount(*api, "table-owner"));
    stranger = new TestAccount(registerAccount(*api, "table-stranger"));
    device = new TestDevice(createDevice(*api, *owner));
  }
  static void TearDownTestSuite() {
    delete device;
    delete stranger;
    delete owner;
    delete api;
  }
  static ApiClient* api;
  static TestAccount* owner;
  static TestAccount* stranger;
  static TestDevice* device;
};
ApiClient* CloudErrorTable::api = nullptr;
TestAccount* CloudErrorTable::owner = nullptr;
TestAccount* CloudErrorTable::stranger = nullptr;
TestDevice* CloudErrorTable::device = nullptr;

TEST_P(CloudErrorTable, AnswersWithStatusAndCode) {
  const ErrorCase& c = GetParam();
  QString path = QString::fromLatin1(c.path);
  path.replace("{dev}", device->id);
  QByteArray body = c.body;
  body.replace("{code}", device->code.toUtf8());
  // The address goes in as upper case although it may have been registered otherwise, so
  // DuplicateEmailAnyCase gets its 409 only if the service ignores case.
  body.replace("{email}", owner->email.toUpper().toUtf8());
  QString token;
  if (c.auth == ErrorCase::Owner) token = owner->token;
  if (c.auth == ErrorCase::Stranger) token = stranger->token;
  if (c.auth == ErrorCase::Bogus) token = "not-a-real-token";
  const ApiReply r = api->call(c.verb, path, body, token);
  EXPECT_EQ(r.status, c.status) << r.raw.constData();
  EXPECT_EQ(r.error(), QString::fromLatin1(c.error)) << r.raw.constData();
  // A refusal may leave out "ok" or set it to false; only an explicit true fails here.
  EXPECT_FALSE(r.body.value("ok").toBool(false));
}

// This is well-formed JSON, 40 arrays inside one object, so the refusal must come from the depth
// check and not from a syntax error.
const QByteArray kDeep = QByteArray("{\"a\":") + QByteArray(40, '[') + QByteArray(40, ']') + "}";
// 70 * 1024 letters plus the 12 bytes around them make 71692 bytes. The size must stay above the
// service's body limit, or the row would end in a different error.
const QByteArray kHuge = "{\"email\":\"" + QByteArray(70 * 1024, 'x') + "\"}";

// Rows share one owner, one stranger and one device, so failures add up.
// SessionWrongDevicePassword costs the stranger one wrong guess, and the lockout table below shows
// a refusal after five; more rows of that kind could turn the 409 of SessionAgentOffline into a
// 429. WrongPassword and UnknownAccount expect the same answer, so a login does not tell whether
// an account exists.
INSTANTIATE_TEST_SUITE_P(
    Contract, CloudErrorTable,
    ::testing::Values(
        ErrorCase{"DuplicateEmailAnyCase", "POST", "/api/v1/auth/register",
                  R"({"email":"{email}","password":"whatever1"})", ErrorCase::None, 409,
                  "email_already_registered"},
        ErrorCase{"MalformedEmail", "POST", "/api/v1/auth/register",
                  R"({"email":"nobody","password":"whatever1"})", ErrorCase::None, 400, "invalid_email"},
        ErrorCase{"ShortPassword", "POST", "/api/v1/auth/register", R"({"email":"s@x.test","password":"12"})",
                  ErrorCase::None, 400, "invalid_password"},
        ErrorCase{"EmailNotText", "POST", "/api/v1/auth/register", R"({"email":5,"password":"whatever1"})",
                  ErrorCase::None, 400, "invalid_request"},
        ErrorCase{"WrongPassword", "POST", "/api/v1/auth/login",
                  R"({"email":"{email}","password":"nope-nope"})", ErrorCase::None, 401,
                  "invalid_credentials"},
        ErrorCase{"UnknownAccount", "POST", "/api/v1/auth/login",
                  R"({"email":"ghost@x.test","password":"nope-nope"})", ErrorCase::None, 401,
                  "invalid_credentials"},
        ErrorCase{"MeWithoutToken", "GET", "/api/v1/auth/me", "", ErrorCase::None, 401, "unauthorized"},
        ErrorCase{"MeWithForgedToken", "GET", "/api/v1/auth/me", "", ErrorCase::Bogus, 401, "unauthorized"},
        ErrorCase{"DevicesWithoutToken", "GET", "/api/v1/devices", "", ErrorCase::None, 401, "unauthorized"},
        ErrorCase{"DeviceWithoutPassword", "POST", "/api/v1/devices", R"({"name":"x","platform":"linux"})",
                  ErrorCase::Owner, 400, "invalid_password"},
        ErrorCase{"ResetStrangersDevice", "POST", "/api/v1/devices/{dev}/password",
                  R"({"password":"hijack12"})", ErrorCase::Stranger, 404, "device_not_found"},
        ErrorCase{"SessionWrongDevicePassword", "POST", "/api/v1/sessions",
                  R"({"deviceCode":"{code}","password":"wrong"})", ErrorCase::Stranger, 403,
                  "bad_device_password"},
        ErrorCase{"SessionUnknownCode", "POST", "/api/v1/sessions",
                  R"({"deviceCode":"000000001","password":"x"})", ErrorCase::Stranger, 404,
                  "device_not_found"},
        ErrorCase{"SessionAgentOffline", "POST", "/api/v1/sessions",
                  R"({"deviceCode":"{code}","password":"devpass1"})", ErrorCase::Stranger, 409,
                  "agent_offline"},
        ErrorCase{"SessionWithoutDevice", "POST", "/api/v1/sessions", R"({"password":"x"})",
                  ErrorCase::Stranger, 400, "invalid_request"},
        ErrorCase{"SessionWithoutToken", "POST", "/api/v1/sessions",
                  R"({"deviceCode":"{code}","password":"x"})", ErrorCase::None, 401, "unauthorized"},
        ErrorCase{"EndUnknownSession", "POST", "/api/v1/sessions/ses_nope/end", R"({"reason":"hangup"})",
                  ErrorCase::Owner, 404, "session_not_found"},
        ErrorCase{"RuntimeWithoutToken", "GET", "/api/v1/runtime", "", ErrorCase::None, 401, "unauthorized"},
        ErrorCase{"UpdateWithoutPlatform", "GET", "/api/v1/site/app/update?current=1.0.0", "",
                  ErrorCase::None, 400, "invalid_request"},
        ErrorCase{"UnknownPath", "GET", "/api/v1/nothing/here", "", ErrorCase::Owner, 404, "not_found"},
        ErrorCase{"WrongMethod", "GET", "/api/v1/auth/login", "", ErrorCase::None, 405, "method_not_allowed"},
        ErrorCase{"PlainGetOfSignalling", "GET", "/ws", "", ErrorCase::None, 426, "upgrade_required"},
        ErrorCase{"MalformedJson", "POST", "/api/v1/auth/login", R"({"email": )", ErrorCase::None, 400,
                  "invalid_json"},
        ErrorCase{"JsonArrayBody", "POST", "/api/v1/devices", "[1,2,3]", ErrorCase::Owner, 400,
                  "not_an_object"},
        ErrorCase{"JsonScalarBody", "POST", "/api/v1/auth/register", "\"hello\"", ErrorCase::None, 400,
                  "not_an_object"},
        ErrorCase{"DeeplyNestedBody", "POST", "/api/v1/auth/register", kDeep, ErrorCase::None, 400,
                  "json_too_deep"},
        ErrorCase{"OversizedBody", "POST", "/api/v1/auth/register", kHuge, ErrorCase::None, 413,
                  "body_too_large"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(CloudRuntime, IssuesStunAndTimeLimitedTurnCredentialsForTheCaller) {
  ApiClient api(sharedCloud().baseUrl());
  const TestAccount a = registerAccount(api, "ice");
  const ApiReply r = api.get("/api/v1/runtime", a.token);
  ASSERT_EQ(r.status, 200);
  const QJsonArray servers = r.body.value("ice").toObject().value("iceServers").toArray();
  // The count is asserted before indexing, and the order matters: STUN first, then TURN.
  ASSERT_EQ(servers.size(), 2) << r.raw.constData();
  EXPECT_EQ(servers[0].toObject().value("urls").toArray().first().toString(), "stun:127.0.0.1:3478");
  const QJsonObject turn = servers[1].toObject();
  EXPECT_TRUE(turn.value("urls").toArray().first().toString().startsWith("turn:"));
  // The TURN user name is the expiry in Unix seconds and the user id joined by a colon, as in
  // "1700003600:<id>", which must split into exactly two parts.
  const QStringList user = turn.value("username").toString().split(':');
  ASSERT_EQ(user.size(), 2);
  EXPECT_EQ(user[1], a.userId);
  const qint64 expiry = user[0].toLongLong();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // The window fits a lifetime of one hour: 3600 lies between 3000 and 3700, which leaves room for
  // the time that passes between the answer and the clock reading above.
  EXPECT_GT(expiry, now + 3000);
  EXPECT_LE(expiry, now + 3700);
  EXPECT_EQ(QByteArray::fromBase64(turn.value("credential").toString().toLatin1()).size(), 20);  // SHA-1 HMAC
}

// When ok is false the test stops after checking that flag, so available and notes do not matter
// in such a row.
struct UpdateCase {
  const char* name;
  const char* query;
  bool ok;
  bool available;
  const char* notes;
};

class CloudUpdateTable : public ::testing::TestWithParam<UpdateCase> {
 protected:
  // The file is rewritten while the shared service may already be running, so the rows rely on the
  // service picking up the new content.
  static void SetUpTestSuite() {
    QFile f(sharedReleasesFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The two entries differ in form. The linux one has notes per language and an upper-case
    // digest with spaces around it; the macos one has a "v" prefix, a two-part version and a
    // single notes text. The rows and the descriptor test below depend on these exact values.
    f.write(R"({"releases": {
      "linux": {"version": "1.10.0", "url": "/downloads/halvoren-1.10.0.deb", "sha256": " ABCDEF ",
                "notes": {"cn": "修复", "en": "fixes"}, "force": false, "min_supported": "1.2.0"},
      "macos": {"version": "v2.0", "url": "https://example.test/h.dmg", "notes": "n", "force": true}}})");
  }
};

// Version parts must compare as numbers: 1.9.9 is older than 1.10.0 because 9 is less than 10,
// although as text "9" sorts after "10". A missing part counts as zero, so 2.0.0 equals "v2.0" and
// brings no update.
TEST_P(CloudUpdateTable, DecidesBySemanticVersion) {
  const UpdateCase& c = GetParam();
  ApiClient api(sharedCloud().baseUrl());
  const ApiReply r = api.get(QStringLiteral("/api/v1/site/app/update?") + c.query);
  ASSERT_EQ(r.status, 200) << r.raw.constData();
  EXPECT_EQ(r.body.value("ok").toBool(), c.ok) << r.raw.constData();
  // An unknown platform is still answered with 200 and is told apart only by ok being false.
  if (!c.ok) return;
  EXPECT_EQ(r.body.value("update_available").toBool(), c.available) << r.raw.constData();
  EXPECT_EQ(r.body.value("notes").toString(), QString::fromUtf8(c.notes));
}

// NewerThanRelease sends no locale and expects the Chinese notes, which makes "cn" the default.
// Notes are expected even where no update is available.
INSTANTIATE_TEST_SUITE_P(
    Releases, CloudUpdateTable,
    ::testing::Values(UpdateCase{"OlderMinorNumericallySmaller", "platform=linux&current=1.9.9&locale=cn",
                                 true, true, "修复"},
                      UpdateCase{"SameVersion", "platform=linux&current=1.10.0&locale=en", true, false,
                                 "fixes"},
                      UpdateCase{"NewerThanRelease", "platform=linux&current=1.10.1", true, false, "修复"},
                      UpdateCase{"PrefixedAndShort", "platform=macos&current=v1.99", true, true, "n"},
                      UpdateCase{"EqualWithMissingPieces", "platform=macos&current=2.0.0", true, false, "n"},
                      UpdateCase{"UnknownPlatform", "platform=beos&current=1.0.0", false, false, ""}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// This uses the parameterised fixture only for its releases file. A TEST_F has no parameter, so
// GetParam() must not be called here.
TEST_F(CloudUpdateTable, DescriptorCarriesTheFieldsTheClientReads) {
  ApiClient api(sharedCloud().baseUrl());
  const ApiReply r = api.get("/api/v1/site/app/update?platform=linux&current=1.1.0&locale=cn");
  EXPECT_EQ(r.body.value("latest").toString(), "1.10.0");
  EXPECT_EQ(r.body.value("current").toString(), "1.1.0");
  EXPECT_EQ(r.body.value("url").toString(), "/downloads/halvoren-1.10.0.deb");
  // The file holds " ABCDEF "; the service trims it and turns it into lower case.
  EXPECT_EQ(r.body.value("sha256").toString(), "abcdef");
  EXPECT_EQ(r.body.value("min_supported").toString(), "1.2.0");
  // The fallback is true, so the field must be present and false to pass.
  EXPECT_FALSE(r.body.value("force").toBool(true));
}

// Who is refused after wrong passwords. The service believes X-Forwarded-For from its
// loopback proxy, so each caller is an account speaking from an address of its own.
struct LockoutCaller {
  int account;  // index into the case's accounts; 0 owns the device and the signed-in account
  const char* address;
};

struct LockoutAttempt {
  // An index into the case's callers, not its accounts: caller 3 of kDeviceCallers, for example,
  // speaks as account 2.
  int caller;
  bool rightPassword;
  int status;
  const char* error;  // "" for a signed-in 200
};

// Attempts run in order against the same device and accounts, and each failure counts towards the
// later ones. Moving or inserting a step can therefore change the expected status of those that
// follow.
struct LockoutCase {
  const char* name;
  bool login;  // sign-ins to the owner's account; otherwise session starts on the owner's device
  std::vector<LockoutCaller> callers;
  std::vector<LockoutAttempt> attempts;
};

// Googletest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const LockoutCase& c, std::ostream* os) {
  *os << c.name;
}

// Needs no shared state: the test registers new accounts and a new device for each case, so
// failures from one case do not count against the device of the next. The addresses are literals,
// and some recur between cases.
class CloudLockoutTable : public ::testing::TestWithParam<LockoutCase> {};

TEST_P(CloudLockoutTable, OnlyTheCallerThatFailedIsLockedOut) {
  const LockoutCase& c = GetParam();
  ApiClient api(sharedCloud().baseUrl());
  std::vector<TestAccount> accounts;
  int accountsNeeded = 0;
  // The highest index plus one gives the number of accounts. Five callers that use accounts 0, 1
  // and 2 need three, and callers naming the same index share one account.
  for (const LockoutCaller& who : c.callers) accountsNeeded = std::max(accountsNeeded, who.account + 1);
  for (int i = 0; i < accountsNeeded; ++i)
    accounts.push_back(registerAccount(api, i == 0 ? "owner" : "caller"));
  const TestDevice device = createDevice(api, accounts[0], "right-pass");
  int step = 0;
  for (const LockoutAttempt& a : c.attempts) {
    const LockoutCaller& who = c.callers[size_t(a.caller)];
    // Set before each request because the client keeps the last address. Registration and device
    // creation above run before any address is set.
    api.setForwardedFor(QString::fromLatin1(who.address));
    ApiReply r;
    if (c.login) {
      // Each sign-in targets account 0, whichever account the caller names, so only the address
      // tells login callers apart.
      r = api.post("/api/v1/auth/login",
                   {{"email", accounts[0].email},
                    {"password", a.rightPassword ? accounts[0].password : "wrong-guess"}});
    } else {
      // Here the caller's own token is sent, so both the account and the address vary, while the
      // device stays the same.
      r = api.post("/api/v1/sessions",
                   {{"deviceCode", device.code}, {"password", a.rightPassword ? "right-pass" : "wrong"}},
                   accounts[size_t(who.account)].token);
    }
    // Rows repeat within a case, so the step number is what identifies the one that failed.
    EXPECT_EQ(r.status, a.status) << "step " << step << " from " << who.address << ": " << r.raw.constData();
    EXPECT_EQ(r.error(), QLatin1String(a.error)) << "step " << step;
    ++step;
  }
}

// Callers: 0 the owner at home, 1 a stranger, 2 the stranger's account elsewhere, 3 another
// account at the stranger's address, 4 another account elsewhere.
const std::vector<LockoutCaller> kDeviceCallers = {
    {0, "198.51.100.20"}, {1, "203.0.113.10"}, {1, "203.0.113.99"}, {2, "203.0.113.10"}, {2, "192.0.2.30"}};
// Caller 1 is also the guessing stranger in the IPv6 case, so the same constant serves there; its
// index must keep that meaning in both caller lists.
constexpr LockoutAttempt kStrangerWrong{1, false, 403, "bad_device_password"};
// The agent is not online: the password was accepted.
constexpr int kAccepted = 409;

// Five failures lock a caller, and the sixth attempt is refused even with the right password. In
// DevicePassword, callers 2 and 3 share only the account or only the address with the stranger and
// are refused too, so either match is enough. Caller 4 shares neither: one wrong guess gives 403
// and the right password is then accepted. In the spread case three strangers fail four times
// each, one short of the limit. In Login the owner signs in from another address despite the lock,
// and a later mistake gets a plain 401.
INSTANTIATE_TEST_SUITE_P(
    StrangersAndOwners, CloudLockoutTable,
    ::testing::Values(
        LockoutCase{"DevicePassword",
                    false,
                    kDeviceCallers,
                    {kStrangerWrong,
                     kStrangerWrong,
                     kStrangerWrong,
                     kStrangerWrong,
                     kStrangerWrong,
                     {1, true, 429, "device_password_locked"},
                     {2, true, 429, "device_password_locked"},
                     {3, true, 429, "device_password_locked"},
                     {0, true, kAccepted, "agent_offline"},
                     {4, false, 403, "bad_device_password"},
                     {4, true, kAccepted, "agent_offline"}}},
        // Twelve failures on the device, none five from one address or one account: the owner is
        // slowed down, never refused.
        LockoutCase{"DevicePasswordSpreadOverStrangers",
                    false,
                    {{0, "198.51.100.20"}, {1, "203.0.113.1"}, {2, "203.0.113.2"}, {3, "203.0.113.3"}},
                    {{1, false, 403, "bad_device_password"},
                     {2, false, 403, "bad_device_password"},
                     {3, false, 403, "bad_device_password"},
                     {1, false, 403, "bad_device_password"},
                     {2, false, 403, "bad_device_password"},
                     {3, false, 403, "bad_device_password"},
                     {1, false, 403, "bad_device_password"},
                     {2, false, 403, "bad_device_password"},
                     {3, false, 403, "bad_device_password"},
                     {1, false, 403, "bad_device_password"},
                     {2, false, 403, "bad_device_password"},
                     {3, false, 403, "bad_device_password"},
                     {0, true, kAccepted, "agent_offline"}}},
        // IPv6 callers count by their /64.
        LockoutCase{"DevicePasswordIpv6Prefix",
                    false,
                    {{0, "2001:db8:1:3::1"},
                     {1, "2001:db8:1:2::1"},
                     {2, "2001:db8:1:2::ffff"},
                     {2, "2001:db8:1:4::1"}},
                    {kStrangerWrong,
                     kStrangerWrong,
                     kStrangerWrong,
                     kStrangerWrong,
                     kStrangerWrong,
                     {2, true, 429, "device_password_locked"},
                     {3, true, kAccepted, "agent_offline"},
                     {0, true, kAccepted, "agent_offline"}}},
        // Callers: 0 the owner at home, 1 a stranger guessing the owner's password, 2 the same /64.
        LockoutCase{"Login",
                    true,
                    {{0, "198.51.100.20"}, {0, "2001:db8:7:7::1"}, {0, "2001:db8:7:7::2"}},
                    {{1, false, 401, "invalid_credentials"},
                     {1, false, 401, "invalid_credentials"},
                     {1, false, 401, "invalid_credentials"},
                     {1, false, 401, "invalid_credentials"},
                     {1, false, 401, "invalid_credentials"},
                     {1, true, 429, "rate_limited"},
                     {2, true, 429, "rate_limited"},
                     {0, true, 200, ""},
                     {0, false, 401, "invalid_credentials"}}}),
    [](const ::testing::TestParamInfo<LockoutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvoren::test
