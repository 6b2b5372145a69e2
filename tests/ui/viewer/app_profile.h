#pragma once

// Running the real application from a test: its binary, a throw-away profile for one process,
// and ending a child.
#include "core/async/run_sync.h"
#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "platform/linux/file_secret_store.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/local_cloud_prefs.h"
#include "support/event_pump.h"
#include "support/memory_secret_store.h"
#include "support/xvfb_display.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace halvoren::test {

inline QString halvorenBinary() {
  return QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren");
}

// A throw-away home for one process of the application, reaching the cloud given and keeping
// credentials in its private file (no session bus).
class Profile {
 public:
  QString home() const { return _dir.path(); }
  QString configDir() const { return _dir.filePath(QStringLiteral("config")); }

  QProcessEnvironment environment(const XvfbDisplay& display, const QString& cloudBase) const {
    QProcessEnvironment env = display.environment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("XDG_DATA_HOME"), _dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), _dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + _dir.filePath(QStringLiteral("no-bus")));
    env.insert(QStringLiteral("HALVOREN_API_BASE"), cloudBase);
    env.insert(QStringLiteral("HALVOREN_WEB_BASE"), cloudBase);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
  }

  // Signs in with the application's own sign-in code, writing where the window reads.
  void signIn(const QString& cloudBase, const QString& email, const QString& password) {
    const QString folder = QDir(configDir()).filePath(QStringLiteral("halvoren"));
    QDir().mkpath(folder);
    FileSecretStore secrets(QDir(folder).filePath(FileSecretStore::defaultFileName()));
    LocalPrefs prefs(QDir(folder).filePath(QStringLiteral("preferences.ini")), secrets, systemClock());
    LocalCloudPrefs cloudPrefs(prefs);
    AppConfig config;
    config.apiBase = cloudBase;
    config.webBase = cloudBase;
    config.appVersion = QStringLiteral("1.0.0");
    auto client = createHalvorenClient(config, cloudPrefs.tokenSource());
    AuthService auth(config, *client, cloudPrefs);
    runSync(auth.login(email, password), Ms{20000});
  }

  // The device code and password a host of this profile stored; empty while it has none.
  std::pair<QString, QString> deviceIdentity() const {
    const QString folder = QDir(configDir()).filePath(QStringLiteral("halvoren"));
    FileSecretStore secrets(QDir(folder).filePath(FileSecretStore::defaultFileName()));
    LocalPrefs prefs(QDir(folder).filePath(QStringLiteral("preferences.ini")), secrets, systemClock());
    return {prefs.getDeviceCode().value_or(QString()), prefs.getDevicePassword().value_or(QString())};
  }

  // Leaves the folder (the process's output and anything saved there) for a look after a failure.
  QString keep() {
    _dir.setAutoRemove(false);
    return home();
  }

  // The screenshots the window has listed for a device, read anew from its preferences file.
  QList<QJsonObject> screenshots(const QString& deviceCode) const {
    MemorySecretStore noSecrets;
    LocalPrefs prefs(QDir(configDir()).filePath(QStringLiteral("halvoren/preferences.ini")), noSecrets,
                     systemClock());
    return prefs.getScreenshots(deviceCode);
  }

 private:
  QTemporaryDir _dir;
};

// Ends a child politely, then for sure.
inline void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(kHangLimitMs)) {
    process.kill();
    process.waitForFinished(kHangLimitMs);
  }
}

}  // namespace halvoren::test
