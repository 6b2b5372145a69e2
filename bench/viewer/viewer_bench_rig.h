#pragma once

// A local cloud with one signed-in account, a device and a host online, and a way to open
// viewer connections to it: what both viewer benchmarks stand on.
#include "core/local_prefs.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/api/auth_service.h"
#include "services/api/device_service.h"
#include "services/api/local_cloud_prefs.h"
#include "services/api/session_api.h"
#include "services/viewer/host_ime.h"
#include "services/viewer/viewer_connection.h"
#include "support/cloud_service_process.h"
#include "support/memory_secret_store.h"

#include "fake_ime_lock.h"
#include "test_host.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace halvoren::bench {

struct ViewerBenchRig {
  QTemporaryDir dataDir;
  QTemporaryDir home;
  std::unique_ptr<test::CloudServiceProcess> cloud;
  test::MemorySecretStore secrets;
  AppConfig config;
  std::unique_ptr<LocalPrefs> local;
  std::unique_ptr<LocalCloudPrefs> prefs;
  std::unique_ptr<HalvorenClient> client;
  std::unique_ptr<SessionApi> sessions;
  Device device;
  QString password;
  rtc::GstPeerConnectionFactory factory;
  test::FakeImeLock imeBackend;
  HostIme ime{imeBackend, [] {}};
  std::unique_ptr<test::TestHost> host;

  bool start(HostInput* hostInput = nullptr) {
    cloud = std::make_unique<test::CloudServiceProcess>(dataDir.path());
    if (!cloud->start()) {
      std::fprintf(stderr, "halvoren-cloud did not start: %s\n", qPrintable(cloud->output()));
      return false;
    }
    config.apiBase = cloud->baseUrl();
    config.webBase = cloud->baseUrl();
    config.appVersion = "1.0.0";
    local = std::make_unique<LocalPrefs>(home.filePath("prefs.ini"), secrets, systemClock());
    prefs = std::make_unique<LocalCloudPrefs>(*local);
    client = createHalvorenClient(config, prefs->tokenSource());
    AuthService auth(config, *client, *prefs);
    runSync(auth.registerAccount("bench@example.com", "bench-pass-1", QString("Bench")), test::kHostWatchdog);
    DeviceService devices(*client, *prefs);
    device = runSync(devices.create("Bench Host", DeviceService::randomPassword()), test::kHostWatchdog);
    password = DeviceService::randomPassword();
    runSync(devices.resetPassword(device.id, password), test::kHostWatchdog);
    sessions = std::make_unique<SessionApi>(*client);
    host = std::make_unique<test::TestHost>(config, *prefs, factory, device.id, hostInput);
    return host->goOnline();
  }

  std::unique_ptr<ViewerConnection> open() {
    ViewerConnectionInputs inputs;
    inputs.deviceCode = device.deviceCode;
    inputs.password = password;
    ViewerConnectionServices services{*sessions, ime};
    services.createSession = [this](QVariantList ice, QString id, SignalSender& signal) {
      WebrtcSessionServices s{factory, systemClock()};
      s.builtInStunUrls = {};  // loopback only
      return std::make_unique<WebrtcSession>(ice, WebrtcRole::viewer, id, signal, s);
    };
    return std::make_unique<ViewerConnection>(inputs, std::make_unique<SignalClient>(config, *prefs),
                                              services);
  }
};

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
  return values[index];
}

inline double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace halvoren::bench
