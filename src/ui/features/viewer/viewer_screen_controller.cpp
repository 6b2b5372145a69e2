#include "ui/features/viewer/viewer_screen_controller.h"

#include "rtc/video_renderer.h"
#include "services/session/webrtc_session.h"
#include "wording/viewer_wording.h"

#include <QPointer>

#include <stdexcept>

namespace halvoren {

ConnectionScreenController::ConnectionScreenController(ViewerConnection* connection, QObject* parent)
    : ViewerScreenController(parent), _connection(connection) {
  connect(_connection, &ViewerConnection::changed, this, &ViewerScreenController::changed);
  connect(_connection, &ViewerConnection::notice, this, [this](const ViewerNotice& notice, int ms) {
    emit this->notice(ViewerWording::notice(notice), ms);
  });
  connect(_connection, &ViewerConnection::sessionChanged, this,
          &ConnectionScreenController::onSessionChanged);
}

ConnectionScreenController::~ConnectionScreenController() {
  // Until disposeAndDelete handed it over, the connection is ours: it still has to hang up.
  if (_connection) _connection->disposeAndDelete();
}

void ConnectionScreenController::disposeAndDelete() {
  // The sender of these links is the session, so the disconnect from _connection below does not
  // cover them.
  for (const auto& link : std::as_const(_sessionLinks)) disconnect(link);
  _sessionLinks.clear();
  disconnect(_connection, nullptr, this, nullptr);
  // The member becomes null before the teardown starts, so renderer() then answers nullptr and the
  // destructor, reached later through deleteLater, does not dispose the connection twice.
  ViewerConnection* connection = std::exchange(_connection, nullptr);
  connection->disposeAndDelete();
  deleteLater();
}

void ConnectionScreenController::onSessionChanged(WebrtcSession* session) {
  for (const auto& link : std::as_const(_sessionLinks)) disconnect(link);
  _sessionLinks.clear();
  if (session) {
    _sessionLinks << connect(session, &WebrtcSession::fileEvents, this, &ViewerScreenController::fileEvent);
    _sessionLinks << connect(session, &WebrtcSession::sourceSwitchEvents, this,
                             &ViewerScreenController::sourceSwitchEvent);
    _sessionLinks << connect(session, &WebrtcSession::remoteSoundArrived, this,
                             &ViewerScreenController::changed);
  }
  emit rendererChanged(session ? &session->remoteRenderer() : nullptr);
}

bool ConnectionScreenController::hasSound() const {
  WebrtcSession* session = _connection ? _connection->session() : nullptr;
  return session && session->sound().remote();
}

bool ConnectionScreenController::soundPlaying() const {
  WebrtcSession* session = _connection ? _connection->session() : nullptr;
  return session && session->sound().remote() && session->sound().playing();
}

void ConnectionScreenController::setSoundPlaying(bool on) {
  if (WebrtcSession* session = _connection ? _connection->session() : nullptr)
    session->sound().setPlaying(on);
}

double ConnectionScreenController::soundVolume() const {
  WebrtcSession* session = _connection ? _connection->session() : nullptr;
  return session ? session->sound().volume() : 1.0;
}

void ConnectionScreenController::setSoundVolume(double volume) {
  if (WebrtcSession* session = _connection ? _connection->session() : nullptr)
    session->sound().setVolume(volume);
}

rtc::VideoRenderer* ConnectionScreenController::renderer() {
  WebrtcSession* session = _connection ? _connection->session() : nullptr;
  return session ? &session->remoteRenderer() : nullptr;
}

Task<std::vector<DesktopSourceInfo>> ConnectionScreenController::requestRemoteSources() {
  QPointer<WebrtcSession> session = _connection->session();
  if (!session) co_return std::vector<DesktopSourceInfo>{};
  // The session is used only up to this call; nothing touches it after the suspension, when it may
  // be gone.
  auto asking = session->requestRemoteSources();
  co_return co_await std::move(asking);
}

void ConnectionScreenController::requestSwitchSource(const QString& sourceId) {
  if (WebrtcSession* session = _connection->session()) session->requestSwitchSource(sourceId);
}

std::optional<QString> ConnectionScreenController::currentSourceId() const {
  WebrtcSession* session = _connection->session();
  return session ? session->currentSourceId() : std::nullopt;
}

std::optional<QString> ConnectionScreenController::currentSourceName() const {
  WebrtcSession* session = _connection->session();
  return session ? session->currentSourceName() : std::nullopt;
}

Task<> ConnectionScreenController::syncClipboardFromLocal() {
  QPointer<WebrtcSession> session = _connection->session();
  if (!session) co_return;
  auto syncing = session->syncClipboardFromLocal();
  co_await std::move(syncing);
}

// path is taken by value so that the coroutine keeps its own copy while the transfer is suspended.
Task<> ConnectionScreenController::sendFile(QString path) {
  QPointer<WebrtcSession> session = _connection->session();
  // A missing session is an error here, so the caller can tell it from a finished transfer.
  if (!session) throw std::runtime_error("no_session");
  auto sending = session->fileTransfer().sendFile(path);
  co_await std::move(sending);
}

void ConnectionScreenController::cancelFileTransfer() {
  if (WebrtcSession* session = _connection->session()) session->fileTransfer().cancelTransfer();
}

}  // namespace halvoren
