#include "app/viewer_hold.h"

#include "core/protocol/message_types.h"
#include "rtc/video_renderer.h"
#include "services/session/session_status.h"
#include "services/session/webrtc_session.h"
#include "services/viewer/viewer_connection.h"

#include <QDateTime>
#include <QJsonObject>

#include <cmath>
#include <stdexcept>

namespace halvoren {

ViewerHold::ViewerHold(ViewerConnection& connection, QString sendPath, QTextStream& out)
    : _connection(connection), _sendPath(std::move(sendPath)), _out(out) {
  connect(&connection, &ViewerConnection::sessionChanged, this, &ViewerHold::onSession);
  connect(&connection, &ViewerConnection::changed, this, &ViewerHold::onChanged);
  connect(&_tick, &QTimer::timeout, this, &ViewerHold::tick);
  // Runs from construction on, so state lines also appear while no session exists.
  _tick.start(kTick_ms);
  _retry.setSingleShot(true);
  connect(&_retry, &QTimer::timeout, this, [this] {
    // Cleared before retryConnect(), so a failure signalled during that call can arm the next
    // retry.
    _retryPending = false;
    ++_retries;
    _out << "[hold] retry" << Qt::endl;
    _connection.retryConnect();
  });
}

ViewerHold::~ViewerHold() = default;

void ViewerHold::onSession(WebrtcSession* session) {
  _session = session;
  // A new session starts from "new"; keeping the old "connected" would let tick() send input
  // before this session's path is up.
  _ice = QStringLiteral("new");
  if (!session) return;
  connect(session, &WebrtcSession::statusEvents, this, [this](const SessionStatus& status) {
    if (status.code == status_code::ice) _ice = status.detail;
  });
  QPointer<WebrtcSession> guard = session;
  connect(&session->remoteRenderer(), &rtc::VideoRenderer::frameReady, this, [this, guard] {
    if (!guard) return;
    if (const auto frame = guard->remoteRenderer().takeFrame(); frame && frame->isValid()) ++_frames;
  });
}

void ViewerHold::onChanged() {
  // A failed connection is asked again, as a user at the retry button would; the rules for
  // when the viewer reconnects on its own stay the connection's. A failure no attempt gets past
  // ends the run instead (the command's own handler).
  const ViewerConnectionView& view = _connection.view();
  if (view.failed && !_retryPending && !ViewerConnection::isFinalFailure(view.failure)) {
    _retryPending = true;
    _retry.start(kRetryDelay_ms);
  }
}

bool ViewerHold::connected() const {
  return _session && (_ice == QLatin1String("connected") || _ice == QLatin1String("completed"));
}

void ViewerHold::tick() {
  ++_ticks;
  if (connected()) {
    // A slow circle for the pointer and one key press, so both input paths carry something.
    const double angle = double(_ticks % 60) / 60.0 * 2 * M_PI;
    // One turn takes 60 ticks, and both coordinates stay between 0.2 and 0.8. Tick 15 gives a
    // quarter turn, so x = 0.5 and y = 0.8; tick 60 gives angle 0, so x = 0.8 and y = 0.5.
    _session->sendInput(QJsonObject{{QStringLiteral("type"), control_type::mouseMove},
                                    {QStringLiteral("x"), 0.5 + 0.3 * std::cos(angle)},
                                    {QStringLiteral("y"), 0.5 + 0.3 * std::sin(angle)}});
    // The release follows the press at once, so the key is not left held down on the host.
    for (const bool down : {true, false}) {
      _session->sendInput(QJsonObject{{QStringLiteral("type"), control_type::key},
                                      {QStringLiteral("keyCode"), 0x41},
                                      {QStringLiteral("down"), down}});
    }
    // One pointer move plus a key press and a release.
    _inputs += 3;
    // A file is due only on a multiple of 60 ticks. A session that connects at tick 61 sends its
    // first file at tick 120, and a transfer still running then skips that turn until 180.
    if (!_sendPath.isEmpty() && !_sending && _ticks % kSendEveryTicks == 0) {
      _sending = true;
      spawn(_tasks, sendOnce(_session, _sendPath), "[hold] send");
    }
  }
  if (_ticks % kReportEveryTicks == 0) report();
}

// The parameters are taken by value and live in the coroutine frame, so a session replaced during
// the transfer does not change which one is used.
Task<> ViewerHold::sendOnce(QPointer<WebrtcSession> session, QString path) {
  try {
    if (!session) throw std::runtime_error("no_session");
    Task<> transfer = session->fileTransfer().sendFile(path, true);
    co_await std::move(transfer);
    ++_filesOk;
    _out << "[hold] file_confirmed " << _filesOk << Qt::endl;
  } catch (const std::exception& error) {
    ++_filesFailed;
    _out << "[hold] file_failed " << error.what() << Qt::endl;
  }
  // Reached after success and after a caught failure alike; otherwise one failed file would block
  // all later ones.
  _sending = false;
}

void ViewerHold::report() {
  _out << "[hold] " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate) << " ice=" << _ice
       << " frames=" << _frames << " inputs=" << _inputs << " files_ok=" << _filesOk
       << " files_failed=" << _filesFailed << " retries=" << _retries << Qt::endl;
}

}  // namespace halvoren
