#include "platform/linux/desktop_backend_selector.h"

#include <QDebug>
#include <QProcessEnvironment>

namespace halvoren {

DesktopBackendKind DesktopBackendSelector::kind() {
  if (_kind) return *_kind;
  const DesktopSessionEnvironment env =
      _env ? *_env : DesktopSessionEnvironment::fromProcess(QProcessEnvironment::systemEnvironment());
  // Off Wayland the bus does not matter; on it, the bus says which API is there.
  _probe = !env.isWayland() ? DesktopServiceProbe{} : _fixedProbe ? *_fixedProbe : probeSessionBus();
  const DesktopBackendChoice choice = chooseDesktopBackend(env, _probe);
  logDesktopBackendChoice(choice);
  _kind = choice.kind;
  return *_kind;
}

std::shared_ptr<RemoteDesktopSession> DesktopBackendSelector::captureSession() {
  switch (kind()) {
    case DesktopBackendKind::mutter:
      return _mutter();
    case DesktopBackendKind::portal:
      return _portal(portalConsentFor(true, _probe.portalScreenCastVersion,
                                      _probe.portalRemoteDesktopVersion) == PortalConsent::once);
    default:
      return nullptr;
  }
}

std::shared_ptr<RemoteDesktopSession> DesktopBackendSelector::inputSession() {
  switch (kind()) {
    case DesktopBackendKind::mutter:
      return _mutter();
    case DesktopBackendKind::portal:
      return _portal(true);
    default:
      return nullptr;
  }
}

std::shared_ptr<RemoteDesktopSession> DesktopBackendSelector::_mutter() {
  if (auto session = _mutterSession.lock()) return session;
  // The viewer draws its own pointer, as on X11.
  auto session = MutterRemoteDesktopSession::open(MutterCursorMode::hidden);
  _mutterSession = session;
  return session;
}

std::shared_ptr<PortalRemoteDesktopSession> DesktopBackendSelector::_portal(bool input) {
  std::weak_ptr<PortalRemoteDesktopSession>& slot = input ? _portalRemote : _portalCast;
  if (auto session = slot.lock()) return session;
  const QString key = input ? remoteDesktopTokenKey() : screenCastTokenKey();
  PortalSessionRequest request;
  request.input = input;
  request.screenCastVersion = _probe.portalScreenCastVersion;
  request.remoteDesktopVersion = _probe.portalRemoteDesktopVersion;
  const PortalConsent consent =
      portalConsentFor(input, request.screenCastVersion, request.remoteDesktopVersion);
  if (consent == PortalConsent::once) request.restoreToken = _readToken(key).value_or(QString());
  PortalRefusal refusal = PortalRefusal::none;
  auto session = PortalRemoteDesktopSession::open(request, &refusal);
  // A token that no longer restores anything is dropped, so the next session asks afresh.
  if (!session) {
    if (!request.restoreToken.isEmpty() && refusal != PortalRefusal::unreachable) _writeToken(key, QString());
    return nullptr;
  }
  if (consent == PortalConsent::once) _writeToken(key, session->restoreToken());
  slot = session;
  return session;
}

std::optional<QString> DesktopBackendSelector::_readToken(const QString& key) {
  if (!_tokenStore) return std::nullopt;
  try {
    auto store = _tokenStore();
    if (!store) return std::nullopt;
    return store->read(key);
  } catch (const SecretStoreUnavailable& e) {
    qDebug().noquote()
        << QStringLiteral("[portal] restore token not read: %1").arg(QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

void DesktopBackendSelector::_writeToken(const QString& key, const QString& token) {
  if (!_tokenStore) return;
  try {
    auto store = _tokenStore();
    if (!store) return;
    if (token.isEmpty())
      store->remove(key);
    else
      store->write(key, token);
  } catch (const SecretStoreUnavailable& e) {
    qDebug().noquote()
        << QStringLiteral("[portal] restore token not kept: %1").arg(QString::fromUtf8(e.what()));
  }
}

}  // namespace halvoren
