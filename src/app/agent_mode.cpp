#include "app/agent_mode.h"

#include "app/command_console.h"
#include "app/command_line.h"
#include "app/command_line_wording.h"
#include "app/command_sign_in.h"
#include "app/console_state_line.h"

#include "core/async/task_scope.h"
#include "core/local_prefs.h"
#include "core/secret_store.h"
#include "platform/host_lock.h"
#include "platform/plugin_registry.h"
#include "platform/termination_request.h"
#include "rtc/peer_connection_factory.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/device_service.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/host/agent_host.h"
#include "services/service_container.h"
#include "wording/agent_wording.h"
#include "wording/api_errors.h"
#include "wording/host_lock_wording.h"
#include "wording/store_wording.h"

#include <QCoreApplication>
#include <QDebug>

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
  // What viewers may do to this host at most in this run, whatever the stored settings.
  ViewerAllowances allowedAtMost;
};

AgentOptions agentOptions(const CommandLine& command) {
  AgentOptions options;
  options.email = command.optionalValue(QStringLiteral("email"));
  options.newPassword = command.isSet(QStringLiteral("new-password"));
  options.noLan = command.isSet(QStringLiteral("no-lan"));
  options.noPublicStun = command.isSet(QStringLiteral("no-public-stun"));
  options.allowedAtMost.control = !command.isSet(QStringLiteral("no-control"));
  options.allowedAtMost.files = !command.isSet(QStringLiteral("no-files"));
  options.allowedAtMost.clipboard = !command.isSet(QStringLiteral("no-clipboard"));
  return options;
}

void printError(const QString& line) {
  printModeError("agent", line);
}

// Nobody is at a headless host to unlock a keyring, so a locked one is worded as what to do
// before the next run; the technical detail follows for a bug report.
std::optional<QString> storeFailureLine(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SecretStoreUnavailable& e) {
    const QString reason = e.reason == SecretStoreUnavailable::Reason::locked
                               ? StoreWording::agentKeyringLocked()
                               : StoreWording::credentialsFailed();
    return QStringLiteral("%1 (%2)").arg(reason, QString::fromUtf8(e.what()));
  } catch (const PreferencesStoreError& e) {
    return QStringLiteral("%1 (%2)").arg(StoreWording::preferencesFailed(), QString::fromUtf8(e.what()));
  } catch (...) {
  }
  return std::nullopt;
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
    const QString status = AgentWording::statusLine(state.status);
    if (status != _status) {
      _status = status;
      printLine(_status);
    }
    if (!ConsoleStateLine::enabled()) return;
    const QString machine = ConsoleStateLine::forHost(state);
    if (machine != _machine) {
      _machine = machine;
      printLine(_machine);
    }
  }

 private:
  bool _identityShown = false;
  QString _password;
  QString _status;
  QString _machine;
};

Task<> runAgent(ServiceContainer& services, AgentHost& host, CommandSignIn& signIn, bool newPassword,
                int& exitCode) {
  std::exception_ptr failure;
  try {
    co_await signIn.ensureSignedIn();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    printError(storeFailureLine(failure).value_or(CommandSignIn::describe(failure)));
    exitCode = 1;
    exitLoop(exitCode);
    co_return;
  }
  try {
    if (newPassword) {
      DeviceService& devices = services.deviceService();
      const LocalDeviceIdentity identity = co_await devices.ensureLocalDevice();
      co_await devices.resetPassword(identity.id, DeviceService::randomPassword());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    printError(storeFailureLine(failure).value_or(ApiErrors::friendly(failure)));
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

// Hangs up the remote side before stopping the host, and ends the loop only once both have
// completed.
Task<> shutDown(AgentHost& host, int exitCode) {
  co_await host.hangupRemote();
  co_await host.stop();
  exitLoop(exitCode);
}

}  // namespace

int runAgentMode(const AppConfig& config, PluginRegistry& plugins, const CommandLine& command) {
  const AgentOptions options = agentOptions(command);
  // Held until the process ends: another host on this profile would take the device's
  // connection at the cloud away from this one, and this one from it.
  const std::unique_ptr<HostLock> hostLock = plugins.create<HostLock>("host-lock");
  if (const QString refusal = refuseUnlessHost(hostLock.get()); !refusal.isEmpty()) {
    printError(refusal);
    return 1;
  }
  ServiceContainer services(config, plugins);
  CommandSignIn signIn(services, options.email);

  std::unique_ptr<rtc::PeerConnectionFactory> peerConnections =
      plugins.create<rtc::PeerConnectionFactory>("rtc");
  if (!peerConnections) {
    printError(CommandLineWording::noRtcBackend());
    return 1;
  }
  AgentHostServices hostServices =
      AgentHostServices::fromContainer(services, *peerConnections, !options.noLan);
  if (options.noPublicStun) hostServices.builtInStunUrls = {};
  hostServices.allowedAtMost = options.allowedAtMost;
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
  spawn(tasks, runAgent(services, host, signIn, options.newPassword, exitCode), "[agent] run");
  const int loopResult = QCoreApplication::exec();
  tasks.cancelAll();
  return loopResult != 0 ? loopResult : exitCode;
}

}  // namespace halvoren
