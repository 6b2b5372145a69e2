#pragma once

#include "core/async/task_scope.h"

#include <memory>

namespace halvoren {

class AgentHost;
class AuthUserNotifier;
class LaunchAtLogin;
class ServiceContainer;
class ViewerDesk;
namespace rtc {
class PeerConnectionFactory;
}

namespace ui {

// What the screens reach besides the service container: the two process-wide state holders the
// screens share, the agent host (this machine as a host) and the viewer desk (the open viewer
// tabs). Both are made on first use and live as long as this context. Loop thread only.
class AppContext {
 public:
  // The peer-connection backend is taken from the container's plug-ins on first use of the host.
  explicit AppContext(ServiceContainer& services);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  ServiceContainer& services() const { return _services; }
  AuthUserNotifier& authUser() const;
  // Throws std::runtime_error when this build has no WebRTC backend.
  AgentHost& agentHost();
  bool hasAgentHost() const { return _agentHost != nullptr; }
  ViewerDesk& viewerDesk();
  // The launch-at-login facility, nullptr when none is registered.
  LaunchAtLogin* launchAtLogin();

  // Whether the host may announce itself on the local network and ask the gateway for a port
  // (the desktop application does; tests turn it off).
  void setLocalNetworkServices(bool enabled) { _localNetwork = enabled; }

  // Work that must outlive the screen that started it (signing out from the shell, which the
  // sign-out itself removes).
  TaskScope& tasks() { return _tasks; }

 private:
  ServiceContainer& _services;
  bool _localNetwork = true;
  std::unique_ptr<rtc::PeerConnectionFactory> _peerConnections;
  std::unique_ptr<AgentHost> _agentHost;
  std::unique_ptr<ViewerDesk> _viewerDesk;
  std::unique_ptr<LaunchAtLogin> _launchAtLogin;
  bool _launchAtLoginTried = false;
  TaskScope _tasks;  // last: its frames end before the services they use
};

}  // namespace ui
}  // namespace halvoren
