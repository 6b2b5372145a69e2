/*
 * Checks that services wired together as in the application share one HTTP client and one stored
 * token. LocalPrefs keeps its file in a temporary directory and its secrets in memory, and
 * LocalCloudPrefs passes the token on to the client. The user is restored first, then the token
 * changes and a second request shows the new one.
 */
#include "services/api/cloud_services.h"
#include "client_test_support.h"
#include "support/memory_secret_store.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace halvoren::testing {
namespace {

// Satisfies the constructor of CloudServices without opening anything on the machine.
class NoOpener final : public SystemOpener {
 public:
  Task<> open(QString) override { co_return; }
};

// The container's wiring: each service on the shared client, which reads the stored token.
TEST(CloudServicesTest, RestoresTheUserAndSharesTheStoredToken) {
  ScriptedHttpServer server;
  ASSERT_TRUE(server.listen());
  server.route("GET", "/api/v1/auth/me",
               ScriptedResponse::json({{"ok", true}, {"user", QJsonObject{{"email", "w@x.y"}}}}));
  server.route("GET", "/api/v1/devices", ScriptedResponse::json({{"ok", true}, {"devices", QJsonArray{}}}));
  QTemporaryDir home;
  test::MemorySecretStore secrets;
  LocalPrefs prefs(home.filePath("prefs.ini"), secrets, systemClock());
  prefs.setToken("stored-token");
  AppConfig config{server.baseUrl(), server.baseUrl(), "2.0.0"};
  NoOpener opener;

  LocalCloudPrefs stored(prefs);
  auto http = createHalvorenClient(config, stored.tokenSource());
  CloudServices services(config, prefs, *http, opener);
  // The restore must end before the token changes, or its request could carry either value.
  runSync(services.user.restored(), kWatchdog);
  ASSERT_TRUE(services.user.state());
  EXPECT_EQ(services.user.state()->email, "w@x.y");

  prefs.setToken("rotated-token");  // read anew for the next request
  EXPECT_TRUE(runSync(services.devices.list(), kWatchdog).isEmpty());
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer stored-token");
  EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer rotated-token");
  EXPECT_EQ(server.requests()[1].header("user-agent"), "Halvoren/2.0.0");
}

}  // namespace
}  // namespace halvoren::testing
