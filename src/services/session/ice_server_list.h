#pragma once

#include <QStringList>
#include <QVariantList>

namespace halvoren {

// Public STUN servers tried before any the cloud supplies: three of one provider on 19302, one
// of another on 3478.
QStringList defaultStunUrls();

// Reshapes a list of ICE server maps ("urls" text or list, optional "username"/"credential")
// into at most two: all STUN URLs first, then one map with every TURN URL (UDP before TCP,
// UDP made explicit) and the first credentials seen on a TURN-bearing map. A null or empty
// username or credential counts as none, so it does not hide a later entry's real one.
QVariantList preferP2pIceServers(const QVariantList& servers,
                                 const QStringList& builtInStun = defaultStunUrls());

}  // namespace halvoren
