/*
 * Opens a remote-desktop or screen-cast session through the XDG desktop portal and sends input
 * into it. open() makes a chain of portal requests (create the session, select devices and
 * sources, start), each a D-Bus call whose real answer comes later as a Response signal, and skips
 * the rest after the first failure. It then records the shared monitors with their PipeWire nodes,
 * fetches the PipeWire descriptor and wakes the virtual input devices. Afterwards the notify
 * methods go through _notify, which drops input the user did not grant and counts what the portal
 * refuses. The destructor closes the session and the descriptor.
 */
#include "platform/linux/portal_remote_desktop_session.h"

#include <QDebug>

// GLib headers use `signals` as an identifier, which Qt defines as a macro.
#undef signals
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

namespace halvoren {

namespace {

// Bus name and object path of the portal; the two interfaces below are both reached at this one
// object.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// Device and source bits of the portal's interfaces.
constexpr guint32 kDeviceKeyboard = 1;
// The values are bits and can be combined: keyboard and pointer together are 1 | 2 = 3, and the
// portal reports the granted devices in the same form.
constexpr guint32 kDevicePointer = 2;
constexpr guint32 kSourceMonitor = 1;
constexpr guint32 kCursorHidden = 1;
constexpr guint32 kCursorEmbedded = 2;
constexpr guint32 kPersistUntilRevoked = 2;

// Drops one reference at the end of the scope, so it must be given a reference that the caller
// owns. A copy would drop the same reference twice; pass on `v` instead.
struct VariantPtr {
  GVariant* v = nullptr;
  ~VariantPtr() {
    if (v) g_variant_unref(v);
  }
};

// Gives for example halvoren_4242_1, then halvoren_4242_2. Only letters, digits and underscores
// appear, because the token becomes an element of a D-Bus object path. Request and session handles
// share the counter, so no two of them are alike within the process.
QString nextToken() {
  static std::atomic<int> counter{0};
  return QStringLiteral("halvoren_%1_%2").arg(::getpid()).arg(++counter);
}

// The portal puts each Request at a path made of the caller's unique name and its token, so
// the Response can be subscribed to before the call (it may come before the call returns).
QString requestPath(GDBusConnection* connection, const QString& token) {
  QString sender = QString::fromUtf8(g_dbus_connection_get_unique_name(connection));
  // The sender ":1.42" becomes "1_42", which with the token halvoren_4242_1 gives
  // /org/freedesktop/portal/desktop/request/1_42/halvoren_4242_1.
  sender.remove(0, 1).replace(u'.', u'_');
  return QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPortalPath), sender, token);
}

// The code starts at a failure value, so a Response that never came cannot pass for a success.
struct Response {
  bool answered = false;
  guint32 code = 2;
  GVariant* results = nullptr;  // a{sv}, owned
};

