#pragma once

#include "core/app_config.h"
#include "core/async/clock.h"
#include "models/viewer_allowances.h"
#include "services/host/agent_lan_server.h"
#include "services/session/ice_server_list.h"
#include "services/session/session_companions.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace halvoren {

namespace rtc {
class PeerConnectionFactory;
}

class ClipboardBridge;
class CloudPrefs;
class DesktopCapturer;
class DeviceService;
class HostInputService;
class LocalPrefs;
class PrivacyScreen;
class RuntimeService;
class ServiceContainer;

// Everything the host is built from. The references must outlive the host.
struct AgentHostServices {
  AppConfig config;
  CloudPrefs& cloudPrefs;
  LocalPrefs& prefs;
  DeviceService& devices;
  RuntimeService& runtime;
  HostInputService& input;
  rtc::PeerConnectionFactory& peerConnections;
  Clock& clock;
  // Screen capture for the sessions; without one a session carries no picture.
  DesktopCapturer* capturer = nullptr;
  // LAN direct mode; absent where it is not offered.
  std::unique_ptr<AgentLanServer> lan = nullptr;
  // Makes the gateway port mapper of one start; empty where none is wanted.
  std::function<std::unique_ptr<AgentPortMapper>()> portMapper = {};
  // Overrides for the session's companions; screen sharing on `capturer` when none is given.
  SessionCompanionFactories companions = {};
  // The public STUN servers this host may add to a session's list (none: only the cloud's); the
  // stored setting can still turn them off for each session.
  QStringList builtInStunUrls = defaultStunUrls();
  // The system clipboard, kept in step with the viewer's; without one the clipboard is left alone.
  ClipboardBridge* clipboard = nullptr;
  // Darkens the host's monitors while a viewer asks for privacy; without one the viewer is told
  // that privacy cannot be had here.
  PrivacyScreen* privacyScreen = nullptr;
  // The most this run accepts from viewers whatever the stored settings (a headless host's
  // command line); the stored settings are read at each message.
  ViewerAllowances allowedAtMost = {};

  // The container's entries for everything it holds. With `localNetwork`, the host also serves
  // LAN direct mode and maps a gateway port: the one place the application wires them. Defined
  // beside the container (halvoren_services), which the host's own target does not build on.
  static AgentHostServices fromContainer(ServiceContainer& container,
                                         rtc::PeerConnectionFactory& peerConnections, bool localNetwork);
};

}  // namespace halvoren
