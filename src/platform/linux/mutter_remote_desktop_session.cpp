#include "platform/linux/mutter_remote_desktop_session.h"

#include <QDebug>

// GLib headers use `signals` as an identifier, which Qt defines as a macro.
#undef signals
#include <gio/gio.h>

#include <chrono>

namespace halvoren {

namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";

struct VariantPtr {
  GVariant* v = nullptr;
  ~VariantPtr() {
    if (v) g_variant_unref(v);
  }
};

// GetCurrentState: (u serial, a((ssss)a(siiddada{sv})a{sv}) monitors,
// a(iiduba(ssss)a{sv}) logical monitors, a{sv} properties).
std::vector<SessionMonitor> readMonitors(const GioBus& bus, QString* error) {
  VariantPtr reply{bus.call(kDisplayConfig, QStringLiteral("/org/gnome/Mutter/DisplayConfig"), kDisplayConfig,
                            "GetCurrentState", nullptr, error)};
  std::vector<SessionMonitor> out;
  if (!reply.v) return out;
  VariantPtr monitors{g_variant_get_child_value(reply.v, 1)};
  VariantPtr logical{g_variant_get_child_value(reply.v, 2)};
  VariantPtr properties{g_variant_get_child_value(reply.v, 3)};
  guint32 layoutMode = 1;
  g_variant_lookup(properties.v, "layout-mode", "u", &layoutMode);

  for (gsize i = 0; i < g_variant_n_children(monitors.v); ++i) {
    VariantPtr monitor{g_variant_get_child_value(monitors.v, i)};
    const gchar* connector = nullptr;
    g_variant_get_child(monitor.v, 0, "(&ssss)", &connector, nullptr, nullptr, nullptr);
    SessionMonitor m;
    m.connector = QString::fromUtf8(connector);
    VariantPtr modes{g_variant_get_child_value(monitor.v, 1)};
    for (gsize j = 0; j < g_variant_n_children(modes.v); ++j) {
      VariantPtr mode{g_variant_get_child_value(modes.v, j)};
      gint32 w = 0, h = 0;
      g_variant_get_child(mode.v, 1, "i", &w);
      g_variant_get_child(mode.v, 2, "i", &h);
      VariantPtr modeProps{g_variant_get_child_value(mode.v, 6)};
      gboolean current = FALSE;
      g_variant_lookup(modeProps.v, "is-current", "b", &current);
      if (current) {
        m.pixelWidth = w;
        m.pixelHeight = h;
      }
    }
    VariantPtr monitorProps{g_variant_get_child_value(monitor.v, 2)};
    const gchar* displayName = nullptr;
    if (g_variant_lookup(monitorProps.v, "display-name", "&s", &displayName) && displayName && *displayName)
      m.name = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(displayName), m.connector);
    else
      m.name = m.connector;

    // Place it through the logical monitor that shows it; a monitor that is off has none.
    bool placed = false;
    for (gsize k = 0; k < g_variant_n_children(logical.v) && !placed; ++k) {
      VariantPtr lm{g_variant_get_child_value(logical.v, k)};
      gint32 x = 0, y = 0;
      gdouble scale = 1;
      guint32 transform = 0;
      gboolean primary = FALSE;
      GVariantIter* shown = nullptr;
      g_variant_get(lm.v, "(iiduba(ssss)@a{sv})", &x, &y, &scale, &transform, &primary, &shown, nullptr);
      const gchar* shownConnector = nullptr;
      while (g_variant_iter_next(shown, "(&ssss)", &shownConnector, nullptr, nullptr, nullptr)) {
        if (m.connector == QString::fromUtf8(shownConnector)) placed = true;
      }
      g_variant_iter_free(shown);
      if (!placed) continue;
      int w = m.pixelWidth, h = m.pixelHeight;
      if (transform % 2 == 1) std::swap(w, h);  // rotated a quarter turn
      // In the logical layout a scaled monitor takes less room than its pixels.
      if (layoutMode == 1 && scale > 0) {
        w = int(w / scale + 0.5);
        h = int(h / scale + 0.5);
      }
      m.x = x;
      m.y = y;
      m.width = w;
      m.height = h;
      m.primary = primary;
    }
    if (placed && m.pixelWidth > 0) out.push_back(m);
  }
  if (out.empty() && error && error->isEmpty())
    *error = QStringLiteral("the compositor reports no active monitor");
  return out;
}

