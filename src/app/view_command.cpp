#include "app/view_command.h"

#include "app/headless_app.h"
#include "app/viewer_hold.h"

#include "core/app_config.h"
#include "core/async/task_scope.h"
#include "core/local_prefs.h"
#include "platform/clipboard.h"
#include "platform/ime_lock.h"
#include "platform/plugin_registry.h"
#include "platform/termination_request.h"
#include "rtc/peer_connection_factory.h"
#include "rtc/video_frame.h"
#include "services/api/local_cloud_prefs.h"
#include "services/service_container.h"
#include "services/session/clipboard_sync.h"
#include "services/session/ice_server_list.h"
#include "services/session/session_status.h"
#include "services/session/webrtc_session.h"
#include "services/signal/signal_client.h"
#include "services/viewer/host_ime.h"
#include "services/viewer/viewer_connection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>

namespace halvoren {
namespace {

constexpr int kDefaultTimeoutMs = 30000;

// Without a window this viewer is never the active tab and never takes the keyboard, so there
// is no input method to keep out of the way.
class NoKeyboardCapture final : public ImeLock {
 public:
  void disable() override {}
  void restore() override {}
};

QString readPassword() {
  const QByteArray fromEnv = qgetenv("HALVOREN_DEVICE_PASSWORD");
  if (!fromEnv.isEmpty()) return QString::fromUtf8(fromEnv).trimmed();
  std::string line;
  std::getline(std::cin, line);
  return QString::fromStdString(line).trimmed();
}

QImage toImage(const rtc::VideoFrame& frame) {
  // BGRx in memory is what the toolkit calls RGB32 on a little-endian machine.
  return QImage(reinterpret_cast<const uchar*>(frame.data.constData()), frame.width, frame.height,
                frame.stride, QImage::Format_RGB32)
      .copy();
}

}  // namespace

bool isViewCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--view") == 0 || std::strcmp(argv[i], "--lan") == 0) return true;
  }
  return false;
}

