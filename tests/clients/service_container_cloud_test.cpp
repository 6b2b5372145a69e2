/*
 * Checks that the services a ServiceContainer hands out work over one stored token, with a
 * scripted HTTP server answering in place of the cloud. Order matters here: the secret store is
 * registered before the container is built, and the token is stored before authUser() is asked to
 * restore the user with it.
 */
#include "client_test_support.h"
#include "core/local_prefs.h"
#include "platform/plugin_registry.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/cloud/device_service.h"
#include "services/service_container.h"
#include "support/memory_secret_store.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace halvoren::test {
namespace {

// The container's wiring: each service on the shared client, which reads the stored token.
TEST(ServiceContainerCloudTest, RestoresTheUserAndSharesTheStoredToken) {
  ScriptedHttpServer server;
  ASSERT_TRUE(server.listen());
  server.route("GET", "/api/v1/auth/me",
               ScriptedResponse::json({{"ok", true}, {"user", QJsonObject{{"email", "w@x.y"}}}}));
  server.route("GET", "/api/v1/devices", ScriptedResponse::json({{"ok", true}, {"devices", QJsonArray{}}}));
  QTemporaryDir home;
  // Set before the container exists, so a lookup of the XDG configuration folder finds the
  // temporary one and not the user's own.
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  PluginRegistry plugins;
  plugins.add<SecretStore>("memory", [] { return std::make_unique<test::MemorySecretStore>(); });
  AppConfig config{server.baseUrl(), server.baseUrl(), "2.0.0"};
  ServiceContainer services(config, plugins);
  services.localPrefs().setToken("stored-token");

  AuthUserNotifier& user = services.authUser();
  // Repeated calls must return the same notifier, or callers would see different sign-in states.
  EXPECT_EQ(&user, &services.authUser());
  runSync(user.restored(), kWatchdog);
  ASSERT_TRUE(user.state());
  EXPECT_EQ(user.state()->email, "w@x.y");

  services.localPrefs().setToken("rotated-token");  // read anew for the next request
  EXPECT_TRUE(runSync(services.deviceService().list(), kWatchdog).isEmpty());
  // One request from the restore and one from the device list; a repeated restore would shift the
  // indices below.
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer stored-token");
  EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer rotated-token");
  EXPECT_EQ(server.requests()[1].header("user-agent"), "Halvoren/2.0.0");
}

}  // namespace
}  // namespace halvoren::test
