/*
 * Owns one private GLib connection to the session bus and makes D-Bus calls over it, blocking
 * through call() or in the background through callAsync(). An object without a connection is a
 * valid state: openSession() returns one when the bus cannot be reached, and calls on it then give
 * false, 0 or an error. nameAnswers() and uintProperty() are built on call(), whose reply the
 * caller must unref.
 */
#include "platform/linux/gio_bus.h"

// GLib headers use `signals` as an identifier, which Qt defines as a macro.
#undef signals
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace halvoren {

namespace {

// Frees the error, so the caller must not touch it afterwards; null gives a generic text.
QString takeError(GError* error) {
  QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
  if (error) g_error_free(error);
  return text;
}

}  // namespace

GioBus::~GioBus() {
  if (_connection) {
    g_dbus_connection_close_sync(_connection, nullptr, nullptr);
    g_object_unref(_connection);
  }
}

GioBus::GioBus(GioBus&& other) noexcept : _connection(std::exchange(other._connection, nullptr)) {}

GioBus& GioBus::operator=(GioBus&& other) noexcept {
  if (this != &other) {
    // The old connection moves into a temporary that closes it at the end of this block.
    GioBus gone(std::move(*this));
    _connection = std::exchange(other._connection, nullptr);
  }
  return *this;
}

GioBus GioBus::openSession() {
  // A new connection is made from the address instead of taking GLib's shared one, because the
  // destructor closes it and other code in the process may be using the shared one.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return {};
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!connection) return {};
  // The application decides when it ends, not the bus.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return GioBus(connection);
}

bool GioBus::nameAnswers(const char* name) const {
  if (!_connection) return false;
  QString error;
  // A name counts when it has an owner now or when the bus can start its service on demand, so a
  // service not yet running is found too.
  if (GVariant* reply = call("org.freedesktop.DBus", QStringLiteral("/org/freedesktop/DBus"),
                             "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), &error)) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (owned) return true;
  }
  GVariant* reply = call("org.freedesktop.DBus", QStringLiteral("/org/freedesktop/DBus"),
                         "org.freedesktop.DBus", "ListActivatableNames", nullptr, &error);
  if (!reply) return false;
  bool found = false;
  GVariantIter* iter = nullptr;
  const gchar* each = nullptr;
  g_variant_get(reply, "(as)", &iter);
  // The "&s" format borrows the text from reply, so reply is released after the loop.
  while (g_variant_iter_next(iter, "&s", &each))
    if (g_strcmp0(each, name) == 0) found = true;
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return found;
}

uint GioBus::uintProperty(const char* destination, const char* path, const char* interface,
                          const char* property) const {
  QString error;
  GVariant* reply = call(destination, QString::fromUtf8(path), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, property), &error);
  if (!reply) return 0;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  uint value = 0;
  // GLib does not allow reading a variant as the wrong type. A property holding uint32 4 gives 4;
  // one holding a string gives 0, the same as a failed call.
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)) value = g_variant_get_uint32(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return value;
}

GVariant* GioBus::call(const char* destination, const QString& path, const char* interface,
                       const char* method, GVariant* parameters, QString* error, int timeoutMs) const {
  if (!_connection) {
    // Freshly built parameters are floating references that GDBus would take over. With no call
    // made, they are sunk and released here so they do not leak.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    if (error) *error = QStringLiteral("no session bus");
    return nullptr;
  }
  GError* failure = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(_connection, destination, path.toUtf8().constData(), interface, method,
                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &failure);
  if (!reply && error)
    *error = takeError(failure);
  else if (!reply)
    g_clear_error(&failure);
  return reply;
}

void GioBus::callAsync(const char* destination, const QString& path, const char* interface,
                       const char* method, GVariant* parameters,
                       std::function<void(const QString& error)> done) const {
  if (!_connection) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    // Here done runs before callAsync() returns; otherwise it runs later, from the GLib main
    // context that was the thread's default at the call.
    if (done) done(QStringLiteral("no session bus"));
    return;
  }
  // The C callback carries a single pointer, so done moves to the heap and the callback frees it
  // when the call finishes.
  auto* pending = new std::function<void(const QString&)>(std::move(done));
  g_dbus_connection_call(
      _connection, destination, path.toUtf8().constData(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(const QString&)>> callback(
            static_cast<std::function<void(const QString&)>*>(data));
        GError* failure = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
        QString error;
        if (reply)
          g_variant_unref(reply);
        else
          error = takeError(failure);
        // An empty text means success; the caller may have passed no function at all.
        if (*callback) (*callback)(error);
      },
      pending);
}

}  // namespace halvoren