// Runs one request of the portal and waits on `context` for its Response. options gets the
// handle token added; parameters(options) builds the call's whole parameters. The results
// (which the caller unrefs), or nullptr with *refusal and *error.
GVariant* runRequest(GDBusConnection* connection, GMainContext* context, const char* interface,
                     const char* method, const std::function<GVariant*(GVariantBuilder* options)>& parameters,
                     int timeoutMs, PortalRefusal* refusal, QString* error) {
  const QString token = nextToken();
  const QByteArray path = requestPath(connection, token).toUtf8();
  Response response;
  // The callback is delivered on the context that is the thread's default at this moment, so
  // `context` must already have been pushed by the caller. It writes into a local variable, and
  // for that reason the subscription must end before this function returns.
  const guint subscription = g_dbus_connection_signal_subscribe(
      connection, kPortal, "org.freedesktop.portal.Request", "Response", path.constData(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         gpointer data) {
        auto* r = static_cast<Response*>(data);
        // The @ format takes a reference of its own to the dictionary, so the results outlive the
        // signal's parameters.
        g_variant_get(params, "(u@a{sv})", &r->code, &r->results);
        r->answered = true;
      },
      &response, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // Has to be the token from which the path was built, or the Response would come at a path nobody
  // listens on.
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.toUtf8().constData()));
  GError* callError = nullptr;
  // The 10 seconds cover only the portal's acceptance of the request. The time the user may take
  // is timeoutMs, counted from when this call returns.
  VariantPtr handle{g_dbus_connection_call_sync(connection, kPortal, kPortalPath, interface, method,
                                                parameters(&options), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &callError)};
  if (!handle.v) {
    *refusal = PortalRefusal::failed;
    *error = QStringLiteral("%1: %2").arg(QLatin1String(method), QString::fromUtf8(callError->message));
    g_error_free(callError);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!response.answered && std::chrono::steady_clock::now() < deadline) {
      // A blocking iteration could sleep past the deadline when no signal comes. This one returns
      // at once, and the 5 ms pause keeps the loop from spinning.
      if (!g_main_context_iteration(context, FALSE)) g_usleep(5000);
    }
    if (!response.answered) {
      *refusal = PortalRefusal::timedOut;
      *error = QStringLiteral("%1: no answer within %2 s").arg(QLatin1String(method)).arg(timeoutMs / 1000);
      // The dialog must not stay open for a session nobody waits for.
      g_dbus_connection_call_sync(connection, kPortal, path.constData(), "org.freedesktop.portal.Request",
                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    } else if (response.code == 1) {
      *refusal = PortalRefusal::declined;
      *error = QStringLiteral("%1: the user declined").arg(QLatin1String(method));
    } else if (response.code != 0) {
      *refusal = PortalRefusal::failed;
      *error = QStringLiteral("%1: the portal ended the request").arg(QLatin1String(method));
    }
  }
  // Done on every path, since `response` is about to go out of scope.
  g_dbus_connection_signal_unsubscribe(connection, subscription);
  // On success the reference passes to the caller; in the other cases any results that came with a
  // refusal are released here.
  if (response.answered && response.code == 0) return response.results;
  if (response.results) g_variant_unref(response.results);
  return nullptr;
}

// Start's streams: a(ua{sv}), each with its node and where it sits in the compositor's layout.
// They come in no particular order; sources are numbered left to right, then top to bottom, so
// "screen:0:0" is the same monitor from one session to the next.
void readStreams(GVariant* results, std::vector<SessionMonitor>* monitors, std::vector<quint32>* nodes) {
  // With no streams entry both vectors stay empty, which open() reports as a failure.
  VariantPtr streams{g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"))};
  if (!streams.v) return;
  std::vector<std::pair<SessionMonitor, quint32>> found;
  for (gsize i = 0; i < g_variant_n_children(streams.v); ++i) {
    VariantPtr stream{g_variant_get_child_value(streams.v, i)};
    guint32 node = 0;
    GVariant* rawProps = nullptr;
    // The dictionary comes back as a new reference, which `props` takes over and releases.
    g_variant_get(stream.v, "(u@a{sv})", &node, &rawProps);
    VariantPtr props{rawProps};
    SessionMonitor m;
    g_variant_lookup(props.v, "position", "(ii)", &m.x, &m.y);
    g_variant_lookup(props.v, "size", "(ii)", &m.width, &m.height);
    // The portal gives the size in layout units only; the stream's own format says the pixels,
    // and a picture of another size is scaled to this one.
    m.pixelWidth = m.width;
    m.pixelHeight = m.height;
    // A stream without a usable size is left out entirely, so it does not use up a monitor number.
    if (m.width > 0 && m.height > 0) found.emplace_back(m, node);
  }
  // Compares x first, then y: monitors at (1920,0), (0,1080) and (0,0) end up as (0,0), (0,1080),
  // (1920,0). Mirrored monitors at the same position keep the portal's order.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first.x, a.first.y) < std::pair(b.first.x, b.first.y);
  });
  for (auto& [m, node] : found) {
    // The shown number counts from 1, while the index used elsewhere counts from 0.
    const int index = int(monitors->size()) + 1;
    m.name = QStringLiteral("显示器 %1（%2×%3）").arg(index).arg(m.width).arg(m.height);
    // The portal does not say which is primary; the one at the layout's origin usually is.
    m.primary = m.x == 0 && m.y == 0;
    // Both vectors grow together, so one index finds a monitor and its node.
    monitors->push_back(m);
    nodes->push_back(node);
  }
}

}  // namespace

