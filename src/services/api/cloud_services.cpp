/*
 * Builds the services in member order, which matters because auth needs the stored values and the
 * user notifier starts work on auth at once.
 */
#include "services/api/cloud_services.h"

namespace halvoren {

CloudServices::CloudServices(const AppConfig& config, LocalPrefs& prefs, HalvorenClient& http,
                             SystemOpener& opener, Clock& clock)
    : storedValues(prefs),
      auth(config, http, storedValues, clock),
      user(auth),
      devices(http, storedValues),
      sessions(http),
      runtime(http),
      updates(config, http, opener, clock) {}

}  // namespace halvoren
