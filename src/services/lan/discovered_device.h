#pragma once

#include <QString>

namespace halvoren {

// A host that answered a LAN discovery query.
struct DiscoveredDevice {
  QString code;
  QString name;
  // The IPv4 address the answer came from, dotted.
  QString address;

  bool operator==(const DiscoveredDevice&) const = default;
};

}  // namespace halvoren
