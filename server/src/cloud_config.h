#pragma once

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace halvoren::cloud {

// Everything the service is told at start: command-line flags first, then environment
// variables, then the defaults below.
struct CloudConfig {
  QHostAddress listenAddress{QHostAddress::LocalHost};
  quint16 listenPort = 48280;
  QString dataDir;
  // postgresql://… selects PostgreSQL; empty keeps the SQLite file in dataDir.
  QString databaseUrl;
  // redis://… lets several nodes share sessions, presence and lock-outs; empty: one node.
  QString redisUrl;
  // This node's name on the bus, before the suffix each start adds; empty: "node".
  QString nodeId;
  // How long a node's agents and sessions outlive its last renewal when it dies.
  int leaseSeconds = 10;
  // Reverse proxies in front of the service: their X-Forwarded-For names the client whose
  // attempts are counted. Empty: the connection's own address counts.
  QStringList trustedProxies;
  // Optional; without it the update endpoint answers "no update".
  QString releasesFile;

  QStringList stunUrls;
  QStringList turnUrls;
  // Shared with the TURN server (coturn `static-auth-secret`); empty = no TURN entries.
  QString turnSecret;
  int turnTtlSeconds = 3600;

  int tokenTtlDays = 30;
  int ringTimeoutSeconds = 30;
  int connectTimeoutSeconds = 60;
  int idleTimeoutSeconds = 60;

  // Serve the browser viewer at the site's root (off with --no-web).
  bool webViewer = true;

  // Network threads (each its own event loop); 0 means one per core.
  int threads = 0;

  // Open connections. Past the cap for one address (IPv6: its /64; a trusted proxy has none)
  // or for the whole service, the oldest idle connection of that address, or of the address
  // holding the most, is closed to make room. 0 overall: the descriptor limit less a reserve
  // for the store, the bus and the logs.
  int maxConnections = 0;
  int maxConnectionsPerAddress = 1024;
  // How long a request may take to deliver its headers (also the wait for the next request on
  // a kept-alive connection), and an upgraded connection to finish its WebSocket handshake.
  int headerTimeoutMs = 10000;
  int handshakeTimeoutMs = 10000;

  // argon2id cost: 2 passes over 19 MiB (the commonly recommended floor). Checks run on a
  // thread pool, so the cost bounds how many logins and session starts a second the
  // machine can take; tests lower it further.
  unsigned long long hashOps = 2;
  size_t hashMemKib = 19 * 1024;

  // Brute-force limits. Wrong passwords lock out only the caller that sent them: a device
  // for one address and for one account, an account for one address, and an address across
  // devices or accounts. What a device or an account sees from everyone together only slows
  // the answers down (up to passwordDelayMaxMs), so a stranger can never lock the owner out.
  // IPv6 callers count by their /64.
  int devicePasswordAttemptsPerCaller = 5;
  int devicePasswordAttemptsPerAddress = 20;
  int devicePasswordAttemptsBeforeDelay = 10;
  int loginAttemptsPerCaller = 5;
  int loginAttemptsPerAddress = 20;
  int loginAttemptsBeforeDelay = 10;
  int passwordDelayMaxMs = 3000;
  // Account registrations from one address before the back-off starts.
  int registrationsPerAddress = 10;
  // The first lock-out; it doubles with every attempt past the limit.
  int lockoutBaseMs = 1000;
};

struct ParsedCommandLine {
  CloudConfig config;
  bool showHelp = false;
  // Administrative one-shot actions; the process exits after doing them.
  QString disableUserEmail;
  QString enableUserEmail;
  QString error;  // non-empty: the arguments were wrong
};

ParsedCommandLine parseCommandLine(const QStringList& arguments,
                                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
QString helpText();

}  // namespace halvoren::cloud
