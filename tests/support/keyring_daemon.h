#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <memory>

class QProcess;

namespace halvoren::test {

// The states a desktop's Secret Service can be in when the application starts.
enum class KeyringBusState {
  // No session bus at all.
  noBus,
  // A session bus on which nothing provides the Secret Service.
  noService,
  // A fresh keyring daemon: no default collection (nobody set up a login keyring).
  noDefaultCollection,
  // A default collection that is locked.
  locked,
  // A default collection that is unlocked.
  unlocked,
};

const char* keyringBusStateName(KeyringBusState state);

// A Secret Service of one test's own: a private session bus without service activation (so
// nothing else is started on it) and a gnome-keyring-daemon on it whose keyrings live under
// `home`, put into one of the KeyringBusStates and locked, unlocked or set up later at will.
// Both processes end with the object.
//
//   KeyringDaemon keyring(home.path());
//   ASSERT_TRUE(keyring.start(KeyringBusState::locked)) << keyring.error().toStdString();
//   env = keyring.environment(env);   // for a child process that should meet it
//   ASSERT_TRUE(keyring.unlock());
class KeyringDaemon {
 public:
  explicit KeyringDaemon(QString home);
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  // False (see error()) when dbus-daemon or gnome-keyring-daemon is missing or does not come up.
  bool start(KeyringBusState state);

  // Creates a "login" collection (unlocked) and makes it the default.
  bool createDefaultCollection();
  // Over the Secret Service's own Lock method, as a screen locker or the user would.
  bool lockDefaultCollection();
  // With the collection's password, without any prompt.
  bool unlockDefaultCollection();

  // DBUS_SESSION_BUS_ADDRESS for a process that should meet this keyring ("disabled:" without
  // a bus), and the HOME and XDG folders under `home`.
  QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
  // The same, for this process (tests that run their scenario in a child of their own).
  void applyToThisProcess() const;

  QString error() const { return _error; }

 private:
  bool startBus();
  bool startDaemon();
  bool call(const char* path, const char* interface, const char* method, void* parameters,
            void** reply = nullptr);
  bool withMasterPassword(const char* method, const QString& collection);

  QString _home;
  QString _busAddress;
  QString _error;
  std::unique_ptr<QProcess> _bus;
  std::unique_ptr<QProcess> _daemon;
  void* _connection = nullptr;  // GDBusConnection
};

}  // namespace halvoren::test
