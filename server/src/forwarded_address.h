#pragma once

#include <QString>
#include <QStringList>

#include <string_view>

namespace halvoren::cloud {

// The address a request is counted against. Behind a reverse proxy every request comes from
// the proxy, so for a peer listed in `trustedProxies` the last X-Forwarded-For entry (the one
// that proxy added: the address it was reached from) is used instead. Earlier entries were
// written by the client and are never believed; an entry that is not an address is ignored.
QString forwardedAddress(const QString& peer, const QStringList& trustedProxies,
                         std::string_view forwardedFor);

// One spelling per address: IPv4 peers may show up as ::ffff:a.b.c.d on a dual-stack socket.
// Empty when `text` is not an address.
QString normalisedAddress(const QString& text);

// The name attempts and connections are counted under: the address itself for IPv4, its /64
// for IPv6 (one subscriber holds a whole /64 and may use any address in it).
QString countedAddress(const QString& address);

}  // namespace halvoren::cloud
