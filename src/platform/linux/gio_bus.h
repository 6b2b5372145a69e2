#pragma once

#include <QString>

#include <functional>

// GDBus types without the GLib headers, so that including this costs callers nothing.
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace halvoren {

// A private connection to the session bus. Compositor sessions die with the connection that
// made them, so each owner of such a session holds a connection of its own and closing it
// leaves nothing behind in the compositor.
class GioBus {
 public:
  GioBus() = default;
  ~GioBus();
  GioBus(GioBus&& other) noexcept;
  GioBus& operator=(GioBus&& other) noexcept;
  GioBus(const GioBus&) = delete;
  GioBus& operator=(const GioBus&) = delete;

  // An unconnected GioBus when $DBUS_SESSION_BUS_ADDRESS (or the default bus) cannot be reached.
  static GioBus openSession();

  explicit operator bool() const { return _connection != nullptr; }
  GDBusConnection* connection() const { return _connection; }

  // The name has an owner, or the bus can start one.
  bool nameAnswers(const char* name) const;
  // A uint property through org.freedesktop.DBus.Properties; 0 when it cannot be read.
  uint uintProperty(const char* destination, const char* path, const char* interface,
                    const char* property) const;
  // A blocking method call (parameters is sunk). The reply, which the caller unrefs, or nullptr
  // with *error set.
  GVariant* call(const char* destination, const QString& path, const char* interface, const char* method,
                 GVariant* parameters, QString* error, int timeoutMs = 5000) const;
  // A call whose reply only matters when it is an error: done(error) runs on the thread-default
  // main context of the caller (the Qt loop's, for the loop thread) with an empty string on
  // success. Calls on one connection reach the peer in the order they were made.
  void callAsync(const char* destination, const QString& path, const char* interface, const char* method,
                 GVariant* parameters, std::function<void(const QString& error)> done) const;

 private:
  explicit GioBus(GDBusConnection* connection) : _connection(connection) {}

  GDBusConnection* _connection = nullptr;
};

}  // namespace halvoren
