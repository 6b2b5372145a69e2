/*
 * Checks that a container built from a configuration and a plugin registry creates its entries on
 * demand, once each, and connects them to one another. One test follows a token from the
 * preferences into a request caught by a local HTTP server. The other leaves the registry empty
 * and checks which entry throws, which comes back inert and which is null.
 */
#include "services/service_container.h"
#include "core/async/run_sync.h"
#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "platform/plugin_registry.h"
#include "services/host/host_input_service.h"
#include "support/memory_secret_store.h"
#include "support/raw_http_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace halvoren;

namespace {

TEST(ServiceContainer, CreatesEachEntryOnceOnFirstUseAndWiresTheStoredToken) {
  QTemporaryDir home;
  // Set before the container is asked for anything, so a settings path resolved through this
  // variable lands in the temporary directory, not in the user's profile.
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  int storesMade = 0;
  PluginRegistry plugins;
  plugins.add<SecretStore>(QStringLiteral("memory"), [&]() -> std::unique_ptr<SecretStore> {
    ++storesMade;
    return std::make_unique<test::MemorySecretStore>();
  });
  test::RawHttpServer server(
      [](const QByteArray&) { return test::RawHttpServer::response(200, "{\"ok\":true}"); });
  AppConfig config;
  config.apiBase = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
  config.appVersion = QStringLiteral("9.9.9");

  ServiceContainer container(config, plugins);
  EXPECT_EQ(storesMade, 0) << "nothing is created before it is asked for";
  HalvorenClient& client = container.httpClient();
  EXPECT_EQ(&client, &container.httpClient());
  EXPECT_EQ(&container.localPrefs(), &container.localPrefs());
  EXPECT_EQ(storesMade, 1);
  EXPECT_EQ(client.baseUrl(), config.apiBase);

  // The client already exists here, so the header can only appear if the token is looked up after
  // construction, not copied during it.
  container.localPrefs().setToken(QStringLiteral("abc"));
  runSync(client.get(QStringLiteral("/api/v1/auth/me")));
  ASSERT_EQ(server.requests.size(), 1);
  EXPECT_TRUE(server.requests[0].contains("Authorization: Bearer abc")) << server.requests[0].constData();
}

TEST(ServiceContainer, MissingBackendsAreAClearErrorOrAnInertService) {
  PluginRegistry plugins;
  ServiceContainer container(AppConfig{}, plugins);
  EXPECT_THROW(container.localPrefs(), std::runtime_error);
  EXPECT_FALSE(container.hostInputService().hasBackend()) << "no injector: input is dropped, not a crash";
  EXPECT_EQ(container.desktopCapturer(), nullptr);
}

}  // namespace
