#include "services/service_container.h"

#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "platform/plugin_registry.h"
#include "platform/secret_store.h"

#include <stdexcept>

namespace halvoren {

ServiceContainer::ServiceContainer(AppConfig config, PluginRegistry& plugins, Clock& clock)
    : _config(std::move(config)), _plugins(plugins), _clock(clock) {}

// Services hold references into each other; tear them down in reverse order of creation.
ServiceContainer::~ServiceContainer() {
  _httpClient.reset();
  _localPrefs.reset();
  _secretStore.reset();
}

SecretStore& ServiceContainer::secretStore() {
  if (!_secretStore) {
    _secretStore = _plugins.create<SecretStore>("secrets");
    if (!_secretStore) throw std::runtime_error("no credential storage backend registered");
  }
  return *_secretStore;
}

LocalPrefs& ServiceContainer::localPrefs() {
  if (!_localPrefs)
    _localPrefs = std::make_unique<LocalPrefs>(LocalPrefs::defaultIniPath(), secretStore(), _clock);
  return *_localPrefs;
}

HalvorenClient& ServiceContainer::httpClient() {
  if (!_httpClient) {
    LocalPrefs* prefs = &localPrefs();
    // The token step never fails a request: an unreachable credential store sends no token.
    auto token = [prefs]() -> std::optional<QString> {
      try {
        return prefs->getToken();
      } catch (const SecretStoreUnavailable&) {
        return std::nullopt;
      }
    };
    _httpClient = createHalvorenClient(_config, token, std::nullopt, _clock);
  }
  return *_httpClient;
}

}  // namespace halvoren
