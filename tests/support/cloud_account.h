/*
 * Builds the client side of one account for tests, with a temporary prefs file and an in-memory
 * secret store, so accounts made this way do not share stored values. The constructor works from
 * the bottom up: stored prefs, the cloud view of them, a client that takes its token source from
 * that view, then the services on that client.
 */
#pragma once

#include "core/app_config.h"
#include "core/async/clock.h"
#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/device_service.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/cloud/runtime_service.h"
#include "services/cloud/session_api.h"
#include "support/memory_secret_store.h"

#include <QTemporaryDir>

#include <memory>

namespace halvoren::test {

// One signed-in machine's stored values and cloud clients, on a real halvoren-cloud.
struct CloudAccount {
  CloudAccount(const QString& baseUrl, Clock& clock = systemClock()) {
    config.apiBase = baseUrl;
    config.webBase = baseUrl;
    config.appVersion = "1.0.0";
    local = std::make_unique<LocalPrefs>(home.filePath("prefs.ini"), secrets, clock);
    prefs = std::make_unique<LocalCloudPrefs>(*local);
    client = createHalvorenClient(config, prefs->tokenSource());
    auth = std::make_unique<AuthService>(config, *client, *prefs);
    devices = std::make_unique<DeviceService>(*client, *prefs);
    runtime = std::make_unique<RuntimeService>(*client);
    sessions = std::make_unique<SessionApi>(*client);
  }

  // Members are destroyed in reverse order, so the services go before the client, the client
  // before the prefs, and the directory last.
  QTemporaryDir home;
  MemorySecretStore secrets;
  AppConfig config;
  std::unique_ptr<LocalPrefs> local;
  std::unique_ptr<LocalCloudPrefs> prefs;
  std::unique_ptr<HalvorenClient> client;
  std::unique_ptr<AuthService> auth;
  std::unique_ptr<DeviceService> devices;
  std::unique_ptr<RuntimeService> runtime;
  std::unique_ptr<SessionApi> sessions;
};

}  // namespace halvoren::test
