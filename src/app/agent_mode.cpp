#include "app/agent_mode.h"

#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "core/local_prefs.h"
#include "platform/host_lock.h"
#include "platform/plugin_registry.h"
#include "platform/termination_request.h"
#include "rtc/peer_connection_factory.h"
#include "services/agent/agent_host.h"
#include "services/agent/lan_agent_server_link.h"
#include "services/api/auth_service.h"
#include "services/api/device_service.h"
#include "services/api/local_cloud_prefs.h"
#include "services/service_container.h"
#include "utils/host_lock_wording.h"
#include "utils/store_wording.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcessEnvironment>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <optional>

namespace halvoren {

namespace {

struct AgentOptions {
  std::optional<QString> email;
  bool newPassword = false;
  // Neither LAN direct mode nor the gateway port mapping: the host is reached through the
  // cloud only, and sends nothing onto the local network.
  bool noLan = false;
  // Only the ICE servers the cloud supplies, whatever the stored setting: a self-hosted,
  // offline deployment sends nothing to a public server.
  bool noPublicStun = false;
  QString error;
};

AgentOptions parseAgentOptions(const QStringList& args) {
  AgentOptions options;
  for (int i = 1; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (arg == QLatin1String("--agent")) continue;
    if (arg == QLatin1String("--new-password")) {
      options.newPassword = true;
    } else if (arg == QLatin1String("--no-lan")) {
      options.noLan = true;
    } else if (arg == QLatin1String("--no-public-stun")) {
      options.noPublicStun = true;
    } else if (arg == QLatin1String("--email")) {
      if (i + 1 >= args.size() || args[i + 1].trimmed().isEmpty()) {
        options.error = QStringLiteral("--email needs a value");
        return options;
      }
      options.email = args[++i].trimmed();
    } else if (arg.startsWith(QLatin1String("--email="))) {
      options.email = arg.mid(8).trimmed();
    } else if (arg == QLatin1String("--password") || arg.startsWith(QLatin1String("--password="))) {
      // A password on the command line is visible to every user of the machine.
      options.error = QStringLiteral(
          "the password is read from HALVOREN_PASSWORD or standard input, never from "
          "the command line");
      return options;
    } else {
      options.error = QStringLiteral("unknown option %1").arg(arg);
      return options;
    }
  }
  return options;
}

void printLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

// Ends the loop from the loop, so it also works when called before the loop has started.
void exitLoop(int code) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void printError(const QString& line) {
  const QByteArray bytes = "halvoren --agent: " + line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

// A store failure in the user's words, with the technical detail after it for a bug report.
QString failureLine(const std::exception& e) {
  const QString detail = QString::fromUtf8(e.what());
  if (const auto* store = dynamic_cast<const SecretStoreUnavailable*>(&e)) {
    const QString reason = store->reason == SecretStoreUnavailable::Reason::locked
                               ? StoreWording::agentKeyringLocked()
                               : StoreWording::credentialsFailed();
    return QStringLiteral("%1 (%2)").arg(reason, detail);
  }
  if (dynamic_cast<const PreferencesStoreError*>(&e))
    return QStringLiteral("%1 (%2)").arg(StoreWording::preferencesFailed(), detail);
  return detail;
}

// The account password for the first sign-in. Read before the event loop runs, so waiting on
// standard input holds up nothing.
QString readPassword() {
  const QString fromEnv = QProcessEnvironment::systemEnvironment().value(QStringLiteral("HALVOREN_PASSWORD"));
  if (!fromEnv.isEmpty()) return fromEnv;
  QTextStream in(stdin);
  return in.readLine();
}

// The one line with the identity, then every change of the status line.
class AgentConsole {
 public:
  void show(const AgentHostState& state) {
    if (!_identityShown) {
      if (!state.deviceCode || !state.devicePassword) return;
      printLine(QStringLiteral("device_code=%1 password=%2").arg(*state.deviceCode, *state.devicePassword));
      _identityShown = true;
      _password = *state.devicePassword;
    } else if (state.devicePassword && *state.devicePassword != _password) {
      _password = *state.devicePassword;
      printLine(
          QStringLiteral("device_code=%1 password=%2").arg(state.deviceCode.value_or(QString()), _password));
    }
    // A headless host does not wait for an unlock; the reason is printed as it ends.
    if (state.waitingForKeyring) return;
    if (state.status != _status) {
      _status = state.status;
      printLine(_status);
    }
  }

 private:
  bool _identityShown = false;
  QString _password;
  QString _status;
};

Task<> signInIfNeeded(ServiceContainer& services, std::optional<QString> email,
                      std::optional<QString> password) {
  LocalCloudPrefs& prefs = services.cloudPrefs();
  const std::optional<QString> token = co_await prefs.getToken();
  const std::optional<QString> storedEmail = co_await prefs.getEmail();
  const bool sameAccount = !email || (storedEmail && storedEmail->compare(*email, Qt::CaseInsensitive) == 0);
  if (token && !token->isEmpty() && sameAccount) co_return;
  if (!email) throw std::runtime_error("not signed in: give --email on the first run");
  (void)co_await services.authService().login(*email, password.value_or(QString()));
}

Task<> runAgent(ServiceContainer& services, AgentHost& host, AgentOptions options,
                std::optional<QString> password, int& exitCode) {
  try {
    co_await signInIfNeeded(services, options.email, password);
    if (options.newPassword) {
      DeviceService& devices = services.deviceService();
      const LocalDeviceIdentity identity = co_await devices.ensureLocalDevice();
      co_await devices.resetPassword(identity.id, DeviceService::randomPassword());
    }
  } catch (const std::exception& e) {
    printError(failureLine(e));
    exitCode = 1;
    exitLoop(exitCode);
    co_return;
  }
  co_await host.start();
  if (!host.running()) {
    // Nobody is at a headless host to unlock the keyring: say so and end, rather than wait.
    if (host.state().waitingForKeyring) printError(StoreWording::agentKeyringLocked());
    exitCode = 1;
    exitLoop(exitCode);
  }
}

// Why this run may not host the profile; empty when it holds the profile's host lock now (or
// there is no lock to take).
QString refuseUnlessHost(HostLock* lock) {
  if (!lock) return {};
  switch (lock->acquire(HostRole::Agent)) {
    case HostLockState::Acquired:
    case HostLockState::Unavailable:
      return {};
    case HostLockState::HeldByDesktop:
      return HostLockWording::heldByDesktop(lock->profileDir());
    case HostLockState::HeldByAgent:
      return HostLockWording::heldByAgent(lock->profileDir());
    case HostLockState::HeldByOther:
      return HostLockWording::heldByOther(lock->profileDir());
  }
  return {};
}

Task<> shutDown(AgentHost& host, int exitCode) {
  co_await host.hangupRemote();
  co_await host.stop();
  exitLoop(exitCode);
}

}  // namespace

int runAgentMode(const AppConfig& config, PluginRegistry& plugins, const QStringList& args) {
  const AgentOptions options = parseAgentOptions(args);
  if (!options.error.isEmpty()) {
    printError(options.error);
    return 2;
  }
  // Held until the process ends: another host on this profile would take the device's
  // connection at the cloud away from this one, and this one from it.
  const std::unique_ptr<HostLock> hostLock = plugins.create<HostLock>("host-lock");
  if (const QString refusal = refuseUnlessHost(hostLock.get()); !refusal.isEmpty()) {
    printError(refusal);
    return 1;
  }
  ServiceContainer services(config, plugins);
  std::optional<QString> password;
  if (options.email) {
    try {
      const std::optional<QString> token = runSync(services.cloudPrefs().getToken());
      const std::optional<QString> storedEmail = runSync(services.cloudPrefs().getEmail());
      const bool signedIn = token && !token->isEmpty() && storedEmail &&
                            storedEmail->compare(*options.email, Qt::CaseInsensitive) == 0;
      if (!signedIn) password = readPassword();
    } catch (const std::exception& e) {
      printError(failureLine(e));
      return 1;
    }
  }

  std::unique_ptr<rtc::PeerConnectionFactory> peerConnections =
      plugins.create<rtc::PeerConnectionFactory>("rtc");
  if (!peerConnections) {
    printError(QStringLiteral("no WebRTC backend in this build"));
    return 1;
  }
  Clock& clock = services.clock();
  std::unique_ptr<AgentLanServer> lan;
  std::function<std::unique_ptr<AgentPortMapper>()> portMapper;
  if (!options.noLan) {
    lan = std::make_unique<LanAgentServerLink>(clock);
    portMapper = [&clock]() -> std::unique_ptr<AgentPortMapper> {
      return std::make_unique<UpnpPortMapperLink>(clock);
    };
  }
  AgentHostServices hostServices =
      AgentHostServices::fromContainer(services, *peerConnections, std::move(lan), portMapper);
  if (options.noPublicStun) hostServices.builtInStunUrls = {};
  AgentHost host(std::move(hostServices));
  AgentConsole console;
  QObject::connect(&host, &AgentHost::stateChanged, &host,
                   [&console](const AgentHostState& state) { console.show(state); });

  TaskScope tasks;
  int exitCode = 0;
  bool stopping = false;
  std::unique_ptr<TerminationRequest> termination = plugins.create<TerminationRequest>("signals");
  if (termination) {
    QObject::connect(termination.get(), &TerminationRequest::requested, &host, [&](int) {
      if (stopping) return;
      stopping = true;
      spawn(tasks, shutDown(host, exitCode), "[agent] shut down");
    });
  }
  spawn(tasks, runAgent(services, host, options, password, exitCode), "[agent] run");
  const int loopResult = QCoreApplication::exec();
  tasks.cancelAll();
  return loopResult != 0 ? loopResult : exitCode;
}

}  // namespace halvoren
