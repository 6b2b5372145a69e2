#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>

#include <functional>

namespace halvoren {

// One IPv4 address of an interface that is up, as LAN discovery uses it: the interface for
// multicast membership and sending, the directed broadcast address of its subnet.
struct LanLink {
  QNetworkInterface interface;
  QHostAddress address;
  // Null when the link has no broadcast (loopback, point-to-point).
  QHostAddress broadcast;
  bool multicast = false;
};

// Where the LAN code learns the machine's links; tests hand in a fixed list so that no
// datagram leaves the links they own.
using LanLinkSource = std::function<QList<LanLink>()>;

// Every IPv4 address of every interface that is up and running, in the system's order.
QList<LanLink> lanLinks();

}  // namespace halvoren
