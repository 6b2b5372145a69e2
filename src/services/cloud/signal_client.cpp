#include "services/cloud/signal_client.h"

#include "core/async/async_errors.h"
#include "core/async/loop_post.h"
#include "core/async/signal_awaiter.h"
#include "core/protocol/message_types.h"
#include "services/cloud/cloud_error.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>

namespace halvoren {

namespace {

// How long disconnect() waits for the peer to confirm a close before cutting the socket.
constexpr Ms kCloseLimit{2000};

QString encodeComponent(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

SignalClient::SignalClient(AppConfig config, CloudPrefs& prefs, Clock& clock, quint16 lanPort)
    : _config(std::move(config)),
      _prefs(prefs),
      _clock(clock),
      _lanPort(lanPort),
      _ctx(std::make_unique<QObject>()) {}

SignalClient::~SignalClient() {
  _closed = true;
  ++_generation;
  _stopTimers();
  _cancelSubscription();
  _ctx.reset();
  _channel.reset();
}

QString SignalClient::cloudUrl(const QString& wsBase, const QString& token, const QString& role,
                               const std::optional<QString>& deviceId) {
  QString base = wsBase;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  QString url =
      base + QStringLiteral("/ws?token=") + encodeComponent(token) + QStringLiteral("&role=") + role;
  if (role == QLatin1String("agent") && deviceId)
    url += QStringLiteral("&deviceId=") + encodeComponent(*deviceId);
  return url;
}

Task<> SignalClient::connect(QString role, std::optional<QString> deviceId) {
  return _tasks.guard(_connect(std::move(role), std::move(deviceId)));
}

Task<> SignalClient::connectLan(QString address) {
  return _tasks.guard(_connectLan(std::move(address)));
}

Task<> SignalClient::disconnect() {
  return _tasks.guard(_disconnect());
}

Task<> SignalClient::_connect(QString role, std::optional<QString> deviceId) {
  co_await _disconnect();
  _closed = false;
  const quint64 g = ++_generation;

  const std::optional<QString> token = _prefs.getToken();
  if (!token || token->isEmpty()) throw CloudError(QStringLiteral("not_logged_in"));
  // A disconnect or another connect while the token was read takes precedence.
  if (g != _generation) co_return;

  const QUrl url(cloudUrl(_config.wsBase(), *token, role, deviceId), QUrl::StrictMode);
  _channel.reset(new QWebSocket);
  _lastSeenMs = _clock.monotonicMs();
  _subscribe(g);
  // Qt fails some URLs inside open(); such a drop is reported after connect() has returned.
  _opening = true;
  _channel->open(QNetworkRequest(url));
  _opening = false;

  _pingTimer = _clock.every(kPingInterval, [this, g] {
    if (g == _generation && _channel) send(signal_type::ping);
  });
  _watchdogTimer = _clock.every(kWatchdogInterval, [this, g] {
    if (g != _generation || _closed || !_lastSeenMs) return;
    if (_clock.monotonicMs() - *_lastSeenMs > kSilenceLimitMs) {
      qDebug() << "[signal] no frame for" << (_clock.monotonicMs() - *_lastSeenMs)
               << "ms; dropping the connection";
      _forceDrop(g);
    }
  });
}

Task<> SignalClient::_connectLan(QString address) {
  co_await _disconnect();
  _closed = false;
  const quint64 g = ++_generation;

  // Built piecewise so the address can only ever be a host, never a path or credentials.
  QUrl url;
  url.setScheme(QStringLiteral("ws"));
  url.setHost(address.trimmed(), QUrl::StrictMode);
  url.setPort(_lanPort);
  if (!url.isValid() || url.host().isEmpty()) {
    qDebug().noquote() << "[signal] not a LAN address:" << address;
    throw CloudError(QStringLiteral("lan_connect_failed"));
  }

  const QNetworkRequest request(url);
  WebSocketPtr socket;
  try {
    // openWebSocket aborts the socket itself when the limit passes.
    socket = co_await openWebSocket(request, kLanHandshakeLimit, _clock);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[signal] LAN connect to" << address << "failed:" << e.what();
  }
  if (!socket) throw CloudError(QStringLiteral("lan_connect_failed"));
  if (g != _generation) {
    // Overtaken by a disconnect or another connect: this handshake's socket is dropped here,
    // and the caller must not take the client for connected.
    qDebug().noquote() << "[signal] LAN connect to" << address << "overtaken";
    throw CloudError(QStringLiteral("lan_connect_failed"));
  }

  _channel = std::move(socket);
  _lastSeenMs = _clock.monotonicMs();
  _subscribe(g);
}

Task<> SignalClient::_disconnect() {
  _closed = true;
  ++_generation;
  _stopTimers();
  _cancelSubscription();
  WebSocketPtr channel = std::move(_channel);
  if (!channel) co_return;
  if (channel->state() == QAbstractSocket::ConnectedState) {
    channel->close();
    if (channel->state() != QAbstractSocket::UnconnectedState) {
      try {
        co_await nextSignal(channel.get(), &QWebSocket::disconnected, kCloseLimit, _clock);
      } catch (const std::exception&) {
        // A peer that does not confirm the close is cut off by the deleter.
      }
    }
  }
}

void SignalClient::send(const QString& type, const QJsonObject& payload) {
  QJsonObject message = payload;
  message.insert(QStringLiteral("type"), type);
  sendMessage(message);
}

void SignalClient::send(const QVariantMap& message) {
  sendMessage(QJsonObject::fromVariantMap(message));
}

void SignalClient::sendMessage(const QJsonObject& message) {
  if (!_channel) return;
  const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
  // connect() returns while the socket is still opening, and the socket drops whatever is
  // written before its handshake; such frames wait here and go out in order once it is open.
  if (_channel->state() != QAbstractSocket::ConnectedState) {
    if (_framesBeforeOpen.size() < kMaxFramesBeforeOpen)
      _framesBeforeOpen.push_back(text);
    else
      qDebug() << "[signal] socket still opening; frame dropped";
    return;
  }
  // A failed write is not reported: the watchdog notices a dead cloud connection.
  _channel->sendTextMessage(text);
}

void SignalClient::_flushFramesBeforeOpen(quint64 g) {
  if (g != _generation || !_channel) return;
  std::vector<QString> frames = std::exchange(_framesBeforeOpen, {});
  for (const QString& text : frames) _channel->sendTextMessage(text);
}

void SignalClient::addHandler(const SignalHandler& handler) {
  if (!handler) return;
  removeHandler(handler);
  _handlers.push_back(handler);
}

void SignalClient::removeHandler(const SignalHandler& handler) {
  std::erase(_handlers, handler);
}

void SignalClient::_subscribe(quint64 g) {
  QWebSocket* s = _channel.get();
  _subscription.push_back(
      QObject::connect(s, &QWebSocket::connected, _ctx.get(), [this, g] { _flushFramesBeforeOpen(g); }));
  _subscription.push_back(QObject::connect(s, &QWebSocket::textMessageReceived, _ctx.get(),
                                           [this, g](const QString& text) { _onFrame(g, text); }));
  _subscription.push_back(
      QObject::connect(s, &QWebSocket::disconnected, _ctx.get(), [this, g] { _handleDrop(g); }));
  _subscription.push_back(QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                                           _ctx.get(),
                                           [this, g](QAbstractSocket::SocketError) { _handleDrop(g); }));
}

void SignalClient::_cancelSubscription() {
  for (const auto& c : _subscription) QObject::disconnect(c);
  _subscription.clear();
  // Frames written for a connection that never opened are not carried over to the next one.
  _framesBeforeOpen.clear();
}

void SignalClient::_onFrame(quint64 g, const QString& text) {
  if (g != _generation) return;
  _lastSeenMs = _clock.monotonicMs();
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return;
  const QJsonObject message = doc.object();
  // A copy, so handlers may add or remove handlers while this frame is delivered.
  const std::vector<SignalHandler> handlers = _handlers;
  for (const SignalHandler& handler : handlers) {
    try {
      (*handler)(message);
    } catch (const std::exception& e) {
      qDebug().noquote() << "[signal] handler failed; frame not delivered further:" << e.what();
      return;
    } catch (...) {
      qDebug() << "[signal] handler failed; frame not delivered further";
      return;
    }
  }
}

void SignalClient::_forceDrop(quint64 g) {
  if (g != _generation || _closed) return;
  _cancelSubscription();
  if (_channel) _channel->close();
  _handleDrop(g);
}

void SignalClient::_handleDrop(quint64 g) {
  if (g != _generation || !_channel) return;
  if (_opening) {
    postTo(_ctx.get(), [this, g] { _handleDrop(g); });
    return;
  }
  _stopTimers();
  _cancelSubscription();
  // Deleted later and not aborted here: this may run inside one of the socket's own signals.
  _channel.release()->deleteLater();
  if (!_closed && _onDropped) _onDropped();
}

void SignalClient::_stopTimers() {
  _pingTimer.cancel();
  _watchdogTimer.cancel();
}

}  // namespace halvoren