QString objectPathOf(GVariant* reply) {
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  return QString::fromUtf8(path);
}

}  // namespace

std::shared_ptr<MutterRemoteDesktopSession> MutterRemoteDesktopSession::open(MutterCursorMode cursorMode,
                                                                             QString* error) {
  QString failure;
  auto fail = [&](const QString& why) -> std::shared_ptr<MutterRemoteDesktopSession> {
    if (error) *error = why;
    qDebug().noquote() << QStringLiteral("[mutter] session refused: %1").arg(why);
    return nullptr;
  };
  std::shared_ptr<MutterRemoteDesktopSession> session(new MutterRemoteDesktopSession);
  session->_cursorMode = cursorMode;
  session->_bus = GioBus::openSession();
  if (!session->_bus) return fail(QStringLiteral("no session bus"));
  const GioBus& bus = session->_bus;

  session->_monitors = readMonitors(bus, &failure);
  if (session->_monitors.empty()) return fail(failure);

  VariantPtr remote{bus.call(kRemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                             kRemoteDesktop, "CreateSession", nullptr, &failure)};
  if (!remote.v) return fail(failure);
  session->_remotePath = objectPathOf(remote.v);

  VariantPtr idReply{bus.call(kRemoteDesktop, session->_remotePath, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"),
                              &failure)};
  if (!idReply.v) return fail(failure);
  GVariant* boxed = nullptr;
  g_variant_get(idReply.v, "(v)", &boxed);
  VariantPtr sessionId{boxed};

  GVariantBuilder castProps;
  g_variant_builder_init(&castProps, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&castProps, "{sv}", "remote-desktop-session-id", g_variant_ref(sessionId.v));
  VariantPtr cast{bus.call(kScreenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), kScreenCast,
                           "CreateSession", g_variant_new("(a{sv})", &castProps), &failure)};
  if (!cast.v) return fail(failure);
  session->_castPath = objectPathOf(cast.v);

  for (const SessionMonitor& m : session->_monitors) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "cursor-mode", g_variant_new_uint32(uint(cursorMode)));
    VariantPtr stream{
        bus.call(kScreenCast, session->_castPath, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                 g_variant_new("(sa{sv})", m.connector.toUtf8().constData(), &props), &failure)};
    if (!stream.v) return fail(failure);
    session->_streams.push_back(Stream{objectPathOf(stream.v), std::nullopt});
  }

  // The node ids arrive as signals once the session starts. They are awaited on a context of
  // our own, so the application's loop is not re-entered meanwhile.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::vector<guint> subscriptions;
  for (Stream& stream : session->_streams) {
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus.connection(), kScreenCast, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
        stream.path.toUtf8().constData(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          guint32 node = 0;
          g_variant_get(parameters, "(u)", &node);
          static_cast<Stream*>(data)->node = node;
        },
        &stream, nullptr));
  }
  VariantPtr started{bus.call(kRemoteDesktop, session->_remotePath, "org.gnome.Mutter.RemoteDesktop.Session",
                              "Start", nullptr, &failure)};
  if (started.v) {
    session->_started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto allKnown = [&] {
      for (const Stream& s : session->_streams)
        if (!s.node) return false;
      return true;
    };
    while (!allKnown() && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(context, FALSE)) g_usleep(2000);
    }
  }
  for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus.connection(), id);
  // Drain what the unsubscriptions scheduled before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!started.v) return fail(failure);
  for (const Stream& s : session->_streams)
    if (!s.node) return fail(QStringLiteral("the compositor announced no stream for %1").arg(s.path));

  // The compositor adds its virtual pointer and keyboard to the seat on their first event, and
  // clients bind a seat's pointer or keyboard only once it appears: whatever arrives in that
  // moment is lost to them (the first click or the first keys of a session). So both are made
  // now, with a motion by nothing and a tap of a lone Shift, which no application acts on.
  // (Releasing what is not held would do, but the compositor refuses such events.)
  session->_notify("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
  session->notifyKeyboardKeycode(42, true);  // KEY_LEFTSHIFT
  session->notifyKeyboardKeycode(42, false);

  QStringList shown;
  for (size_t i = 0; i < session->_monitors.size(); ++i)
    shown << QStringLiteral("%1 %2x%3 node %4")
                 .arg(session->_monitors[i].connector)
                 .arg(session->_monitors[i].pixelWidth)
                 .arg(session->_monitors[i].pixelHeight)
                 .arg(*session->_streams[i].node);
  qDebug().noquote()
      << QStringLiteral("[mutter] session %1: %2").arg(session->_remotePath, shown.join(u", "));
  return session;
}

