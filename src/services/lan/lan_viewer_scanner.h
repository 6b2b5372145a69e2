#pragma once

#include "core/async/clock.h"
#include "core/async/task.h"
#include "services/lan/discovered_device.h"
#include "services/lan/lan_link.h"

#include <QList>

namespace halvoren {

// Finds hosts on the local network: asks on the multicast group and on every link's broadcast
// address, listens for three seconds, and lists each host once, in the order first heard.
class LanViewerScanner {
 public:
  static constexpr Ms kListenTime{3000};

  explicit LanViewerScanner(Clock& clock = systemClock(), quint16 discoveryPort = 48201,
                            LanLinkSource links = lanLinks);

  // Never fails: a socket that cannot be opened, or no query leaving at all, ends the scan
  // early with what was heard.
  Task<QList<DiscoveredDevice>> scan();

 private:
  Clock& _clock;
  quint16 _port;
  LanLinkSource _links;
};

}  // namespace halvoren
