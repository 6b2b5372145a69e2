#pragma once

#include "core/app_config.h"
#include "core/async/clock.h"
#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "platform/system_opener.h"
#include "services/api/auth_service.h"
#include "services/api/auth_user_notifier.h"
#include "services/api/device_service.h"
#include "services/api/local_cloud_prefs.h"
#include "services/api/runtime_service.h"
#include "services/api/session_api.h"
#include "services/api/update_service.h"

#include <memory>

namespace halvoren {

// The cloud clients as the service container holds them: one instance of each service on the
// container's shared HTTP client. `storedValues` is what each SignalClient is made with.
// Creating it starts restoring the signed-in user.
class CloudServices {
 public:
  CloudServices(const AppConfig& config, LocalPrefs& prefs, HalvorenClient& http, SystemOpener& opener,
                Clock& clock = systemClock());
  CloudServices(const CloudServices&) = delete;
  CloudServices& operator=(const CloudServices&) = delete;

  LocalCloudPrefs storedValues;
  AuthService auth;
  AuthUserNotifier user;
  DeviceService devices;
  SessionApi sessions;
  RuntimeService runtime;
  UpdateService updates;
};

}  // namespace halvoren
