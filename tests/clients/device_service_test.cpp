#include "services/cloud/device_service.h"
#include "client_test_support.h"
#include "services/cloud/cloud_error.h"

#include <QJsonArray>
#include <QSet>

namespace halvoren::test {
namespace {

class DeviceServiceTest : public ScriptedCloudTest {
 protected:
  // A null owner leaves the key out altogether, which is how an identity made while signed out
  // looks; an empty string would be stored.
  void storeIdentity(const QString& owner) {
    prefs.values["halvoren_device_id"] = "dev-1";
    prefs.values["halvoren_device_code"] = "123456789";
    prefs.values["halvoren_device_password"] = "storedpw";
    prefs.values["halvoren_device_name"] = "Stored Name";
    if (!owner.isNull()) prefs.values["halvoren_device_owner_email"] = owner;
  }
  // The reply carries no password: that is chosen on this side and only sent to the registry.
  void answerCreate(const QString& id = "dev-new", const QString& code = "987654321") {
    server.route(
        "POST", "/api/v1/devices",
        ScriptedResponse::json({{"ok", true},
                                {"device", QJsonObject{{"id", id},
                                                       {"device_code", code},
                                                       {"name", DeviceService::defaultMachineName()}}}}));
  }
  void answerList(const QJsonArray& devices) {
    server.route("GET", "/api/v1/devices", ScriptedResponse::json({{"ok", true}, {"devices", devices}}));
  }
};

TEST(DeviceServiceStatic, RandomPasswordUsesTheWholeAlphabetAndNothingElse) {
  // 24 letters, without l and o, and 8 digits, without 0 and 1, make 32 symbols, so each character
  // is worth 5 bits.
  const QString alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
  QSet<QChar> seen;
  QSet<QString> passwords;
  // 2000 passwords of 8 characters are 16000 draws, about 500 for each symbol, so a symbol that
  // never appears means the generator cannot produce it.
  for (int i = 0; i < 2000; ++i) {
    const QString pw = DeviceService::randomPassword();
    ASSERT_EQ(pw.size(), 8);
    for (QChar c : pw) {
      ASSERT_TRUE(alphabet.contains(c)) << pw.toStdString();
      seen.insert(c);
    }
    passwords.insert(pw);
  }
  EXPECT_EQ(seen.size(), 32);
  EXPECT_EQ(passwords.size(), 2000);  // 40 bits each: a repeat would point at a broken generator
  EXPECT_FALSE(DeviceService::defaultMachineName().isEmpty());
  // The name must come without spaces at either end, since it is sent to the registry as it is.
  EXPECT_EQ(DeviceService::defaultMachineName(), DeviceService::defaultMachineName().trimmed());
}

// The registry may send its id as a number; 42 is read and stored as the text "42". The owner is
// the stored email with its capitals unchanged, and the platform expected here ties the test to
// Linux.
TEST_F(DeviceServiceTest, CreateReportsTheRunningPlatformAndStoresTheIdentity) {
  prefs.values["halvoren_email"] = "Me@Example.com";
  server.route("POST", "/api/v1/devices",
               ScriptedResponse::json(
                   {{"ok", true},
                    {"device", QJsonObject{{"id", 42}, {"device_code", "111222333"}, {"name", "Box"}}}}));
  DeviceService devices(*client, prefs);
  const Device d = runSync(devices.create("Box", "pw345678"), kWatchdog);
  EXPECT_EQ(d, (Device{"42", "111222333", "Box"}));
  EXPECT_EQ(server.requests().first().json(),
            (QJsonObject{{"name", "Box"}, {"password", "pw345678"}, {"platform", "linux"}}));
  EXPECT_EQ(prefs.value("halvoren_device_id"), "42");
  EXPECT_EQ(prefs.value("halvoren_device_code"), "111222333");
  EXPECT_EQ(prefs.value("halvoren_device_password"), "pw345678");
  EXPECT_EQ(prefs.value("halvoren_device_name"), "Box");
  EXPECT_EQ(prefs.value("halvoren_device_owner_email"), "Me@Example.com");
}

// Each operation has its own fallback message, used when the refusal names no code; a code such as
// "quota" takes its place.
TEST_F(DeviceServiceTest, RefusedAndMalformedRepliesFail) {
  struct Case {
    const char* what;
    QByteArray method;
    QString path;
    ScriptedResponse response;
    QString expected;  // message, or empty for "fails some other way"
  };
  const QList<Case> cases = {
      {"create refused", "POST", "/api/v1/devices", ScriptedResponse::json({{"ok", false}}), "create_failed"},
      {"create coded", "POST", "/api/v1/devices", ScriptedResponse::json({{"ok", false}, {"error", "quota"}}),
       "quota"},
      {"list refused", "GET", "/api/v1/devices", ScriptedResponse::json({{"ok", false}}), "list_failed"},
      {"list element not object", "GET", "/api/v1/devices",
       ScriptedResponse::json({{"ok", true}, {"devices", QJsonArray{1}}}), ""},
      {"reset refused", "POST", "/api/v1/devices/a%2Fb/password", ScriptedResponse::json({{"ok", false}}),
       "reset_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.route(c.method, c.path, c.response);
    DeviceService devices(*client, prefs);
    std::exception_ptr failure;
    // Method and path select the call to make. The id "a/b" must reach the server as a%2Fb,
    // otherwise its slash would split the path and miss the route.
    if (c.path == "/api/v1/devices" && c.method == "POST") failure = failureOf(devices.create("n", "p"));
    if (c.path == "/api/v1/devices" && c.method == "GET") failure = failureOf(devices.list());
    if (c.path.endsWith("/password")) failure = failureOf(devices.resetPassword("a/b", "newpw"));
    ASSERT_TRUE(failure);
    if (!c.expected.isEmpty()) {
      EXPECT_EQ(messageOf(failure), c.expected);
    }
    // These failures come from the content of a reply, not from an HTTP error, so there is no
    // status to report.
    EXPECT_EQ(statusOf(failure), -1);
  }
  // A failed create or reset must leave no part of an identity behind.
  EXPECT_TRUE(prefs.values.isEmpty());
}

// A numeric code becomes text, unknown fields are ignored and missing ones read as empty. Even an
// empty object counts as a device, so the list has two entries.
TEST_F(DeviceServiceTest, ListReadsDevicesAndAnAbsentArrayIsEmpty) {
  DeviceService devices(*client, prefs);
  server.route("GET", "/api/v1/devices", ScriptedResponse::json({{"ok", true}}));
  EXPECT_TRUE(runSync(devices.list(), kWatchdog).isEmpty());
  answerList(QJsonArray{QJsonObject{{"id", "a"}, {"device_code", 123456789}, {"extra", 1}}, QJsonObject{}});
  const QList<Device> list = runSync(devices.list(), kWatchdog);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0], (Device{"a", "123456789", ""}));
  EXPECT_EQ(list[1], (Device{"", "", ""}));
}

TEST_F(DeviceServiceTest, OwnerComparedWithoutCaseOrSpaces) {
  prefs.values["halvoren_email"] = "  Me@Example.COM ";
  storeIdentity("me@example.com");
  answerList(QJsonArray{QJsonObject{{"id", "dev-1"}, {"device_code", "123456789"}, {"name", ""}}});
  DeviceService devices(*client, prefs);
  const LocalDeviceIdentity id = runSync(devices.ensureLocalDevice(), kWatchdog);
  // Found, with an empty registry name: the stored name stays.
  EXPECT_EQ(id, (LocalDeviceIdentity{"123456789", "dev-1", "Stored Name", "storedpw"}));
  EXPECT_EQ(server.count("/api/v1/devices"), 1);  // one list, no create
  EXPECT_EQ(prefs.value("halvoren_device_owner_email"), "me@example.com");
}

TEST_F(DeviceServiceTest, FailedVerificationKeepsTheStoredIdentity) {
  // Only a registry that answered with its list can say the device is gone; every other
  // failure keeps this machine's code, and without a stored password the failure reaches the
  // caller with the identity still stored for the next try.
  struct Case {
    const char* what;
    std::optional<ScriptedResponse> list;  // none: the registry cannot be reached
  };
  const QList<Case> cases = {
      {"unreachable", std::nullopt},
      {"server error", ScriptedResponse::json({{"error", "server_error"}}, 500)},
      {"rate limited", ScriptedResponse::json({{"error", "too_many_requests"}}, 429)},
      {"sign-in expired", ScriptedResponse::json({{"error", "unauthorized"}}, 401)},
      {"refused", ScriptedResponse::json({{"ok", false}})},
      {"malformed", ScriptedResponse::raw("not json")},
  };
  // Every kind of failure runs twice, because the stored password decides between returning the
  // old identity and passing the failure on.
  for (const bool withPassword : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (withPassword ? " with password" : " without password"));
      // The fixture is shared by all passes, so the values left by the one before are cleared.
      prefs.values.clear();
      prefs.values["halvoren_email"] = "me@example.com";
      storeIdentity("me@example.com");
      if (!withPassword) prefs.values.remove("halvoren_device_password");
      // Only the API base changes. The web base still points at the running server, so a count of
      // 0 below also shows that device calls do not fall back to it.
      config.apiBase = c.list ? server.baseUrl() : ScriptedHttpServer::refusedBaseUrl();
      makeClient();
      if (c.list) server.route("GET", "/api/v1/devices", *c.list);
      // A create would succeed here. Should the method wrongly attempt one, it shows up in the
      // count and in a changed id, not as one more failure.
      answerCreate();
      // The server keeps counting across passes, so only the difference belongs to this case.
      const int before = server.count("/api/v1/devices");
      DeviceService devices(*client, prefs);
      if (withPassword) {
        EXPECT_EQ(runSync(devices.ensureLocalDevice(), kWatchdog),
                  (LocalDeviceIdentity{"123456789", "dev-1", "Stored Name", "storedpw"}));
      } else {
        EXPECT_TRUE(failureOf(devices.ensureLocalDevice()));
      }
      EXPECT_EQ(server.count("/api/v1/devices") - before, c.list ? 1 : 0) << "no device was created";
      EXPECT_EQ(prefs.value("halvoren_device_id"), "dev-1");
      EXPECT_EQ(prefs.value("halvoren_device_code"), "123456789");
    }
  }
}

