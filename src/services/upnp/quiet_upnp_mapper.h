#pragma once

#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "services/upnp/upnp_gateway.h"

#include <QHostAddress>
#include <QNetworkAccessManager>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvoren {

struct UpnpNetwork {
  // Where the SSDP search goes; tests point it at a fake gateway on loopback.
  QHostAddress ssdpAddress = UpnpGateway::ssdpGroup();
  quint16 ssdpPort = UpnpGateway::kSsdpPort;
  std::function<std::optional<QHostAddress>()> localAddress = &UpnpGateway::localAddress;
  // The default gateway, the one host whose description and control URL are followed.
  std::function<std::optional<QHostAddress>()> gateway = &UpnpGateway::defaultGateway;
};

// Asks the Internet gateway, over UPnP, to forward one UDP port to this machine, and renews
// the request every 480 seconds. Nothing depends on the outcome, so every failure (no
// gateway, no UPnP, a refused mapping, no usable address) is swallowed. Only answers that
// point at the default gateway's own address are followed.
class QuietUpnpMapper {
 public:
  using Network = UpnpNetwork;

  static constexpr Ms kRenewInterval{480'000};
  static constexpr Ms kSsdpWait{3000};
  static constexpr Ms kHttpLimit{4000};
  static constexpr Ms kConnectTimeout{3000};
  static constexpr Ms kIdleTimeout{5000};

  explicit QuietUpnpMapper(Clock& clock = systemClock(), Network network = {});
  ~QuietUpnpMapper();
  QuietUpnpMapper(const QuietUpnpMapper&) = delete;
  QuietUpnpMapper& operator=(const QuietUpnpMapper&) = delete;

  // Maps once, then keeps renewing. Never fails.
  Task<> startUdpHint();
  // Ends the renewals and any attempt under way, and drops the HTTP client.
  Task<> stop();

  std::optional<quint16> mappedPort() const { return _port; }

 private:
  Task<> _startUdpHint(Completer<> done);
  void _releaseWaiters();
  Task<> _mapOnce();
  Task<std::optional<UpnpControlPoint>> _findControlPoint();
  Task<std::optional<UpnpControlPoint>> _readDescription(QString location, QHostAddress gateway);
  Task<> _sendSoap(UpnpControlPoint point, QByteArray body, QHostAddress gateway);
  QNetworkAccessManager& _http();

  Clock& _clock;
  Network _network;
  Timer _renewTimer;
  std::unique_ptr<QNetworkAccessManager> _client;
  std::optional<quint16> _port;
  std::optional<QHostAddress> _address;
  // Callers of startUdpHint still waiting; released by stop and by the mapper's end.
  std::vector<Completer<>> _waiters;
  TaskScope _tasks;  // last: its frames use the members above
};

}  // namespace halvoren