MutterRemoteDesktopSession::~MutterRemoteDesktopSession() {
  if (_started) {
    QString ignored;
    VariantPtr reply{_bus.call(kRemoteDesktop, _remotePath, "org.gnome.Mutter.RemoteDesktop.Session", "Stop",
                               nullptr, &ignored, 2000)};
  }
}

std::optional<quint32> MutterRemoteDesktopSession::pipeWireNode(int index) const {
  if (index < 0 || size_t(index) >= _streams.size()) return std::nullopt;
  return _streams[size_t(index)].node;
}

void MutterRemoteDesktopSession::_notify(const char* method, GVariant* parameters) {
  ++_calls->pending;
  std::weak_ptr<CallState> calls = _calls;
  const QString name = QString::fromLatin1(method);
  _bus.callAsync(kRemoteDesktop, _remotePath, "org.gnome.Mutter.RemoteDesktop.Session", method, parameters,
                 [calls, name](const QString& error) {
                   auto state = calls.lock();
                   if (!state) return;
                   --state->pending;
                   if (error.isEmpty()) return;
                   ++state->failed;
                   state->lastFailure = QStringLiteral("%1: %2").arg(name, error);
                   qDebug().noquote() << QStringLiteral("[mutter] input refused: %1").arg(state->lastFailure);
                 });
}

void MutterRemoteDesktopSession::notifyPointerMotionAbsolute(int monitorIndex, double x, double y) {
  if (monitorIndex < 0 || size_t(monitorIndex) >= _streams.size()) return;
  _notify("NotifyPointerMotionAbsolute",
          g_variant_new("(sdd)", _streams[size_t(monitorIndex)].path.toUtf8().constData(), x, y));
}

void MutterRemoteDesktopSession::notifyPointerButton(int evdevButton, bool pressed) {
  _notify("NotifyPointerButton", g_variant_new("(ib)", evdevButton, gboolean(pressed)));
}

void MutterRemoteDesktopSession::notifyPointerAxisDiscrete(uint axis, int steps) {
  _notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, steps));
}

void MutterRemoteDesktopSession::notifyPointerAxis(double dx, double dy) {
  // Continuous source, and each event ends its own scroll (no kinetic tail).
  constexpr guint32 kFinish = 1u << 0;
  constexpr guint32 kSourceContinuous = 1u << 3;
  _notify("NotifyPointerAxis", g_variant_new("(ddu)", dx, dy, kFinish | kSourceContinuous));
}

void MutterRemoteDesktopSession::notifyKeyboardKeysym(uint keysym, bool pressed) {
  _notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, gboolean(pressed)));
}

void MutterRemoteDesktopSession::notifyKeyboardKeycode(uint evdevKeycode, bool pressed) {
  _notify("NotifyKeyboardKeycode", g_variant_new("(ub)", evdevKeycode, gboolean(pressed)));
}

int MutterRemoteDesktopSession::pendingCalls() const {
  return _calls->pending;
}
int MutterRemoteDesktopSession::failedCalls() const {
  return _calls->failed;
}
QString MutterRemoteDesktopSession::lastFailure() const {
  return _calls->lastFailure;
}

}  // namespace halvoren
