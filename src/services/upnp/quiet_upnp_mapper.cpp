#include "services/upnp/quiet_upnp_mapper.h"

#include "core/async/completer.h"
#include "core/async/http_request.h"
#include "core/async/with_timeout.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUdpSocket>

namespace halvoren {

namespace {

// Only plain web addresses are followed: the location and the control URL come from whoever
// answered the search, and must not send us to files or other schemes.
bool isWebUrl(const QUrl& url) {
  return url.isValid() && !url.host().isEmpty() &&
         (url.scheme() == QLatin1StringView("http") || url.scheme() == QLatin1StringView("https"));
}

}  // namespace

QuietUpnpMapper::QuietUpnpMapper(Clock& clock, Network network)
    : _clock(clock), _network(std::move(network)) {}

// The timer goes first so that no renewal is spawned after the cancel, and the client goes last
// because the cancelled requests were using it.
QuietUpnpMapper::~QuietUpnpMapper() {
  _renewTimer.cancel();
  _tasks.cancelAll();
  _releaseWaiters();
  _client.reset();
}

QNetworkAccessManager& QuietUpnpMapper::_http() {
  // Made on first use, and made again if the mapper is started after stop() has dropped it.
  if (!_client) _client = std::make_unique<QNetworkAccessManager>();
  return *_client;
}

void QuietUpnpMapper::_releaseWaiters() {
  for (Completer<>& waiter : _waiters) waiter.complete();
  _waiters.clear();
}

// The work runs in the mapper's own scope, so stopping or destroying the mapper cancels it;
// the caller's wait is then released rather than left hanging.
Task<> QuietUpnpMapper::startUdpHint() {
  Completer<> done;
  // Callers that have finished are removed here, on the next start, so repeated starts do not make
  // the list grow.
  std::erase_if(_waiters, [](const Completer<>& c) { return c.isCompleted(); });
  _waiters.push_back(done);
  spawn(_tasks, _startUdpHint(done), "[upnp] start");
  co_await done.wait();
}

Task<> QuietUpnpMapper::_startUdpHint(Completer<> done) {
  try {
    {
      // Binding to port 0 lets the system choose a free port. The socket closes with this block;
      // only the number is kept.
      QUdpSocket probe;
      if (!probe.bind(QHostAddress::AnyIPv4, 0)) throw std::runtime_error("no UDP port");
      _port = probe.localPort();
    }
    // A Network may be built without a localAddress function; that counts as having no address.
    _address = _network.localAddress ? _network.localAddress() : std::nullopt;
    if (!_address) {
      qDebug() << "[upnp] no usable IPv4 address; no mapping";
      done.complete();
      co_return;
    }
    co_await _mapOnce();
    // Reached even when no gateway was found, since _mapOnce swallows its failures, so a gateway
    // that appears later is tried at the next renewal. The requested lease is 3600 seconds, so
    // seven renewals (480 to 3360) fall inside it and a missed one does not end the mapping.
    _renewTimer = _clock.every(kRenewInterval, [this] { spawn(_tasks, _mapOnce(), "[upnp] renew"); });
  } catch (const std::exception& e) {
    qDebug().noquote() << "[upnp] start failed quietly:" << e.what();
  }
  done.complete();
}

Task<> QuietUpnpMapper::_mapOnce() {
  if (!_port || !_address) co_return;
  try {
    const std::optional<QHostAddress> gateway = _network.gateway ? _network.gateway() : std::nullopt;
    if (!gateway) {
      qDebug() << "[upnp] no default gateway; no mapping";
      co_return;
    }
    const std::optional<UpnpControlPoint> point = co_await _findControlPoint();
    if (!point) co_return;
    const QByteArray body = UpnpGateway::addPortMappingBody(point->serviceType, *_port, _address->toString());
    co_await _sendSoap(*point, body, *gateway);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[upnp] mapping attempt failed quietly:" << e.what();
  }
}

Task<std::optional<UpnpControlPoint>> QuietUpnpMapper::_findControlPoint() {
  const std::optional<QHostAddress> gateway = _network.gateway ? _network.gateway() : std::nullopt;
  if (!gateway) co_return std::nullopt;
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(QHostAddress::AnyIPv4, 0)) co_return std::nullopt;
  Completer<QString> location;
  auto ctx = std::make_unique<QObject>();
  QUdpSocket* s = socket.get();
  QObject::connect(s, &QUdpSocket::readyRead, ctx.get(), [s, location, gateway = *gateway]() mutable {
    while (s->hasPendingDatagrams()) {
      const QNetworkDatagram datagram = s->receiveDatagram();
      // The first answer whose location is the gateway decides; later ones are read and
      // dropped, and so is any answer that would send us to another host, so a neighbour
      // answering first cannot hide the gateway's own answer.
      if (!datagram.isValid() || location.isCompleted()) continue;
      const std::optional<QString> value = UpnpGateway::parseLocation(datagram.data());
      if (!value) continue;
      if (!UpnpGateway::isAtGateway(QUrl(*value), gateway)) {
        qDebug() << "[upnp] an answer pointing away from the gateway was ignored";
        continue;
      }
      location.complete(*value);
    }
  });