// With no one signed in and no owner stored the two agree, so the registry is asked. Its list
// answers properly but lacks dev-1, which is what permits a replacement.
TEST_F(DeviceServiceTest, DeviceGoneFromTheRegistryIsRecreatedAndCreationFailureReachesCaller) {
  storeIdentity(QString());
  answerList(QJsonArray{QJsonObject{{"id", "other"}, {"device_code", "555666777"}}});
  server.route("POST", "/api/v1/devices",
               ScriptedResponse::json({{"ok", false}, {"error", "quota_exceeded"}}));
  DeviceService devices(*client, prefs);
  EXPECT_EQ(messageOf(failureOf(devices.ensureLocalDevice())), "quota_exceeded");
  // The old identity is forgotten before the create, so a failed create leaves none, and the next
  // call starts afresh.
  EXPECT_FALSE(prefs.value("halvoren_device_id"));
  EXPECT_FALSE(prefs.value("halvoren_device_password"));

  // The same, with a creation that works: a fresh identity named after the host.
  storeIdentity(QString());
  // Only the create reply changes; the list with the other device still stands, so this run takes
  // the same way up to the create.
  answerCreate();
  const LocalDeviceIdentity id = runSync(devices.ensureLocalDevice(), kWatchdog);
  EXPECT_EQ(id.id, "dev-new");
  EXPECT_EQ(id.code, "987654321");
  EXPECT_EQ(id.name, DeviceService::defaultMachineName());
  // The password was generated here and must be the same one that is stored, or the machine would
  // not know its own.
  EXPECT_EQ(id.password.size(), 8);
  EXPECT_EQ(prefs.value("halvoren_device_password"), id.password);
  EXPECT_EQ(server.requests().last().json().value("name").toString(), DeviceService::defaultMachineName());
  EXPECT_FALSE(prefs.value("halvoren_device_owner_email"));  // signed out: no owner
}

// A missing owner does not match a signed-in email, so the stored identity is not even looked up:
// the first and only request is the create, and the new identity belongs to the account.
TEST_F(DeviceServiceTest, IdentityMadeWhileSignedOutIsReplacedAfterSignIn) {
  prefs.values["halvoren_email"] = "me@example.com";
  storeIdentity(QString());
  answerCreate();
  DeviceService devices(*client, prefs);
  const LocalDeviceIdentity id = runSync(devices.ensureLocalDevice(), kWatchdog);
  EXPECT_EQ(id.id, "dev-new");
  EXPECT_EQ(server.count("/api/v1/devices"), 1);  // straight to create, no list
  EXPECT_EQ(server.requests().first().method, "POST");
  EXPECT_EQ(prefs.value("halvoren_device_owner_email"), "me@example.com");
}

}  // namespace
}  // namespace halvoren::test
