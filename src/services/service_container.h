#pragma once

#include "core/app_config.h"
#include "core/async/clock.h"

#include <memory>

namespace halvoren {

class HalvorenClient;
class LocalPrefs;
class PluginRegistry;
class SecretStore;

// Owns one instance of each long-lived service for the life of the process. Each entry is
// created on first use and kept; nothing here touches the network until a caller asks for a
// service that needs it. Loop thread only.
class ServiceContainer {
 public:
  ServiceContainer(AppConfig config, PluginRegistry& plugins, Clock& clock = systemClock());
  ~ServiceContainer();
  ServiceContainer(const ServiceContainer&) = delete;
  ServiceContainer& operator=(const ServiceContainer&) = delete;

  const AppConfig& config() const { return _config; }
  Clock& clock() const { return _clock; }
  PluginRegistry& plugins() const { return _plugins; }

  // The credential storage chosen among the registered backends.
  SecretStore& secretStore();
  LocalPrefs& localPrefs();
  // The shared HTTP client on apiBase, with the stored token attached to every request.
  HalvorenClient& httpClient();

 private:
  AppConfig _config;
  PluginRegistry& _plugins;
  Clock& _clock;
  std::unique_ptr<SecretStore> _secretStore;
  std::unique_ptr<LocalPrefs> _localPrefs;
  std::unique_ptr<HalvorenClient> _httpClient;
};

}  // namespace halvoren
