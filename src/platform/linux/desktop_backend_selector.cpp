#include "platform/linux/desktop_backend_selector.h"

#include <QProcessEnvironment>

namespace halvoren {

DesktopBackendKind DesktopBackendSelector::kind() {
  if (_kind) return *_kind;
  const DesktopSessionEnvironment env =
      _env ? *_env : DesktopSessionEnvironment::fromProcess(QProcessEnvironment::systemEnvironment());
  // Off Wayland the bus does not matter; on it, the bus says which API is there.
  const DesktopBackendChoice choice =
      chooseDesktopBackend(env, env.isWayland() ? probeSessionBus() : DesktopServiceProbe{});
  logDesktopBackendChoice(choice);
  _kind = choice.kind;
  return *_kind;
}

std::shared_ptr<MutterRemoteDesktopSession> DesktopBackendSelector::mutterSession() {
  if (kind() != DesktopBackendKind::mutter) return nullptr;
  if (auto session = _session.lock()) return session;
  // The viewer draws its own pointer, as on X11.
  auto session = MutterRemoteDesktopSession::open(MutterCursorMode::hidden);
  _session = session;
  return session;
}

}  // namespace halvoren
