/*
 * Turns environment variables and command-line arguments into a ParsedCommandLine, driven by one
 * table of options. Each table row carries its flag, its variable, its help text and a function
 * that checks a value and stores it. parseCommandLine applies the environment and then the
 * arguments through those same functions, so both sources obey the same rules, and helpText prints
 * the same rows. Parsing stops at the first bad value and reports it in `error`, leaving the
 * configuration partly filled, so callers need to look at `error` before using the rest.
 */
#include "cloud_config.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <map>

namespace halvoren::cloud {

namespace {

// Accepts "8080", "host:8080", ":8080" and "[::1]:8080". The config is written only after both
// parts have been checked, so a refused text leaves it as it was.
bool parseListen(const QString& text, CloudConfig& config) {
  QString host;
  QString port = text;
  if (text.startsWith('[')) {
    const int close = text.indexOf(']');
    // A colon must follow the bracket directly, so "[::1]" without a port is refused; mid gives an
    // empty string when nothing follows.
    if (close < 0 || text.mid(close + 1, 1) != ":") return false;
    host = text.mid(1, close - 1);
    port = text.mid(close + 2);
  } else if (text.contains(':')) {
    // Split at the last colon, so an IPv6 address without brackets still gives up its final group
    // as the port: "::1:80" becomes host "::1" and port 80.
    const int colon = text.lastIndexOf(':');
    host = text.left(colon);
    port = text.mid(colon + 1);
  }
  bool ok = false;
  const uint value = port.toUInt(&ok);
  // Port 0 passes on purpose, as it asks for a free port. The upper bound keeps the cast to
  // quint16 below from wrapping.
  if (!ok || value > 65535) return false;
  if (!host.isEmpty()) {
    QHostAddress address;
    // setAddress reads numeric addresses and looks up no names, so "localhost" is handled by
    // itself and stands for the IPv4 loopback. Other host names are refused.
    if (host == "localhost") {
      address = QHostAddress::LocalHost;
    } else if (!address.setAddress(host)) {
      return false;
    }
    config.listenAddress = address;
  }
  // With an empty host, as in "8080" or ":8080", the listen address keeps the value it already had
  // and only the port changes.
  config.listenPort = static_cast<quint16>(value);
  return true;
}

// Trims each part and drops those left empty: "a, ,b" gives "a" and "b". SkipEmptyParts alone
// would keep the part that holds just a space.
QStringList splitList(const QString& text) {
  QStringList out;
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    const QString t = part.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

// Zero, negative numbers, non-numbers and values beyond int are refused, and `target` then keeps
// its old value.
bool parsePositive(const QString& text, int& target) {
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok || v <= 0) return false;
  target = v;
  return true;
}

// Seconds, fractions allowed, into whole milliseconds (at least one, at most a day).
bool parseSecondsMs(const QString& text, int& targetMs) {
  bool ok = false;
  const double seconds = text.toDouble(&ok);
  // Written as !(seconds > 0) so that NaN is refused as well. The limit of a day gives at most
  // 86,400,000 ms, which fits an int.
  if (!ok || !(seconds > 0) || seconds > 86400) return false;
  // The fraction of a millisecond is cut off: 1.5 becomes 1500, while 0.0004 would become 0 and is
  // raised to 1.
  targetMs = std::max(1, static_cast<int>(seconds * 1000));
  return true;
}

// An empty XDG_DATA_HOME counts as unset. The result then lies under HOME, or under Qt's idea of
// the home directory when HOME is missing.
QString defaultDataDir(const QProcessEnvironment& env) {
  QString base = env.value("XDG_DATA_HOME");
  if (base.isEmpty()) base = env.value("HOME", QDir::homePath()) + "/.local/share";
  return base + "/halvoren-cloud";
}

// One row of the table. The strings are plain pointers to literals, which live as long as the
// program.
struct Option {
  const char* flag;
  const char* env;  // nullptr: flag only
  const char* argName;
  const char* help;
  // Returns false to refuse a value. It may have stored the value by then, which is harmless to
  // the rules here because parsing ends with an error at once.
  std::function<bool(const QString&, ParsedCommandLine&)> apply;
};

const std::vector<Option>& options() {
  // Built once, on first use, and never changed afterwards, so pointers to its rows stay valid.
  // The order matters for the environment, which is applied row by row.
  static const std::vector<Option> list = {
      {"--listen", "HALVOREN_CLOUD_LISTEN", "HOST:PORT",
       "address and port for REST and /ws (default 127.0.0.1:48280; port 0 picks a free one)",
       [](const QString& v, ParsedCommandLine& p) { return parseListen(v, p.config); }},
      {"--data-dir", "HALVOREN_CLOUD_DATA_DIR", "DIR",
       "directory of the SQLite database (default $XDG_DATA_HOME/halvoren-cloud)",
       [](const QString& v, ParsedCommandLine& p) {
         p.config.dataDir = v;
         return !v.isEmpty();
       }},
      {"--database", "HALVOREN_CLOUD_DATABASE", "URL",
       "postgresql://user@host:port/db shared by every node (default: SQLite in --data-dir; keep a "
       "password in PGPASSWORD or ~/.pgpass rather than on the command line)",
       [](const QString& v, ParsedCommandLine& p) {
         p.config.databaseUrl = v;
         // Checks the scheme alone; whether the rest of the URL is usable is not decided here.
         return v.startsWith("postgresql://") || v.startsWith("postgres://");
       }},
      {"--redis", "HALVOREN_CLOUD_REDIS", "URL",
       "redis://host:port/0 to run as one of several nodes (default: a single node)",
       [](const QString& v, ParsedCommandLine& p) {
         p.config.redisUrl = v;
         return v.startsWith("redis://");
       }},
      {"--node-id", "HALVOREN_CLOUD_NODE_ID", "NAME",
       "this node's name among the others, logged with a fresh suffix at each start (default: node)",
       [](const QString& v, ParsedCommandLine& p) {
         // The name is 1 to 64 letters, digits, dots, underscores or hyphens, so spaces and
         // slashes are refused.
         static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
         p.config.nodeId = v;
         return plain.match(v).hasMatch();
       }},
      {"--lease", "HALVOREN_CLOUD_LEASE", "SECONDS",
       "how soon the other nodes notice that a node died (default 10)",
       [](const QString& v, ParsedCommandLine& p) { return parsePositive(v, p.config.leaseSeconds); }},
      {"--trusted-proxy", "HALVOREN_CLOUD_TRUSTED_PROXIES", "ADDRESSES",
       "comma-separated reverse proxy addresses whose X-Forwarded-For names the client (default none)",
       [](const QString& v, ParsedCommandLine& p) {
         for (const QString& a : splitList(v)) {
           // One entry that is not a numeric address refuses the whole value, so a typing mistake
           // is reported instead of being skipped.
           if (QHostAddress(a).isNull()) return false;
           p.config.trustedProxies << a;
         }
         return true;
       }},
      {"--releases", "HALVOREN_CLOUD_RELEASES", "FILE",
       "JSON releases file answered by /api/v1/site/app/update",
       [](const QString& v, ParsedCommandLine& p) {
         p.config.releasesFile = v;
         return true;
       }},
      {"--stun", "HALVOREN_CLOUD_STUN", "URLS",
       "comma-separated STUN URLs handed to clients (stun:host:port)",
       [](const QString& v, ParsedCommandLine& p) {
         // Appends, so that a repeated --stun adds up; parseCommandLine empties the list before
         // the first one given as a flag. --turn works the same way.
         p.config.stunUrls << splitList(v);
         return true;
       }},
      {"--turn", "HALVOREN_CLOUD_TURN", "URLS", "comma-separated TURN URLs (turn:host:port?transport=udp)",
       [](const QString& v, ParsedCommandLine& p) {
         p.config.turnUrls << splitList(v);
         return true;
       }},
      {"--turn-secret-file", "HALVOREN_CLOUD_TURN_SECRET_FILE", "FILE",
       "file holding the TURN shared secret (coturn static-auth-secret)",
       [](const QString& v, ParsedCommandLine& p) {
         // The file is read during parsing, so an unreadable one is reported as an invalid value.
         // Trimming removes the line break an editor leaves at the end, and a file with nothing
         // else in it is refused.
         QFile f(v);
         if (!f.open(QIODevice::ReadOnly)) return false;
         p.config.turnSecret = QString::fromUtf8(f.readAll()).trimmed();
         return !p.config.turnSecret.isEmpty();
       }},
      {"--turn-secret", "HALVOREN_CLOUD_TURN_SECRET", "SECRET",
       "the TURN shared secret itself (prefer the file or the environment: flags show in ps)",
       [](const QString& v, ParsedCommandLine& p) {
         // Shares its target with --turn-secret-file, so whichever is applied last wins. In the
         // environment that is this one, as its row comes later; among flags it is the later
         // argument.
         p.config.turnSecret = v;
         return !v.isEmpty();
       }},
      {"--turn-ttl", "HALVOREN_CLOUD_TURN_TTL", "SECONDS",
       "lifetime of issued TURN credentials (default 3600)",
       [](const QString& v, ParsedCommandLine& p) { return parsePositive(v, p.config.turnTtlSeconds); }},
      {"--token-ttl-days", "HALVOREN_CLOUD_TOKEN_TTL_DAYS", "DAYS", "lifetime of sign-in tokens (default 30)",
       [](const QString& v, ParsedCommandLine& p) { return parsePositive(v, p.config.tokenTtlDays); }},
      {"--ring-timeout", "HALVOREN_CLOUD_RING_TIMEOUT", "SECONDS",
       "how long a session rings before it fails with ring_timeout (default 30)",
       [](const QString& v, ParsedCommandLine& p) { return parsePositive(v, p.config.ringTimeoutSeconds); }},
      {"--connect-timeout", "HALVOREN_CLOUD_CONNECT_TIMEOUT", "SECONDS",
       "how long an accepted session may take to connect (default 60)",
       [](const QString& v, ParsedCommandLine& p) {
         return parsePositive(v, p.config.connectTimeoutSeconds);
       }},
      {"--idle-timeout", "HALVOREN_CLOUD_IDLE_TIMEOUT", "SECONDS",
       "close a signalling connection that sends nothing this long (default 60)",
       [](const QString& v, ParsedCommandLine& p) { return parsePositive(v, p.config.idleTimeoutSeconds); }},
      {"--threads", "HALVOREN_CLOUD_THREADS", "N", "network threads (default: one per core)",
       [](const QString& v, ParsedCommandLine& p) { return parsePositive(v, p.config.threads); }},
      {"--max-connections", "HALVOREN_CLOUD_MAX_CONNECTIONS", "N",
       "open connections in all (default: the descriptor limit less 256)",
       [](const QString& v, ParsedCommandLine& p) { return parsePositive(v, p.config.maxConnections); }},
      {"--max-connections-per-address", "HALVOREN_CLOUD_MAX_CONNECTIONS_PER_ADDRESS", "N",
       "open connections from one address, an IPv6 /64 counting as one (default 1024; trusted "
       "proxies have no cap of their own)",
       [](const QString& v, ParsedCommandLine& p) {
         return parsePositive(v, p.config.maxConnectionsPerAddress);
       }},
      {"--header-timeout", "HALVOREN_CLOUD_HEADER_TIMEOUT", "SECONDS",
       "time a request has to deliver its headers, and a kept-alive connection to start the next "
       "request (default 10; fractions allowed)",
       [](const QString& v, ParsedCommandLine& p) { return parseSecondsMs(v, p.config.headerTimeoutMs); }},
      {"--handshake-timeout", "HALVOREN_CLOUD_HANDSHAKE_TIMEOUT", "SECONDS",
       "time an upgraded connection has to finish its WebSocket handshake (default 10; fractions "
       "allowed)",
       [](const QString& v, ParsedCommandLine& p) { return parseSecondsMs(v, p.config.handshakeTimeoutMs); }},
      {"--hash-ops", "HALVOREN_CLOUD_HASH_OPS", "N", "argon2id passes (default 2)",
       [](const QString& v, ParsedCommandLine& p) {
         // Goes through a local int because parsePositive writes an int and the setting has a
         // wider, unsigned type; the value is known to be positive before the cast.
         int n = 0;
         if (!parsePositive(v, n)) return false;
         p.config.hashOps = static_cast<unsigned long long>(n);
         return true;
       }},
      {"--hash-mem-kib", "HALVOREN_CLOUD_HASH_MEM_KIB", "KIB",
       "argon2id memory in KiB (default 19456, minimum 8)",
       [](const QString& v, ParsedCommandLine& p) {
         int n = 0;
         if (!parsePositive(v, n) || n < 8) return false;
         p.config.hashMemKib = static_cast<size_t>(n);
         return true;
       }},
      {"--registrations-per-address", "HALVOREN_CLOUD_REGISTRATIONS_PER_ADDRESS", "N",
       "account registrations one address may make before it is slowed down (default 10)",
       [](const QString& v, ParsedCommandLine& p) {
         return parsePositive(v, p.config.registrationsPerAddress);
       }},
      {"--lockout-seconds", "HALVOREN_CLOUD_LOCKOUT_SECONDS", "SECONDS",
       "first lock-out of a caller after too many wrong passwords, doubling with each further one "
       "(default 1)",
       [](const QString& v, ParsedCommandLine& p) {
         int seconds = 0;
         // The limit of a day keeps the multiplication by 1000 within an int.
         if (!parsePositive(v, seconds) || seconds > 86400) return false;
         p.config.lockoutBaseMs = seconds * 1000;
         return true;
       }},
      {"--disable-user", nullptr, "EMAIL", "mark an account disabled, then exit",
       [](const QString& v, ParsedCommandLine& p) {
         // Recorded beside the configuration, not in it. A null variable name above means the
         // environment cannot trigger this one-off action.
         p.disableUserEmail = v;
         return !v.isEmpty();
       }},
      {"--enable-user", nullptr, "EMAIL", "lift the disabled mark of an account, then exit",
       [](const QString& v, ParsedCommandLine& p) {
         p.enableUserEmail = v;
         return !v.isEmpty();
       }},
  };
  return list;
}

}  // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments, const QProcessEnvironment& env) {
  ParsedCommandLine parsed;
  parsed.config.dataDir = defaultDataDir(env);
  // The environment first, so a flag given as well wins.
  for (const Option& o : options()) {
    if (!o.env || !env.contains(o.env)) continue;
    const QString value = env.value(o.env);
    // A variable that is set but empty counts as unset, so it cannot wipe a default. An empty
    // value given as a flag, as in "--data-dir=", does reach the option's check.
    if (value.isEmpty()) continue;
    if (!o.apply(value, parsed)) {
      parsed.error = QStringLiteral("invalid value in %1").arg(o.env);
      return parsed;
    }
  }
  bool stunFromFlags = false;
  bool turnFromFlags = false;
  // Starts at 1 because the first argument is the program's own name.
  for (int i = 1; i < arguments.size(); ++i) {
    QString arg = arguments[i];
    // Parsing goes on after --help, so a mistake later on the line still sets `error`. This flag
    // and --no-web take no value and are not in the table.
    if (arg == "--help" || arg == "-h") {
      parsed.showHelp = true;
      continue;
    }
    if (arg == "--no-web") {
      parsed.config.webViewer = false;
      continue;
    }
    QString value;
    bool hasInlineValue = false;
    // Split at the first equals sign only, so a value may contain more of them:
    // "--turn=turn:h:1?transport=udp" gives the value "turn:h:1?transport=udp".
    if (arg.startsWith("--") && arg.contains('=')) {
      value = arg.mid(arg.indexOf('=') + 1);
      arg = arg.left(arg.indexOf('='));
      hasInlineValue = true;
    }
    const Option* match = nullptr;
    for (const Option& o : options()) {
      // The whole flag has to match; shortened forms end up as unknown options.
      if (arg == QLatin1String(o.flag)) match = &o;
    }
    if (!match) {
      parsed.error = QStringLiteral("unknown option %1").arg(arg);
      return parsed;
    }
    if (!hasInlineValue) {
      if (i + 1 >= arguments.size()) {
        parsed.error = QStringLiteral("%1 needs a value").arg(arg);
        return parsed;
      }
      // Takes the next argument as it stands, even if it begins with dashes, and moves `i` past it
      // so it is not read as an option.
      value = arguments[++i];
    }
    // Lists given on the command line replace the environment's instead of adding to it.
    if (arg == "--stun" && !stunFromFlags) {
      // Emptied just once: "--stun a --stun b" drops the environment's list at the first flag and
      // ends with both a and b.
      parsed.config.stunUrls.clear();
      stunFromFlags = true;
    }
    if (arg == "--turn" && !turnFromFlags) {
      parsed.config.turnUrls.clear();
      turnFromFlags = true;
    }
    if (!match->apply(value, parsed)) {
      parsed.error = QStringLiteral("invalid value for %1").arg(arg);
      return parsed;
    }
  }
  return parsed;
}

QString helpText() {
  QString text =
      "Usage: halvoren-cloud [options]\n\n"
      "The Halvoren cloud service: accounts, device registry, sessions, the signalling relay at /ws,\n"
      "ICE/TURN credentials and update descriptors, on one HTTP port. Runs in the foreground and\n"
      "stops cleanly on SIGTERM or SIGINT.\n\nOptions (environment variable in brackets):\n";
  // Printed from the table that does the parsing, so a new row shows up in the help without
  // further work.
  for (const Option& o : options()) {
    QString line = QStringLiteral("  %1 %2").arg(QLatin1String(o.flag), QLatin1String(o.argName));
    line = line.leftJustified(32);
    line += QLatin1String(o.help);
    if (o.env) line += QStringLiteral(" [%1]").arg(QLatin1String(o.env));
    text += line + "\n";
  }
  // These two have no row in the table, so their lines are written out by hand and need changing
  // along with parseCommandLine.
  text += QStringLiteral("  --no-web").leftJustified(32) + "do not serve the browser viewer at /\n";
  text += QStringLiteral("  --help").leftJustified(32) + "show this text\n";
  text += "\nhalvoren-cloud sign-release --help: sign a releases file offline for signed updates.\n";
  return text;
}

}  // namespace halvoren::cloud
