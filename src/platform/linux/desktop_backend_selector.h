#pragma once

#include "core/secret_store.h"
#include "platform/desktop_access_report.h"
#include "platform/linux/mutter_remote_desktop_session.h"
#include "platform/linux/portal_remote_desktop_session.h"
#include "platform/linux/wayland_backend_choice.h"

#include <functional>
#include <memory>
#include <optional>

namespace halvoren {

// Decides once per process which desktop backends serve capture and input, and hands them
// their Wayland remote-desktop sessions. The choice is made on first use, so runs that never
// touch the desktop (a viewer, --version) probe nothing.
//
// The compositor's API: one session for capture and input. The portal: one remote-desktop
// session for both where its version keeps the user's choice; otherwise (GNOME 43) capture
// from a screen-cast session that keeps it, so the picture needs the user once, and input from
// a remote-desktop session the portal asks for at every start. Restore tokens live in the
// secret store.
class DesktopBackendSelector {
 public:
  using SecretStoreFactory = std::function<std::unique_ptr<SecretStore>()>;

  explicit DesktopBackendSelector(SecretStoreFactory tokenStore = {}) : _tokenStore(std::move(tokenStore)) {}
  // For tests: a fixed session environment instead of this process's, and what the bus offers
  // when given (the bus is asked otherwise).
  DesktopBackendSelector(DesktopSessionEnvironment env, std::optional<DesktopServiceProbe> probe,
                         SecretStoreFactory tokenStore)
      : _env(std::move(env)), _fixedProbe(probe), _tokenStore(std::move(tokenStore)) {}

  DesktopBackendKind kind();
  // Which backend serves capture and input and what the user must do, as far as known now (a
  // session not yet opened reads as what its backend needs).
  DesktopAccess access();
  // nullptr (logged) when the backend refuses one or this is not a Wayland session.
  std::shared_ptr<RemoteDesktopSession> captureSession();
  std::shared_ptr<RemoteDesktopSession> inputSession();

  // Where the portal keeps the user's choice for each kind of session.
  static QString screenCastTokenKey() { return QStringLiteral("wayland-portal-screen-cast-restore-token"); }
  static QString remoteDesktopTokenKey() {
    return QStringLiteral("wayland-portal-remote-desktop-restore-token");
  }

 private:
  std::shared_ptr<RemoteDesktopSession> _mutter();
  // The portal keeps remote-desktop choices, so one session serves capture and input.
  bool _sharedPortalSession() const;
  std::shared_ptr<PortalRemoteDesktopSession> _portal(bool input);
  std::optional<QString> _readToken(const QString& key);
  void _writeToken(const QString& key, const QString& token);

  std::optional<DesktopSessionEnvironment> _env;
  std::optional<DesktopServiceProbe> _fixedProbe;
  SecretStoreFactory _tokenStore;
  std::optional<DesktopBackendKind> _kind;
  DesktopServiceProbe _probe;
  std::weak_ptr<MutterRemoteDesktopSession> _mutterSession;
  std::weak_ptr<PortalRemoteDesktopSession> _portalCast;
  std::weak_ptr<PortalRemoteDesktopSession> _portalRemote;
  // The last opening of each failed.
  bool _captureRefused = false;
  bool _inputRefused = false;
};

}  // namespace halvoren
