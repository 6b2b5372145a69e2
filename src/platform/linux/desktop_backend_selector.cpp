/*
 * Picks the backend once, then opens and shares the sessions that capture and input run on. kind()
 * fills both _kind and _probe, and the portal code reads the versions in _probe, so the public
 * methods go through kind() first. Sessions are kept here as weak pointers: the callers own them,
 * and a second caller gets the same one while the first still holds it. captureSession() and
 * inputSession() note refusals, which access() then reports without opening a session.
 */
#include "platform/linux/desktop_backend_selector.h"

#include <QDebug>
#include <QProcessEnvironment>

namespace halvoren {

// The first answer is kept for the life of the selector; a service that appears on the bus later
// does not change it.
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

// Where the portal keeps remote-desktop choices, this asks for the same session as inputSession(),
// so the second of the two calls finds it open while the first caller holds it.
std::shared_ptr<RemoteDesktopSession> DesktopBackendSelector::captureSession() {
  std::shared_ptr<RemoteDesktopSession> session;
  switch (kind()) {
    case DesktopBackendKind::mutter:
      session = _mutter();
      break;
    case DesktopBackendKind::portal:
      session = _portal(_sharedPortalSession());
      break;
    default:
      return nullptr;
  }
  // Set again at each attempt, so a later success clears an earlier refusal.
  _captureRefused = !session;
  return session;
}

std::shared_ptr<RemoteDesktopSession> DesktopBackendSelector::inputSession() {
  std::shared_ptr<RemoteDesktopSession> session;
  switch (kind()) {
    case DesktopBackendKind::mutter:
      session = _mutter();
      break;
    case DesktopBackendKind::portal:
      session = _portal(true);
      break;
    default:
      return nullptr;
  }
  // A session whose user left remote interaction unticked carries the picture only.
  _inputRefused = !session || !session->acceptsInput();
  // Handed out even when it takes no input; the flag just changes what access() says.
  return session;
}

bool DesktopBackendSelector::_sharedPortalSession() const {
  return portalConsentFor(true, _probe.portalScreenCastVersion, _probe.portalRemoteDesktopVersion) ==
         PortalConsent::once;
}

DesktopAccess DesktopBackendSelector::access() {
  DesktopAccess access;
  switch (kind()) {
    case DesktopBackendKind::x11:
      return access;
    case DesktopBackendKind::mutter:
      access.backend = DesktopAccessBackend::gnomeCompositor;
      break;
    case DesktopBackendKind::portal: {
      access.backend = DesktopAccessBackend::desktopPortal;
      // With a screen cast that keeps its choice and a remote desktop that does not, capture reads
      // as once and input as everySession.
      const uint cast = _probe.portalScreenCastVersion, remote = _probe.portalRemoteDesktopVersion;
      auto consent = [](PortalConsent c) {
        return c == PortalConsent::once ? DesktopConsent::once : DesktopConsent::everySession;
      };
      // The picture comes from the remote-desktop session where that keeps its choice.
      access.capture = consent(portalConsentFor(_sharedPortalSession(), cast, remote));
      access.input = consent(portalConsentFor(true, cast, remote));
      break;
    }
    case DesktopBackendKind::none:
      access.backend = DesktopAccessBackend::none;
      access.capture = access.input = DesktopConsent::refused;
      return access;
  }
  if (_captureRefused) access.capture = DesktopConsent::refused;
  if (_inputRefused) access.input = DesktopConsent::refused;
  return access;
}

std::shared_ptr<RemoteDesktopSession> DesktopBackendSelector::_mutter() {
  if (auto session = _mutterSession.lock()) return session;
  // The viewer draws its own pointer, as on X11.
  auto session = MutterRemoteDesktopSession::open(MutterCursorMode::hidden);
  // A failed open leaves the slot empty, so the next call tries again.
  _mutterSession = session;
  return session;
}

std::shared_ptr<PortalRemoteDesktopSession> DesktopBackendSelector::_portal(bool input) {
  // The two kinds of session have separate slots and token keys, so a token from one is not
  // offered to the other.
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
    // An unreachable portal says nothing about the token, so it stays for the next attempt.
    if (!request.restoreToken.isEmpty() && refusal != PortalRefusal::unreachable) _writeToken(key, QString());
    return nullptr;
  }
  // Restoring may use up the old token, so the new session's token replaces it; an empty one
  // removes the entry.
  if (consent == PortalConsent::once) _writeToken(key, session->restoreToken());
  slot = session;
  return session;
}

// A missing or unavailable store reads like a missing token, and the session is then requested
// without one.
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
