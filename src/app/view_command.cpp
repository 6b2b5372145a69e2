#include "app/view_command.h"

#include "app/command_console.h"
#include "app/command_line.h"
#include "app/command_sign_in.h"
#include "app/headless_app.h"
#include "app/viewer_hold.h"

#include "app/command_line_wording.h"
#include "app/console_state_line.h"
#include "core/app_config.h"
#include "core/async/task_scope.h"
#include "core/local_prefs.h"
#include "platform/clipboard.h"
#include "platform/ime_lock.h"
#include "platform/plugin_registry.h"
#include "platform/termination_request.h"
#include "rtc/peer_connection_factory.h"
#include "rtc/video_frame.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/cloud/signal_client.h"
#include "services/service_container.h"
#include "services/session/clipboard_sync.h"
#include "services/session/ice_server_list.h"
#include "services/session/session_status.h"
#include "services/session/webrtc_session.h"
#include "services/viewer/host_ime.h"
#include "services/viewer/viewer_connection.h"
#include "wording/viewer_wording.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <optional>

namespace halvoren {
namespace {

// Serves as the default text of --timeout-ms, which has an effect only together with --snapshot.
constexpr int kDefaultTimeoutMs = 30000;

// Without a window this viewer is never the active tab and never takes the keyboard, so there
// is no input method to keep out of the way.
class NoKeyboardCapture final : public ImeLock {
 public:
  void disable() override {}
  void restore() override {}
};

// Read after the account password, so that both can come from standard input, one line each.
QString readDevicePassword() {
  const QByteArray fromEnv = qgetenv("HALVOREN_DEVICE_PASSWORD");
  if (!fromEnv.isEmpty()) return QString::fromUtf8(fromEnv).trimmed();
  return readInputLine().trimmed();
}

// Why the connection ended, for standard error: the reason as the connection words it, and its
// code for scripts. An expired sign-in says how to sign in again.
QString failureLine(const ViewerConnectionView& view) {
  QString text;
  if (view.failure == QLatin1String("unauthorized")) {
    text = CommandLineWording::signInExpired();
  } else {
    const std::optional<QString> detail = ViewerWording::detail(view);
    const QString status = ViewerWording::statusLine(view);
    text = detail ? status + QStringLiteral("：") + *detail : status;
  }
  if (!view.failure.isEmpty()) text += QStringLiteral(" (") + view.failure + QLatin1Char(')');
  return text;
}

// The QImage built on the frame's bytes only borrows them, so copy() gives the result its own
// pixels and lets it outlive the frame. The stride is passed because rows may be padded beyond
// width * 4 bytes.
QImage toImage(const rtc::VideoFrame& frame) {
  // BGRx in memory is what the toolkit calls RGB32 on a little-endian machine.
  return QImage(reinterpret_cast<const uchar*>(frame.data.constData()), frame.width, frame.height,
                frame.stride, QImage::Format_RGB32)
      .copy();
}

}  // namespace

int runViewCommand(int argc, char** argv, const CommandLine& command, PluginRegistry& plugins) {
  const bool lanMode = command.mode() == CommandMode::lan;
  const char* modeName = lanMode ? "lan" : "view";
  const QString code = lanMode ? command.value(QStringLiteral("lan")).trimmed()
                               : command.value(QStringLiteral("view")).remove(QLatin1Char(' '));
  if (lanMode && !ViewerConnection::isLanAddress(code))
    return printUsageError(CommandLineWording::lanNeedsAddress());
  if (code.isEmpty()) return printUsageError(CommandLineWording::viewNeedsCode());
  const QString snapshotPath = command.value(QStringLiteral("snapshot"));
  const QString sendPath = command.value(QStringLiteral("send"));
  if (command.isSet(QStringLiteral("send")) && !QFileInfo(sendPath).isFile())
    return printUsageError(CommandLineWording::sendNeedsFile());
  const bool holding = command.isSet(QStringLiteral("hold"));
  const QString holdSendPath = command.value(QStringLiteral("hold-send"));
  if (command.isSet(QStringLiteral("hold-send")) && (!holding || !QFileInfo(holdSendPath).isFile()))
    return printUsageError(CommandLineWording::holdSendNeedsHold());
  if (holding && (command.isSet(QStringLiteral("snapshot")) || command.isSet(QStringLiteral("send"))))
    return printUsageError(CommandLineWording::holdAlone());
  int timeoutMs = kDefaultTimeoutMs;
  if (command.isSet(QStringLiteral("timeout-ms"))) {
    bool number = false;
    timeoutMs = command.value(QStringLiteral("timeout-ms")).toInt(&number);
    if (!number || timeoutMs <= 0) return printUsageError(CommandLineWording::timeoutNeedsNumber());
  }

  const std::unique_ptr<QCoreApplication> application = makeHeadlessApp(argc, argv);
  QCoreApplication& app = *application;
  QCoreApplication::setApplicationName(QStringLiteral("Halvoren"));
  QCoreApplication::setOrganizationName(QStringLiteral("Halvoren"));
  QTextStream out(stdout);
  QTextStream err(stderr);

  const AppConfig config = AppConfig::load();
  ServiceContainer services(config, plugins);
  // The LAN path needs no account. The account password, when one is needed, is read first.
  std::optional<CommandSignIn> signIn;
  if (!lanMode) signIn.emplace(services, command.optionalValue(QStringLiteral("email")));
  const QString password = readDevicePassword();
  std::unique_ptr<rtc::PeerConnectionFactory> factory = plugins.create<rtc::PeerConnectionFactory>("rtc");
  if (!factory) {
    printModeError(modeName, CommandLineWording::noRtcBackend());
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
  const bool publicStun = !command.isSet(QStringLiteral("no-public-stun"));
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
  QString lastMachineLine;
  TaskScope scope;  // after the connection: its frames use it
  auto finish = [&](int status) {
    if (finishing) return;
    finishing = true;
    // Hang up first so the host and the cloud see a clean end, then leave the loop. The end may
    // come before the loop runs (a failure the start met at once), hence the queued exit.
    (void)scope.spawn(
        [](ViewerConnection* c, int code) -> Task<> {
          auto disposing = c->dispose();
          co_await std::move(disposing);
          exitLoop(code);
        }(connection.get(), status),
        "[view] hang up");
  };
  QObject::connect(connection.get(), &ViewerConnection::changed, &app, [&] {
    const auto& v = connection->view();
    const std::optional<QString> detail = ViewerWording::detail(v);
    const QString status = ViewerWording::statusLine(v);
    const QString line = detail ? status + QStringLiteral(" (") + *detail + QLatin1Char(')') : status;
    if (line != lastLine) {
      lastLine = line;
      out << "[view] " << line << Qt::endl;
    }
    if (ConsoleStateLine::enabled()) {
      const QString machine = ConsoleStateLine::forViewer(v);
      if (machine != lastMachineLine) {
        lastMachineLine = machine;
        out << "[view] " << machine << Qt::endl;
      }
    }
    if (!v.failed || finishing) return;
    // A held session tries again unless no attempt can get past the failure; a transfer under
    // way ends through its own failure.
    if (holding ? !ViewerConnection::isFinalFailure(v.failure) : sending) return;
    printModeError(modeName, failureLine(v));
    finish(1);
  });
  // What the desktop viewer shows for a moment (a refusal of the host, say) is a line here.
  QObject::connect(connection.get(), &ViewerConnection::notice, &app, [&](const ViewerNotice& notice, int) {
    out << "[view] " << CommandLineWording::viewerNotice(ViewerWording::notice(notice)) << Qt::endl;
  });
  QObject::connect(connection.get(), &ViewerConnection::sessionChanged, &app, [&](WebrtcSession* session) {
    if (!session) return;
    QPointer<WebrtcSession> guard = session;
    if (!sendPath.isEmpty()) {
      QObject::connect(session, &WebrtcSession::fileEvents, &app, [&](const FileXferEvent& e) {
        if (e.kind != FileXferKind::progress) return;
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
                e << "halvoren: " << CommandLineWording::sendFailed(QString::fromUtf8(error.what()))
                  << Qt::endl;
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
      if (!saved) printModeError(modeName, CommandLineWording::cannotWrite(snapshotPath));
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
      printModeError(modeName, CommandLineWording::noPicture());
      finish(1);
    });
    deadline.start(timeoutMs);
  }

  lastLine = ViewerWording::statusLine(connection->view());
  out << "[view] " << lastLine << Qt::endl;
  if (ConsoleStateLine::enabled()) {
    lastMachineLine = ConsoleStateLine::forViewer(connection->view());
    out << "[view] " << lastMachineLine << Qt::endl;
  }
  (void)scope.spawn(
      [](std::optional<CommandSignIn>& signIn, ViewerConnection& c, const char* mode,
         std::function<void(int)> end) -> Task<> {
        std::exception_ptr failure;
        try {
          if (signIn) co_await signIn->ensureSignedIn();
        } catch (...) {
          failure = std::current_exception();
        }
        if (!failure) {
          c.start();
          co_return;
        }
        printModeError(mode, CommandSignIn::describe(failure));
        end(1);
      }(signIn, *connection, modeName, finish),
      "[view] sign in");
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