  const QByteArray search = UpnpGateway::ssdpSearch();
  bool sent = false;
  for (int i = 0; i < 2; ++i)
    sent |= s->writeDatagram(search, _network.ssdpAddress, _network.ssdpPort) == search.size();
  if (!sent) co_return std::nullopt;

  QString found;
  try {
    found = co_await location.wait(kSsdpWait, _clock);
  } catch (const TimeoutError&) {
    qDebug() << "[upnp] no gateway answered";
    co_return std::nullopt;
  }
  ctx.reset();
  socket.reset();
  if (found.isEmpty()) co_return std::nullopt;
  co_return co_await _readDescription(found, *gateway);
}

Task<std::optional<UpnpControlPoint>> QuietUpnpMapper::_readDescription(QString location,
                                                                        QHostAddress gateway) {
  const QUrl url(location, QUrl::StrictMode);
  if (!isWebUrl(url) || !UpnpGateway::isAtGateway(url, gateway)) co_return std::nullopt;
  HttpOptions options;
  options.connectTimeout = kHttpLimit;
  options.receiveTimeout = kIdleTimeout;
  Task<HttpResult> fetch =
      httpRequest(_http(), QNetworkRequest(url), QByteArrayLiteral("GET"), {}, options, _clock);
  const HttpResult result = co_await withTimeout(std::move(fetch), kHttpLimit, _clock);
  if (!result.ok() || !result.response || result.response->status != 200) co_return std::nullopt;

  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString description = utf8(result.response->body);
  if (utf8.hasError()) co_return std::nullopt;
  co_return UpnpGateway::findControlPoint(description, url);
}

Task<> QuietUpnpMapper::_sendSoap(UpnpControlPoint point, QByteArray body, QHostAddress gateway) {
  const QUrl url(point.url, QUrl::StrictMode);
  // The description may name any control URL; only the gateway's own is posted to.
  if (!isWebUrl(url) || !UpnpGateway::isAtGateway(url, gateway)) {
    qDebug() << "[upnp] a control URL away from the gateway was ignored";
    co_return;
  }
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml"));
  request.setRawHeader(QByteArrayLiteral("SOAPAction"),
                       '"' + (point.serviceType + QStringLiteral("#AddPortMapping")).toUtf8() + '"');
  HttpOptions options;
  options.connectTimeout = kHttpLimit;
  options.receiveTimeout = kIdleTimeout;
  Task<HttpResult> post = httpRequest(_http(), request, QByteArrayLiteral("POST"), body, options, _clock);
  // The gateway's answer is not examined: a refusal is as quiet as a success.
  (void)co_await withTimeout(std::move(post), kHttpLimit, _clock);
}

// Keeps _port, so mappedPort() still answers afterwards. The gateway is not asked to delete the
// mapping; it is left to run out with its lease.
Task<> QuietUpnpMapper::stop() {
  _renewTimer.cancel();
  _tasks.cancelAll();
  _releaseWaiters();
  _client.reset();
  co_return;
}

}  // namespace halvoren