int runViewCommand(int argc, char** argv, PluginRegistry& plugins) {
  const std::unique_ptr<QCoreApplication> application = makeHeadlessApp(argc, argv);
  QCoreApplication& app = *application;
  QCoreApplication::setApplicationName(QStringLiteral("Halvoren"));
  QCoreApplication::setOrganizationName(QStringLiteral("Halvoren"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Connects to a remote host without a window."));
  parser.addHelpOption();
  const QCommandLineOption view(QStringLiteral("view"), QStringLiteral("Device code of the host."),
                                QStringLiteral("CODE"));
  const QCommandLineOption lan(QStringLiteral("lan"),
                               QStringLiteral("IPv4 address of a host on this network."),
                               QStringLiteral("ADDRESS"));
  const QCommandLineOption snapshot(QStringLiteral("snapshot"),
                                    QStringLiteral("Write the first picture as PNG, then hang up."),
                                    QStringLiteral("FILE"));
  const QCommandLineOption timeout(
      QStringLiteral("timeout-ms"),
      QStringLiteral("Give up when no picture arrived in time (with --snapshot)."), QStringLiteral("MS"),
      QString::number(kDefaultTimeoutMs));
  const QCommandLineOption noPublicStun(
      QStringLiteral("no-public-stun"),
      QStringLiteral("Use only the ICE servers the cloud supplies (isolated networks)."));
  const QCommandLineOption send(QStringLiteral("send"),
                                QStringLiteral("Send a file to the host once connected, then hang up."),
                                QStringLiteral("FILE"));
  const QCommandLineOption hold(
      QStringLiteral("hold"),
      QStringLiteral(
          "Keep the session: move the pointer and type every second, retry after a failure, "
          "print a state line every few seconds. Ends on SIGINT/SIGTERM or when the host ends it."));
  const QCommandLineOption holdFile(QStringLiteral("hold-send"),
                                    QStringLiteral("With --hold: send this file to the host every minute."),
                                    QStringLiteral("FILE"));
  parser.addOptions({view, lan, snapshot, timeout, noPublicStun, send, hold, holdFile});
  parser.process(app);

  QTextStream out(stdout);
  QTextStream err(stderr);
  const QString code = parser.isSet(lan) ? parser.value(lan) : parser.value(view).remove(QLatin1Char(' '));
  if (code.isEmpty()) {
    err << "halvoren: --view needs a device code (or --lan an address)\n";
    return 2;
  }
  if (parser.isSet(lan) && !ViewerConnection::isLanAddress(code)) {
    err << "halvoren: --lan needs a dotted IPv4 address\n";
    return 2;
  }
  const QString password = readPassword();
  const QString snapshotPath = parser.value(snapshot);
  const QString sendPath = parser.value(send);
  if (parser.isSet(send) && !QFileInfo(sendPath).isFile()) {
    err << "halvoren: --send needs an existing file\n";
    return 2;
  }
  const bool holding = parser.isSet(hold);
  const QString holdSendPath = parser.value(holdFile);
  if (parser.isSet(holdFile) && (!holding || !QFileInfo(holdSendPath).isFile())) {
    err << "halvoren: --hold-send needs --hold and an existing file\n";
    return 2;
  }
  if (holding && (parser.isSet(snapshot) || parser.isSet(send))) {
    err << "halvoren: --hold goes with neither --snapshot nor --send\n";
    return 2;
  }

  const AppConfig config = AppConfig::load();
  ServiceContainer services(config, plugins);
  std::unique_ptr<rtc::PeerConnectionFactory> factory = plugins.create<rtc::PeerConnectionFactory>("rtc");
  if (!factory) {
    err << "halvoren: no WebRTC backend in this build\n";
    return 1;
  }
  NoKeyboardCapture imeBackend;
  HostIme ime(imeBackend);

  ViewerConnectionInputs inputs;
  inputs.deviceCode = code;
  inputs.password = password;
  inputs.title = code;
  inputs.active = false;
  inputs.close = [] { QCoreApplication::exit(1); };
  ViewerConnectionServices viewerServices{services.sessionApi(), ime, services.clock()};
  const bool publicStun = !parser.isSet(noPublicStun);
  viewerServices.createSession = [&](QVariantList ice, QString sessionId, SignalSender& signal) {
    WebrtcSessionServices sessionServices{*factory, services.clock()};
    sessionServices.builtInStunUrls =
        builtInStunUrlsFor(services.localPrefs(), publicStun ? defaultStunUrls() : QStringList{});
    if (ClipboardBridge* clipboard = services.clipboardBridge()) {
      sessionServices.companions.clipboard = [clipboard](SessionContext& s) {
        return std::make_unique<ClipboardSync>(s, *clipboard);
      };
    }
    return std::make_unique<WebrtcSession>(ice, WebrtcRole::viewer, sessionId, signal, sessionServices);
  };
  viewerServices.rememberRemote = [&services](const QString& deviceCode, const QString& pw) {
    // A history that cannot be written (a locked keyring) costs the entry, not the session.
    try {
      services.localPrefs().rememberRemote(deviceCode, pw);
    } catch (const std::exception& e) {
      qDebug().noquote() << "[view] remote not remembered:" << e.what();
    }
  };
  auto signal = std::make_unique<SignalClient>(config, services.cloudPrefs(), services.clock());
  auto connection = std::make_unique<ViewerConnection>(inputs, std::move(signal), viewerServices);

  bool decoded = false;
  bool sent = false;
  bool sending = false;
  bool finishing = false;
  QString lastLine;
  TaskScope scope;  // after the connection: its frames use it
  auto finish = [&](int status) {
    if (finishing) return;
    finishing = true;
    // Hang up first so the host and the cloud see a clean end, then leave the loop.
    (void)scope.spawn(
        [](ViewerConnection* c, int code) -> Task<> {
          auto disposing = c->dispose();
          co_await std::move(disposing);
          QCoreApplication::exit(code);
        }(connection.get(), status),
        "[view] hang up");
  };
  QObject::connect(connection.get(), &ViewerConnection::changed, &app, [&] {
    const auto& v = connection->view();
    const QString line = v.detail ? v.status + QStringLiteral(" (") + *v.detail + QLatin1Char(')') : v.status;
    if (line != lastLine) {
      lastLine = line;
      out << "[view] " << line << Qt::endl;
    }
    if (v.failed && !decoded && !sending && !holding) finish(1);
  });
  QObject::connect(connection.get(), &ViewerConnection::sessionChanged, &app, [&](WebrtcSession* session) {
    if (!session) return;
    QPointer<WebrtcSession> guard = session;
    if (!sendPath.isEmpty()) {
      QObject::connect(session, &WebrtcSession::fileEvents, &app, [&](const FileXferEvent& e) {
        if (e.kind != QLatin1String("file_progress")) return;
        // One line, rewritten in place.
        out << "\r[send] " << e.name.value_or(QString()) << ' ' << e.percent.value_or(0) << "% "
            << e.speed.value_or(QString()) << "    " << Qt::flush;
      });
      // Sent once the path is up; the file goes out at most once per run.
      QObject::connect(session, &WebrtcSession::statusEvents, &app, [&, guard](const SessionStatus& s) {
        if (sending || !guard || s.code != status_code::ice ||
            (s.detail != QLatin1String("connected") && s.detail != QLatin1String("completed")))
          return;
        sending = true;
        (void)scope.spawn(
            [](QPointer<WebrtcSession> target, QString path, QTextStream& o, QTextStream& e, bool& done,
               std::function<void(int)> end) -> Task<> {
              try {
                if (!target) throw std::runtime_error("disposed");
                Task<> transfer = target->fileTransfer().sendFile(path);
                co_await std::move(transfer);
                done = true;
                o << Qt::endl << "[send] confirmed by the host" << Qt::endl;
                end(0);
              } catch (const std::exception& error) {
                o << Qt::endl;
                e << "halvoren: sending failed: " << error.what() << Qt::endl;
                end(1);
              }
            }(guard, sendPath, out, err, sent, finish),
            "[view] send");
      });
    }
    QObject::connect(&session->remoteRenderer(), &rtc::VideoRenderer::frameReady, &app, [&, guard] {
      if (!guard || decoded) return;
      const auto frame = guard->remoteRenderer().takeFrame();
      if (!frame || !frame->isValid()) return;
      decoded = true;
      out << "[view] picture " << frame->width << "x" << frame->height << Qt::endl;
      if (snapshotPath.isEmpty()) return;
      const bool saved = toImage(*frame).save(snapshotPath, "PNG");
      if (!saved) err << "halvoren: cannot write " << snapshotPath << Qt::endl;
      finish(saved ? 0 : 1);
    });
  });
  std::unique_ptr<ViewerHold> holder;
  std::unique_ptr<TerminationRequest> termination;
  if (holding) {
    holder = std::make_unique<ViewerHold>(*connection, holdSendPath, out);
    // A held session ends only when asked to; it hangs up first like every other end.
    termination = plugins.create<TerminationRequest>("signals");
    if (termination)
      QObject::connect(termination.get(), &TerminationRequest::requested, &app, [&](int) { finish(0); });
  }

  QTimer deadline;
  if (!snapshotPath.isEmpty()) {
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &app, [&] {
      if (decoded) return;
      err << "halvoren: no picture within the time limit" << Qt::endl;
      finish(1);
    });
    deadline.start(parser.value(timeout).toInt());
  }

  out << "[view] " << connection->view().status << Qt::endl;
  lastLine = connection->view().status;
  connection->start();
  const int status = app.exec();
  scope.cancelAll();
  holder.reset();
  connection.reset();
  if (holding) return status;
  // Success is the host's confirmation when sending, a decoded picture otherwise.
  const bool succeeded = sendPath.isEmpty() ? decoded : sent;
  return succeeded ? status : (status == 0 ? 1 : status);
}

}  // namespace halvoren
