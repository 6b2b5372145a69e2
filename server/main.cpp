#include "cloud_config.h"
#include "cloud_server.h"
#include "cloud_service.h"
#include "release_signer.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTextStream>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

using namespace halvoren::cloud;

namespace {

// The handler writes to end 1 and the notifier reads from end 0. They live at file scope because a
// signal handler receives nothing but the signal number.
int signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  // Only async-signal-safe work here: the loop picks the byte up and quits.
  [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// The socket pair must exist before sigaction is called, or the handler could write to descriptor
// -1. If the pair cannot be made, SIGTERM and SIGINT keep their previous action.
void installTerminationHandlers(QCoreApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
    char byte = 0;
    [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
    // Only the first signal starts the stop; later ones still write a byte, but nothing reads it.
    notifier->setEnabled(false);
    qDebug().noquote() << "[cloud] stopping";
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  // Lets restartable system calls resume after the handler instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A peer that goes away mid-write must not kill the service.
  signal(SIGPIPE, SIG_IGN);
}

// Every connection is a descriptor. The soft limit a process commonly starts with (1024, for
// programs that still use select()) would refuse connections long before the machine has to;
// nothing here uses select(), so the service takes what the hard limit allows, and connections
// are capped below whatever that leaves. (Under the packaged unit both are already raised.)
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    qDebug().noquote() << "[cloud] cannot raise the descriptor limit:" << qt_error_string(errno);
}

// Works on the store directly, without starting a server. When both options are given, disabling
// wins and the other address is ignored.
int runAdminAction(const ParsedCommandLine& parsed) {
  std::unique_ptr<CloudStore> opened = CloudService::openStore(parsed.config);
  CloudStore& store = *opened;
  const bool disable = !parsed.disableUserEmail.isEmpty();
  const QString email = (disable ? parsed.disableUserEmail : parsed.enableUserEmail).trimmed().toLower();
  if (!store.setUserDisabled(email, disable)) {
    QTextStream(stderr) << "halvoren-cloud: no account " << email << "\n";
    return 1;
  }
  QTextStream(stdout) << "halvoren-cloud: " << email << (disable ? " disabled" : " enabled") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The Qt loop carries only the service's own work (the sockets live on the network
  // threads); it needs nothing from GLib.
  qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("halvoren-cloud");
  qSetMessagePattern("%{time yyyy-MM-ddThh:mm:ss.zzz} %{message}");

  // Offline work on a releases file; nothing of the service is started.
  if (app.arguments().value(1) == QLatin1String("sign-release"))
    return ReleaseSigner::run(app.arguments().mid(2));
  const ParsedCommandLine parsed = parseCommandLine(app.arguments());
  if (!parsed.error.isEmpty()) {
    QTextStream(stderr) << "halvoren-cloud: " << parsed.error << "\n\n" << helpText();
    return 2;
  }
  if (parsed.showHelp) {
    QTextStream(stdout) << helpText();
    return 0;
  }
  try {
    if (!parsed.disableUserEmail.isEmpty() || !parsed.enableUserEmail.isEmpty())
      return runAdminAction(parsed);

    installTerminationHandlers(app);
    raiseDescriptorLimit();
    std::unique_ptr<CloudServer> server = CloudServer::open(parsed.config);
    const quint16 port = server->start();
    if (port == 0) {
      QTextStream(stderr) << "halvoren-cloud: cannot listen on " << parsed.config.listenAddress.toString()
                          << ":" << parsed.config.listenPort << "\n";
      return 1;
    }
    // One machine-readable line, so scripts that pass port 0 can learn the port.
    QTextStream(stdout) << "listening on " << parsed.config.listenAddress.toString() << ":" << port
                        << Qt::endl;
    qDebug().noquote() << "[cloud] data in"
                       << (parsed.config.databaseUrl.isEmpty() ? parsed.config.dataDir
                                                               : QStringLiteral("PostgreSQL"))
                       << "| node"
                       << (server->service().nodeId().isEmpty() ? QStringLiteral("single")
                                                                : server->service().nodeId())
                       << "| TURN" << (parsed.config.turnSecret.isEmpty() ? "off" : "on") << "| STUN"
                       << parsed.config.stunUrls.size() << "url(s)";
    const int code = app.exec();
    // Close frames to every connection, within a bounded wait, before the process ends.
    server.reset();
    qDebug().noquote() << "[cloud] stopped";
    return code;
  } catch (const std::exception& e) {
    QTextStream(stderr) << "halvoren-cloud: " << e.what() << "\n";
    return 1;
  }
}
