#include "services/service_container.h"

#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "core/secret_store.h"
#include "platform/clipboard.h"
#include "platform/desktop_capturer.h"
#include "platform/plugin_registry.h"
#include "platform/privacy_screen.h"
#include "platform/system_opener.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/cloud/device_service.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/cloud/runtime_service.h"
#include "services/cloud/session_api.h"
#include "services/cloud/update_service.h"
#include "services/host/host_input_service.h"

#include <stdexcept>

namespace halvoren {

namespace {
// The slot is filled only after make returns, so a factory that throws leaves it empty and the
// next call tries again.
template <class T, class Make>
T& lazy(std::unique_ptr<T>& slot, Make make) {
  if (!slot) slot = make();
  return *slot;
}
}  // namespace

ServiceContainer::ServiceContainer(AppConfig config, PluginRegistry& plugins, Clock& clock)
    : _config(std::move(config)), _plugins(plugins), _clock(clock) {}

// Services hold references into each other; tear them down in reverse order of creation.
ServiceContainer::~ServiceContainer() {
  _updateService.reset();
  _runtimeService.reset();
  _sessionApi.reset();
  _deviceService.reset();
  _authUser.reset();
  _authService.reset();
  _httpClient.reset();
  // Puts the screens back before anything else goes.
  _privacyScreen.reset();
  _clipboardBridge.reset();
  _desktopCapturer.reset();
  _hostInputService.reset();
  _systemOpener.reset();
  _cloudPrefs.reset();
  _localPrefs.reset();
  _secretStore.reset();
}

SecretStore& ServiceContainer::secretStore() {
  return lazy(_secretStore, [&] {
    auto store = _plugins.create<SecretStore>("secrets");
    // Preferences and the HTTP client are built on this store, so without a backend their
    // accessors throw this error too.
    if (!store) throw std::runtime_error("no credential storage backend registered");
    return store;
  });
}

LocalPrefs& ServiceContainer::localPrefs() {
  return lazy(_localPrefs, [&] {
    return std::make_unique<LocalPrefs>(LocalPrefs::defaultIniPath(), secretStore(), _clock);
  });
}

LocalCloudPrefs& ServiceContainer::cloudPrefs() {
  return lazy(_cloudPrefs, [&] { return std::make_unique<LocalCloudPrefs>(localPrefs()); });
}

SystemOpener& ServiceContainer::systemOpener() {
  return lazy(_systemOpener, [&] {
    auto opener = _plugins.create<SystemOpener>("opener");
    if (!opener) throw std::runtime_error("no opener backend registered");
    return opener;
  });
}

HostInputService& ServiceContainer::hostInputService() {
  return lazy(_hostInputService, [&] { return HostInputService::fromRegistry(_plugins); });
}

DesktopCapturer* ServiceContainer::desktopCapturer() {
  // A separate flag is needed because null is a valid result here: lazy() would try the backends
  // again on every call. It is set before the attempt, so an attempt that throws is not repeated
  // either.
  if (!_desktopCapturerTried) {
    _desktopCapturerTried = true;
    _desktopCapturer = _plugins.create<DesktopCapturer>("capture");
  }
  return _desktopCapturer.get();
}

ClipboardBridge* ServiceContainer::clipboardBridge() {
  // Same one-attempt rule as desktopCapturer(): a null result is remembered.
  if (!_clipboardBridgeTried) {
    _clipboardBridgeTried = true;
    _clipboardBridge = _plugins.create<ClipboardBridge>("clip");
  }
  return _clipboardBridge.get();
}

PrivacyScreen* ServiceContainer::privacyScreen() {
  if (!_privacyScreenTried) {
    _privacyScreenTried = true;
    _privacyScreen = _plugins.create<PrivacyScreen>("privacy");
  }
  return _privacyScreen.get();
}

HalvorenClient& ServiceContainer::httpClient() {
  return lazy(_httpClient, [&] {
    return createHalvorenClient(_config, cloudPrefs().tokenSource(), std::nullopt, _clock);
  });
}

AuthService& ServiceContainer::authService() {
  return lazy(_authService,
              [&] { return std::make_unique<AuthService>(_config, httpClient(), cloudPrefs(), _clock); });
}

AuthUserNotifier& ServiceContainer::authUser() {
  return lazy(_authUser, [&] { return std::make_unique<AuthUserNotifier>(authService()); });
}

DeviceService& ServiceContainer::deviceService() {
  return lazy(_deviceService, [&] { return std::make_unique<DeviceService>(httpClient(), cloudPrefs()); });
}

SessionApi& ServiceContainer::sessionApi() {
  return lazy(_sessionApi, [&] { return std::make_unique<SessionApi>(httpClient()); });
}

RuntimeService& ServiceContainer::runtimeService() {
  return lazy(_runtimeService, [&] { return std::make_unique<RuntimeService>(httpClient()); });
}

UpdateService& ServiceContainer::updateService() {
  return lazy(_updateService,
              [&] { return std::make_unique<UpdateService>(_config, httpClient(), systemOpener(), _clock); });
}

}  // namespace halvoren
