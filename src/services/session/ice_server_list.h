#pragma once

#include <QStringList>
#include <QVariantList>

namespace halvoren {

class LocalPrefs;

// Public STUN servers tried before any the cloud supplies: three of one provider on 19302, one
// of another on 3478.
QStringList defaultStunUrls();

// The public STUN servers one session adds, by the rule every session follows (the host, the
// window's viewer, the command-line viewer): `builtIn` (what this run was set up with; empty
// for a run told to use none) while the stored setting allows public servers, none once the
// user has turned them off. Asked anew for each session, so a changed setting holds from the
// next one.
QStringList builtInStunUrlsFor(LocalPrefs& prefs, const QStringList& builtIn = defaultStunUrls());

// Reshapes a list of ICE server maps ("urls" text or list, optional "username"/"credential")
// into at most two: all STUN URLs first, then one map with every TURN URL (UDP before TCP,
// UDP made explicit) and the first credentials seen on a TURN-bearing map. A null or empty
// username or credential counts as none, so it does not hide a later entry's real one.
QVariantList preferP2pIceServers(const QVariantList& servers,
                                 const QStringList& builtInStun = defaultStunUrls());

}  // namespace halvoren
