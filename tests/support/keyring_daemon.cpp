/*
 * Builds a private session bus, and a keyring daemon on it, in stages, stopping at the stage the
 * requested state names. The bus comes first because the address it prints feeds both the GDBus
 * connection and the daemon's environment. The daemon's collection is then created, locked or
 * unlocked through calls on that one connection. Failures leave their text in _error and travel
 * back as false. Teardown closes the connection, then ends the daemon, then the bus.
 */
#include "support/keyring_daemon.h"
#include "support/private_bus_config.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#undef signals
#include <gio/gio.h>

#include <sys/prctl.h>
#include <csignal>
#include <cstdlib>

namespace halvoren::test {

namespace {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kMasterInterface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
// Lock, unlock and SetAlias name this path outright, so it has to agree with the "login" label the
// collection is created with.
constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* kPassword = "keyring-test-password";

// The bus and the daemon go with the process that started them, even when it dies without
// running a destructor; otherwise they would hold on to whatever pipes it had open.
void endWithParent(QProcess& process) {
  // Runs in the child between fork and exec, so it must be set before start(). Linux ties the
  // signal to the thread that forked: the processes die when that thread ends, not only when the
  // whole program does.
  process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

GDBusConnection* asConnection(void* p) {
  return static_cast<GDBusConnection*>(p);
}

}  // namespace

const char* keyringBusStateName(KeyringBusState state) {
  switch (state) {
    case KeyringBusState::noBus:
      return "no bus";
    case KeyringBusState::noService:
      return "bus without a Secret Service";
    case KeyringBusState::noDefaultCollection:
      return "keyring daemon without a default collection";
    case KeyringBusState::locked:
      return "locked default collection";
    case KeyringBusState::unlocked:
      return "unlocked default collection";
  }
  // Reached only by a value outside the enum; with no default label, compilers can warn about an
  // enumerator left out above.
  return "?";
}

KeyringDaemon::KeyringDaemon(QString home) : _home(std::move(home)) {}

KeyringDaemon::~KeyringDaemon() {
  if (_connection) {
    g_dbus_connection_close_sync(asConnection(_connection), nullptr, nullptr);
    g_object_unref(asConnection(_connection));
  }
  // The daemon goes before the bus it is connected to. Either pointer is null when start() stopped
  // early. Each process gets five seconds to act on SIGTERM before it is killed.
  for (QProcess* p : {_daemon.get(), _bus.get()}) {
    if (!p || p->state() == QProcess::NotRunning) continue;
    p->terminate();
    if (!p->waitForFinished(5000)) {
      p->kill();
      p->waitForFinished(5000);
    }
  }
}

QProcessEnvironment KeyringDaemon::environment(QProcessEnvironment env) const {
  env.insert("HOME", _home);
  env.insert("XDG_CONFIG_HOME", _home + "/.config");
  env.insert("XDG_DATA_HOME", _home + "/.local/share");
  env.insert("XDG_CACHE_HOME", _home + "/.cache");
  env.insert("XDG_RUNTIME_DIR", _home + "/run");
  // An unset address would let D-Bus libraries look for a bus elsewhere, so "disabled:" is given
  // until startBus() has read a real one.
  env.insert("DBUS_SESSION_BUS_ADDRESS", _busAddress.isEmpty() ? QStringLiteral("disabled:") : _busAddress);
  // The daemon that scripts/test-env started must not be found another way.
  env.remove("GNOME_KEYRING_CONTROL");
  return env;
}

void KeyringDaemon::applyToThisProcess() const {
  // Starting from an empty environment yields just the overrides, so the process keeps its other
  // variables. A removal leaves no trace in such a set, which is why the control variable is unset
  // separately below.
  const QProcessEnvironment env = environment(QProcessEnvironment());
  for (const QString& key : env.keys())
    ::setenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit().constData(), 1);
  ::unsetenv("GNOME_KEYRING_CONTROL");
}

// Each state needs the stages of those before it: locked runs bus, daemon, creation and lock,
// while unlocked returns after creation because a new collection starts out unlocked.
bool KeyringDaemon::start(KeyringBusState state) {
  for (const char* dir : {"/.config", "/.local/share/keyrings", "/.cache", "/run"})
    QDir().mkpath(_home + dir);
  // A runtime directory is expected to be accessible to its owner alone.
  QFile::setPermissions(_home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  if (state == KeyringBusState::noBus) return true;
  if (!startBus()) return false;
  if (state == KeyringBusState::noService) return true;
  if (!startDaemon()) return false;
  if (state == KeyringBusState::noDefaultCollection) return true;
  if (!createDefaultCollection()) return false;
  return state == KeyringBusState::unlocked || lockDefaultCollection();
}

bool KeyringDaemon::startBus() {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) {
    _error = "dbus-daemon is not installed";
    return false;
  }
  const QString config = _home + "/bus.conf";
  QDir().mkpath(_home + "/bus");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) {
    _error = "cannot write " + config;
    return false;
  }
  file.write(privateSessionBusConfig("unix:dir=" + _home + "/bus").toUtf8());
  file.close();
  _bus = std::make_unique<QProcess>();
  // Standard output carries the address line, so warnings on standard error must not mix with it.
  _bus->setProcessChannelMode(QProcess::SeparateChannels);
  endWithParent(*_bus);
  // With --nofork the QProcess stays the bus itself, so its state and terminate() apply to the
  // real process.
  _bus->start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1", "--nosyslog"});
  if (!_bus->waitForStarted(10000) || !_bus->waitForReadyRead(10000)) {
    _error = "dbus-daemon did not start: " + QString::fromLocal8Bit(_bus->readAllStandardError());
    return false;
  }
  // The configuration gives only a directory to listen in; the socket's actual name is known from
  // this printed line alone.
  _busAddress = QString::fromLatin1(_bus->readLine().trimmed());
  GError* error = nullptr;
  // The message bus flag makes GDBus send the Hello that a bus requires before it accepts other
  // calls.
  _connection = g_dbus_connection_new_for_address_sync(
      _busAddress.toUtf8().constData(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!_connection) {
    _error = QString("cannot connect to the private bus: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

bool KeyringDaemon::startDaemon() {
  if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
    _error = "gnome-keyring-daemon is not installed";
    return false;
  }
  _daemon = std::make_unique<QProcess>();
  // Needs _busAddress already filled in, or the daemon would be told "disabled:".
  _daemon->setProcessEnvironment(environment());
  _daemon->setProcessChannelMode(QProcess::MergedChannels);
  endWithParent(*_daemon);
  _daemon->start("gnome-keyring-daemon", {"--foreground", "--components=secrets"});
  if (!_daemon->waitForStarted(10000)) {
    _error = "gnome-keyring-daemon did not start";
    return false;
  }
  // Up once it owns its name on the bus.
  for (int i = 0; i < 400; ++i) {
    // Asks up to 400 times with 25 ms between, so about 10 s of waiting. A failed call returns at
    // once with its own error, and a daemon that has exited ends the loop early.
    GVariant* reply = nullptr;
    if (!call("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kService),
              reinterpret_cast<void**>(&reply)))
      return false;
    gboolean owned = FALSE;
    g_variant_get(static_cast<GVariant*>(reply), "(b)", &owned);
    g_variant_unref(static_cast<GVariant*>(reply));
    if (owned) return true;
    if (_daemon->state() == QProcess::NotRunning) break;
    QThread::msleep(25);
  }
  _error = "gnome-keyring-daemon did not come up: " + QString::fromLocal8Bit(_daemon->readAll());
  return false;
}

// Takes over a floating `parameters`, so callers pass a fresh g_variant_new() and don't release
// it. On success a non-null `reply` receives a reference the caller must unref; on failure it is
// left untouched and _error is set.
bool KeyringDaemon::call(const char* path, const char* interface, const char* method, void* parameters,
                         void** reply) {
  const char* destination =
      g_str_equal(interface, "org.freedesktop.DBus") ? "org.freedesktop.DBus" : kService;
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(asConnection(_connection), destination, path, interface,
                                                 method, static_cast<GVariant*>(parameters), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!result) {
    _error = QString("%1 failed: %2").arg(method, error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  if (reply)
    *reply = result;
  else
    g_variant_unref(result);
  return true;
}

// Serves both creation and unlocking: opens a session, wraps the password in a secret bound to it,
// and calls `method`. An empty `collection` means create, otherwise it is the path to unlock.
bool KeyringDaemon::withMasterPassword(const char* method, const QString& collection) {
  // A plain session: the password travels over the private bus only.
  GVariant* opened = nullptr;
  if (!call(kServicePath, kServiceInterface, "OpenSession",
            g_variant_new("(sv)", "plain", g_variant_new_string("")), reinterpret_cast<void**>(&opened)))
    return false;
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  // "&o" only borrows the string from `opened`, so it is copied before that is released; `output`
  // is a reference of its own.
  const QByteArray sessionPath(session);
  g_variant_unref(output);
  g_variant_unref(opened);
  // The fields are session, parameters, value and content type. A plain session has no parameters,
  // hence zero elements, and strlen leaves the terminating NUL out of the password.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", sessionPath.constData(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, strlen(kPassword), 1), "text/plain");
  GVariant* parameters = nullptr;
  if (collection.isEmpty()) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("login"));
    parameters = g_variant_new("(@a{sv}@(oayays))", g_variant_builder_end(&properties), secret);
  } else {
    parameters = g_variant_new("(o@(oayays))", collection.toUtf8().constData(), secret);
  }
  // The result is kept before the session is closed, so the outcome is that of `method` whatever
  // Close returns.
  const bool ok = call(kServicePath, kMasterInterface, method, parameters);
  call(sessionPath.constData(), "org.freedesktop.Secret.Session", "Close", nullptr);
  return ok;
}

bool KeyringDaemon::createDefaultCollection() {
  // The alias is what makes the collection the default one, and it is set only once creation has
  // succeeded.
  return withMasterPassword("CreateWithMasterPassword", QString()) &&
         call(kServicePath, kServiceInterface, "SetAlias", g_variant_new("(so)", "default", kCollection));
}

bool KeyringDaemon::lockDefaultCollection() {
  const char* collections[] = {kCollection};
  return call(kServicePath, kServiceInterface, "Lock",
              g_variant_new("(@ao)", g_variant_new_objv(collections, 1)));
}

bool KeyringDaemon::unlockDefaultCollection() {
  return withMasterPassword("UnlockWithMasterPassword", QString::fromLatin1(kCollection));
}

}  // namespace halvoren::test
