#pragma once

#include "core/app_config.h"
#include "core/async/clock.h"

#include <memory>

namespace halvoren {

class AuthService;
class AuthUserNotifier;
class DesktopCapturer;
class ClipboardBridge;
class DeviceService;
class HalvorenClient;
class HostInputService;
class LocalCloudPrefs;
class LocalPrefs;
class PluginRegistry;
class PrivacyScreen;
class RuntimeService;
class SecretStore;
class SessionApi;
class SystemOpener;
class UpdateService;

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
  // The stored values as the cloud clients read them (a token read never fails a request).
  LocalCloudPrefs& cloudPrefs();
  // The opener for files and URLs chosen among the registered backends.
  SystemOpener& systemOpener();
  // Remote input on the host; without a usable backend it injects nothing.
  HostInputService& hostInputService();
  // Screen capture on the host; nullptr when no backend could start.
  DesktopCapturer* desktopCapturer();
  // The system clipboard for the sessions' clipboard sync; nullptr when no backend is registered.
  ClipboardBridge* clipboardBridge();
  // Darkens the host's monitors for privacy; nullptr when no backend could start.
  PrivacyScreen* privacyScreen();

  // The shared HTTP client on apiBase, with the stored token attached to every request.
  HalvorenClient& httpClient();
  AuthService& authService();
  // Creating it starts restoring the signed-in user from the stored token.
  AuthUserNotifier& authUser();
  DeviceService& deviceService();
  SessionApi& sessionApi();
  RuntimeService& runtimeService();
  UpdateService& updateService();

 private:
  AppConfig _config;
  PluginRegistry& _plugins;
  Clock& _clock;
  std::unique_ptr<SecretStore> _secretStore;
  std::unique_ptr<LocalPrefs> _localPrefs;
  std::unique_ptr<LocalCloudPrefs> _cloudPrefs;
  std::unique_ptr<SystemOpener> _systemOpener;
  std::unique_ptr<HostInputService> _hostInputService;
  std::unique_ptr<DesktopCapturer> _desktopCapturer;
  bool _desktopCapturerTried = false;
  std::unique_ptr<ClipboardBridge> _clipboardBridge;
  bool _clipboardBridgeTried = false;
  std::unique_ptr<PrivacyScreen> _privacyScreen;
  bool _privacyScreenTried = false;
  std::unique_ptr<HalvorenClient> _httpClient;
  std::unique_ptr<AuthService> _authService;
  std::unique_ptr<AuthUserNotifier> _authUser;
  std::unique_ptr<DeviceService> _deviceService;
  std::unique_ptr<SessionApi> _sessionApi;
  std::unique_ptr<RuntimeService> _runtimeService;
  std::unique_ptr<UpdateService> _updateService;
};

}  // namespace halvoren
