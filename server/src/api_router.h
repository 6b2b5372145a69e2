#pragma once

#include "api_types.h"
#include "auth_handler.h"
#include "device_handler.h"
#include "session_handler.h"
#include "site_handler.h"

namespace halvoren::cloud {

// Maps a REST call to the handler of its resource; checks the method and the body's shape on
// the way.
class ApiRouter {
 public:
  ApiRouter(AuthHandler& auth, DeviceHandler& devices, SessionHandler& sessions, SiteHandler& site)
      : _auth(auth), _devices(devices), _sessions(sessions), _site(site) {}

  ApiOutcome route(const ApiRequest& request);

 private:
  AuthHandler& _auth;
  DeviceHandler& _devices;
  SessionHandler& _sessions;
  SiteHandler& _site;
};

}  // namespace halvoren::cloud