// The choice can be kept only by the interface that creates the session, so only that version
// counts. With ScreenCast 4 and RemoteDesktop 1, a session without input needs consent once, but
// one with input needs it every time.
PortalConsent portalConsentFor(bool input, uint screenCastVersion, uint remoteDesktopVersion) {
  if (input) return remoteDesktopVersion >= 2 ? PortalConsent::once : PortalConsent::everySession;
  return screenCastVersion >= 4 ? PortalConsent::once : PortalConsent::everySession;
}

// Blocks the calling thread while the user answers, for up to consentTimeoutMs in the Start step
// alone. refusal and error may be null and are written only on failure.
std::shared_ptr<PortalRemoteDesktopSession> PortalRemoteDesktopSession::open(
    const PortalSessionRequest& request, PortalRefusal* refusal, QString* error) {
  PortalRefusal why = PortalRefusal::none;
  QString failure;
  std::shared_ptr<PortalRemoteDesktopSession> session(new PortalRemoteDesktopSession);
  session->_bus = GioBus::openSession();
  session->_consent =
      portalConsentFor(request.input, request.screenCastVersion, request.remoteDesktopVersion);
  const bool persist = session->_consent == PortalConsent::once;
  const char* creator = request.input ? kRemoteDesktop : kScreenCast;
  const QByteArray restore = request.restoreToken.toUtf8();

  // The one way out for success and failure. On failure the last reference to the session goes
  // with open()'s locals, and the destructor closes whatever had been opened by then.
  auto finish = [&]() -> std::shared_ptr<PortalRemoteDesktopSession> {
    if (why == PortalRefusal::none) return session;
    if (refusal) *refusal = why;
    if (error) *error = failure;
    qDebug().noquote() << QStringLiteral("[portal] session refused: %1").arg(failure);
    return nullptr;
  };
  if (!session->_bus) {
    why = PortalRefusal::unreachable;
    failure = QStringLiteral("no session bus");
    return finish();
  }
  GDBusConnection* connection = session->_bus.connection();

  // Responses are awaited on a context of our own, so the application's loop is not re-entered.
  GMainContext* context = g_main_context_new();
  // Pushed before the first request, because runRequest's signal subscriptions bind to the
  // thread's default context.
  g_main_context_push_thread_default(context);
  auto step = [&](const char* interface, const char* method,
                  const std::function<GVariant*(GVariantBuilder*)>& parameters, int timeoutMs) -> GVariant* {
    // Once a step has failed the later ones return without calling the portal, so the sequence
    // below needs no check after each step and the first failure is the one reported.
    if (why != PortalRefusal::none) return nullptr;
    return runRequest(connection, context, interface, method, parameters, timeoutMs, &why, &failure);
  };

  // Names the session, not a request; runRequest makes a separate token for each request.
  const QByteArray sessionToken = nextToken().toUtf8();
  VariantPtr created{step(
      creator, "CreateSession",
      [&](GVariantBuilder* options) {
        g_variant_builder_add(options, "{sv}", "session_handle_token",
                              g_variant_new_string(sessionToken.constData()));
        return g_variant_new("(a{sv})", options);
      },
      10000)};
  if (created.v) {
    const gchar* handle = nullptr;
    // The &s format borrows the string from `created`, so it is copied into the session here.
    if (g_variant_lookup(created.v, "session_handle", "&s", &handle))
      session->_sessionHandle = QString::fromUtf8(handle);
    if (session->_sessionHandle.isEmpty()) {
      why = PortalRefusal::failed;
      failure = QStringLiteral("CreateSession: no session handle");
    }
  }
  // Declared at this level because the parameter builders below use its bytes when their step
  // runs.
  const QByteArray handle = session->_sessionHandle.toUtf8();
  // Devices and sources have to be selected before Start, which shows the user everything that was
  // asked for.
  if (request.input) {
    VariantPtr devices{step(
        kRemoteDesktop, "SelectDevices",
        [&](GVariantBuilder* options) {
          g_variant_builder_add(options, "{sv}", "types",
                                g_variant_new_uint32(kDeviceKeyboard | kDevicePointer));
          // From version 2 the remote desktop keeps its choice, sources included.
          if (persist) {
            g_variant_builder_add(options, "{sv}", "persist_mode",
                                  g_variant_new_uint32(kPersistUntilRevoked));
            if (!restore.isEmpty())
              g_variant_builder_add(options, "{sv}", "restore_token",
                                    g_variant_new_string(restore.constData()));
          }
          return g_variant_new("(oa{sv})", handle.constData(), options);
        },
        10000)};
  }
  VariantPtr sources{step(
      kScreenCast, "SelectSources",
      [&](GVariantBuilder* options) {
        g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
        // Lets the user share several monitors in one session, each with its own stream.
        g_variant_builder_add(options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
        if (request.screenCastVersion >= 2)
          g_variant_builder_add(options, "{sv}", "cursor_mode",
                                g_variant_new_uint32(request.embedCursor ? kCursorEmbedded : kCursorHidden));
        // A remote-desktop session's choice is kept by SelectDevices, never here.
        if (persist && !request.input) {
          g_variant_builder_add(options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
          if (!restore.isEmpty())
            g_variant_builder_add(options, "{sv}", "restore_token",
                                  g_variant_new_string(restore.constData()));
        }
        return g_variant_new("(oa{sv})", handle.constData(), options);
      },
      10000)};
  // The step that waits for the user, and so the one given the caller's time limit instead of 10
  // seconds.
  VariantPtr started{step(
      creator, "Start",
      [&](GVariantBuilder* options) { return g_variant_new("(osa{sv})", handle.constData(), "", options); },
      request.consentTimeoutMs)};
  // Popped on the thread that pushed it, before any return, so the thread gets its former default
  // context back.
  g_main_context_pop_thread_default(context);
  // Drain what the unsubscriptions scheduled before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  if (why != PortalRefusal::none) return finish();

  // With no refusal recorded, Start has returned its results, so started.v is not null here.
  readStreams(started.v, &session->_monitors, &session->_nodes);
  const gchar* token = nullptr;
  // Borrowed from `started` and copied. The entry may be missing, and the session's token then
  // stays as it was.
  if (g_variant_lookup(started.v, "restore_token", "&s", &token))
    session->_restoreToken = QString::fromUtf8(token);
  // The user may grant less than was asked for: a value of 2 sets _pointer and clears _keyboard,
  // and _notify then drops key events.
  guint32 devices = 0;
  if (request.input && g_variant_lookup(started.v, "devices", "u", &devices)) {
    session->_pointer = (devices & kDevicePointer) != 0;
    session->_keyboard = (devices & kDeviceKeyboard) != 0;
  }
  session->_cursorEmbedded = request.embedCursor;
  // Without a monitor there is nothing to record and no node to aim absolute pointer motion at.
  if (session->_monitors.empty()) {
    why = PortalRefusal::failed;
    failure = QStringLiteral("Start: the portal shares no monitor");
    return finish();
  }

  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  GError* fdError = nullptr;
  VariantPtr remote{g_dbus_connection_call_with_unix_fd_list_sync(
      connection, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", handle.constData(), &none), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      10000, nullptr, &fds, nullptr, &fdError)};
  if (!remote.v) {
    why = PortalRefusal::failed;
    failure = QStringLiteral("OpenPipeWireRemote: %1").arg(QString::fromUtf8(fdError->message));
    g_error_free(fdError);
    return finish();
  }
  // The reply carries an index into the descriptor list that came with the message, not a
  // descriptor number.
  gint32 fdIndex = -1;
  g_variant_get(remote.v, "(h)", &fdIndex);
  // The list hands out a duplicate, so releasing the list leaves ours open. The session owns it
  // and closes it in its destructor; a capture stream makes a duplicate of its own.
  session->_pipeWireFd = g_unix_fd_list_get(fds, fdIndex, nullptr);
  g_object_unref(fds);
  if (session->_pipeWireFd < 0) {
    why = PortalRefusal::failed;
    failure = QStringLiteral("OpenPipeWireRemote: no descriptor");
    return finish();
  }

  // As with the compositor's own sessions: its virtual pointer and keyboard join the seat on
  // their first event and what arrives in that moment is lost to clients, so both are made now
  // with a motion by nothing and a tap of a lone Shift, which no application acts on.
  if (session->_pointer) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // This motion is relative, so it needs no stream and leaves the pointer where it is.
    session->_notify("NotifyPointerMotion",
                     g_variant_new("(oa{sv}dd)", handle.constData(), &options, 0.0, 0.0), true);
  }
  // No check for a keyboard is needed, as _notify drops both calls when none was granted. The
  // release has to follow, or Shift would stay held down.
  session->notifyKeyboardKeycode(42, true);  // KEY_LEFTSHIFT
  session->notifyKeyboardKeycode(42, false);

  QStringList shown;
  for (size_t i = 0; i < session->_monitors.size(); ++i)
    shown << QStringLiteral("%1x%2+%3+%4 node %5")
                 .arg(session->_monitors[i].width)
                 .arg(session->_monitors[i].height)
                 .arg(session->_monitors[i].x)
                 .arg(session->_monitors[i].y)
                 .arg(session->_nodes[i]);
  qDebug().noquote() << QStringLiteral("[portal] %1 session %2 (input %3, %4): %5")
                            .arg(request.input ? QStringLiteral("remote-desktop")
                                               : QStringLiteral("screen-cast"),
                                 session->_sessionHandle,
                                 !request.input            ? QStringLiteral("not asked")
                                 : session->acceptsInput() ? QStringLiteral("granted")
                                                           : QStringLiteral("refused"),
                                 request.restoreToken.isEmpty() ? QStringLiteral("asked")
                                                                : QStringLiteral("restore token offered"),
                                 shown.join(u", "));
  return finish();
}

// A session whose CreateSession never succeeded has no handle and so nothing to close at the
// portal. An error from Close is ignored, since the session is going away in any case.
PortalRemoteDesktopSession::~PortalRemoteDesktopSession() {
  if (!_sessionHandle.isEmpty() && _bus) {
    QString ignored;
    VariantPtr reply{_bus.call(kPortal, _sessionHandle, "org.freedesktop.portal.Session", "Close", nullptr,
                               &ignored, 2000)};
  }
  if (_pipeWireFd >= 0) ::close(_pipeWireFd);
}

// A negative index is turned away before the cast, which would otherwise make it a huge positive
// one.
std::optional<quint32> PortalRemoteDesktopSession::pipeWireNode(int index) const {
  if (index < 0 || size_t(index) >= _nodes.size()) return std::nullopt;
  return _nodes[size_t(index)];
}

void PortalRemoteDesktopSession::_notify(const char* method, GVariant* parameters, bool pointer) {
  // `parameters` arrives with a floating reference. Dropping the event therefore means sinking
  // that reference and then releasing it, or the variant would leak.
  if (!(pointer ? _pointer : _keyboard)) {
    // Not granted: the portal would refuse each one.
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  // The reply may come after the session has gone. The callback holds neither `this` nor a strong
  // reference, so a late reply finds the lock empty and does nothing.
  std::weak_ptr<CallState> calls = _calls;
  const QString name = QString::fromLatin1(method);
  _bus.callAsync(kPortal, QString::fromLatin1(kPortalPath), kRemoteDesktop, method, parameters,
                 [calls, name](const QString& error) {
                   auto state = calls.lock();
                   // An empty error means that the portal accepted the event.
                   if (!state || error.isEmpty()) return;
                   ++state->failed;
                   state->lastFailure = QStringLiteral("%1: %2").arg(name, error);
                   qDebug().noquote() << QStringLiteral("[portal] input refused: %1").arg(state->lastFailure);
                 });
}

namespace {

// The result is floating and is taken over by the @a{sv} in the g_variant_new call it is passed
// to, so callers do not release it.
GVariant* noOptions() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

}  // namespace

// The portal identifies a monitor by its stream's node, so the index is translated first and an
// unknown one is ignored. The temporary UTF-8 handle lives until the end of the statement, and
// g_variant_new copies the string.
void PortalRemoteDesktopSession::notifyPointerMotionAbsolute(int monitorIndex, double x, double y) {
  const auto node = pipeWireNode(monitorIndex);
  if (!node) return;
  _notify("NotifyPointerMotionAbsolute",
          g_variant_new("(o@a{sv}udd)", _sessionHandle.toUtf8().constData(), noOptions(), *node, x, y), true);
}

// The state is sent as an unsigned 1 for a press and 0 for a release, as in the keyboard calls
// below.
void PortalRemoteDesktopSession::notifyPointerButton(int evdevButton, bool pressed) {
  _notify("NotifyPointerButton",
          g_variant_new("(o@a{sv}iu)", _sessionHandle.toUtf8().constData(), noOptions(), evdevButton,
                        guint32(pressed ? 1 : 0)),
          true);
}

// Carries whole wheel steps; smooth distances go through notifyPointerAxis.
void PortalRemoteDesktopSession::notifyPointerAxisDiscrete(uint axis, int steps) {
  _notify("NotifyPointerAxisDiscrete",
          g_variant_new("(o@a{sv}ui)", _sessionHandle.toUtf8().constData(), noOptions(), axis, steps), true);
}

void PortalRemoteDesktopSession::notifyPointerAxis(double dx, double dy) {
  // Each event ends its own scroll (no kinetic tail).
  GVariantBuilder options;
  // The builder is consumed when g_variant_new reads it as a{sv}, so each call needs a new one.
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "finish", g_variant_new_boolean(TRUE));
  _notify("NotifyPointerAxis",
          g_variant_new("(oa{sv}dd)", _sessionHandle.toUtf8().constData(), &options, dx, dy), true);
}

// The portal's signature has a signed keysym, hence the cast; values such as 0x01004E2D fit
// unchanged. The final false makes _notify check the keyboard grant instead of the pointer's.
void PortalRemoteDesktopSession::notifyKeyboardKeysym(uint keysym, bool pressed) {
  _notify("NotifyKeyboardKeysym",
          g_variant_new("(o@a{sv}iu)", _sessionHandle.toUtf8().constData(), noOptions(), gint32(keysym),
                        guint32(pressed ? 1 : 0)),
          false);
}

// Takes evdev codes, not X11 ones, which are 8 higher: left Shift is 42 here, not 50.
void PortalRemoteDesktopSession::notifyKeyboardKeycode(uint evdevKeycode, bool pressed) {
  _notify("NotifyKeyboardKeycode",
          g_variant_new("(o@a{sv}iu)", _sessionHandle.toUtf8().constData(), noOptions(), gint32(evdevKeycode),
                        guint32(pressed ? 1 : 0)),
          false);
}

}  // namespace halvoren
