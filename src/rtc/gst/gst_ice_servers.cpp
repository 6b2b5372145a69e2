/*
 * Translates browser-style ICE URLs into the URI strings webrtcbin accepts. Each URL is split by
 * parseIceUrl, given a default port where it has none and, for TURN, joined with escaped
 * credentials. URLs that do not parse are skipped without an error, so the result may be empty.
 */
#include "rtc/gst/gst_ice_servers.h"

#include <QUrl>

namespace halvoren::rtc {

namespace {
// "stun:host:port", "turn:host:port?transport=tcp", "turns:host", "stun:[::1]:3478".
struct ParsedIceUrl {
  // Lower-cased and without the colon, so later comparisons can be exact.
  QString scheme;
  QString hostPort;
  // The text after '?', or empty when there is none.
  QString query;
};

std::optional<ParsedIceUrl> parseIceUrl(const QString& url) {
  const int colon = url.indexOf(QLatin1Char(':'));
  // Turns away text with no colon and text that starts with one, which has no scheme.
  if (colon <= 0) return std::nullopt;
  ParsedIceUrl p;
  p.scheme = url.left(colon).toLower();
  QString rest = url.mid(colon + 1);
  if (rest.startsWith(QLatin1String("//"))) rest = rest.mid(2);
  const int q = rest.indexOf(QLatin1Char('?'));
  if (q >= 0) {
    p.query = rest.mid(q + 1);
    rest = rest.left(q);
  }
  p.hostPort = rest.trimmed();
  // An '@' or '/' here would change how the URI built from this text splits into user, host and
  // path.
  if (p.hostPort.isEmpty() || p.hostPort.contains(QLatin1Char('@')) || p.hostPort.contains(QLatin1Char('/')))
    return std::nullopt;
  return p;
}

QString withDefaultPort(const QString& hostPort, int port) {
  // An IPv6 literal is bracketed; a port follows the closing bracket.
  if (hostPort.startsWith(QLatin1Char('['))) {
    // "[::1]" becomes "[::1]:3478"; its inner colons must not be taken for a port separator, hence
    // the search for "]:".
    return hostPort.contains(QLatin1String("]:")) ? hostPort
                                                  : hostPort + QLatin1Char(':') + QString::number(port);
  }
  return hostPort.contains(QLatin1Char(':')) ? hostPort : hostPort + QLatin1Char(':') + QString::number(port);
}

// A ':' or '@' inside a user name or password would otherwise end that field early: "p@1" becomes
// "p%401".
QString escaped(const QString& s) {
  return QString::fromLatin1(QUrl::toPercentEncoding(s));
}
}  // namespace

GstIceServers toGstIceServers(const QList<RtcIceServer>& servers, const QStringList& builtInStun) {
  GstIceServers out;
  QString firstBuiltIn;
  for (const RtcIceServer& server : servers) {
    for (const QString& raw : server.urls) {
      const QString url = raw.trimmed();
      const auto p = parseIceUrl(url);
      if (!p) continue;
      if (p->scheme == QLatin1String("stun") || p->scheme == QLatin1String("stuns")) {
        // webrtcbin has no STUN over TLS.
        if (p->scheme != QLatin1String("stun")) continue;
        const QString gst = QStringLiteral("stun://") + withDefaultPort(p->hostPort, 3478);
        // The server's own STUN sits close to its TURN and is the one worth the single slot;
        // the public ones only stand in when it handed out none.
        if (builtInStun.contains(url)) {
          // Held back until all servers are read, because a later entry may still bring a STUN
          // server that is not built in.
          if (firstBuiltIn.isEmpty()) firstBuiltIn = gst;
        } else if (out.stunServer.isEmpty()) {
          out.stunServer = gst;
        }
      } else if (p->scheme == QLatin1String("turn") || p->scheme == QLatin1String("turns")) {
        if (server.username.isEmpty() || server.credential.isEmpty()) continue;
        QString transport;
        for (const QString& part : p->query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
          // 10 is the length of "transport=". If the key is repeated, the last value wins.
          if (part.startsWith(QLatin1String("transport="), Qt::CaseInsensitive))
            transport = part.mid(10).toLower();
        }
        const bool tls = p->scheme == QLatin1String("turns");
        QString gst = p->scheme + QStringLiteral("://") + escaped(server.username) + QLatin1Char(':') +
                      escaped(server.credential) + QLatin1Char('@') +
                      withDefaultPort(p->hostPort, tls ? 5349 : 3478);
        // Another transport value is left out, but the server itself is kept.
        if (transport == QLatin1String("tcp") || transport == QLatin1String("udp"))
          gst += QStringLiteral("?transport=") + transport;
        if (!out.turnServers.contains(gst)) out.turnServers << gst;
      }
    }
  }
  if (out.stunServer.isEmpty()) out.stunServer = firstBuiltIn;
  return out;
}

}  // namespace halvoren::rtc
