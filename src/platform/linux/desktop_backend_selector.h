#pragma once

#include "platform/linux/mutter_remote_desktop_session.h"
#include "platform/linux/wayland_backend_choice.h"

#include <memory>
#include <optional>

namespace halvoren {

// Decides once per process which desktop backends serve capture and input, and hands the
// capture and input backends of the compositor the same remote-desktop session. The choice is
// made on first use, so runs that never touch the desktop (a viewer, --version) probe nothing.
class DesktopBackendSelector {
 public:
  DesktopBackendSelector() = default;
  // For tests: a fixed session environment instead of this process's.
  explicit DesktopBackendSelector(DesktopSessionEnvironment env) : _env(std::move(env)) {}

  DesktopBackendKind kind();
  // The session capture and input share while either lives; nullptr (logged) when the
  // compositor refuses one.
  std::shared_ptr<MutterRemoteDesktopSession> mutterSession();

 private:
  std::optional<DesktopSessionEnvironment> _env;
  std::optional<DesktopBackendKind> _kind;
  std::weak_ptr<MutterRemoteDesktopSession> _session;
};

}  // namespace halvoren
