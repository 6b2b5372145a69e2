#pragma once

#include "connection_limiter.h"
#include "service_mailbox.h"

#include <QStringList>

#include <chrono>
#include <memory>

namespace halvoren::cloud {

class CloudService;
class WebAssets;

// What every connection needs to reach the service. `service` is only ever used inside work
// posted through the mailbox, on the service's thread.
struct NetContext {
  std::shared_ptr<ServiceMailbox> mailbox;
  CloudService* service = nullptr;
  // Reverse proxies whose X-Forwarded-For is believed (normalised addresses).
  QStringList trustedProxies;
  std::shared_ptr<ConnectionLimiter> limiter;
  std::chrono::milliseconds headerTimeout{10000};
  std::chrono::milliseconds handshakeTimeout{10000};
  // The browser viewer's files, answered on the network thread; none with --no-web.
  std::shared_ptr<const WebAssets> web;
};

}  // namespace halvoren::cloud
