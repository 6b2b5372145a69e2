#pragma once

#include "core/app_config.h"
#include "core/async/cancel_token.h"
#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/halvoren_client.h"
#include "models/app_update_info.h"
#include "models/release_signature.h"
#include "platform/system_opener.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace halvoren {

struct UpdateServiceOptions {
  // Reported as the "platform" of the update check; default: the platform this build runs on.
  QString platform;
  // Default: "halvoren/updates" in the user's cache folder. Created 0700; refused when it is a
  // symbolic link, another user's, or writable by group or others.
  QString cacheDir;
  // Ends the process after the installer was opened; default: leave the event loop with 0.
  std::function<void(int)> exitProcess;
  // Download deadlines; tests shorten them.
  Ms connectTimeout{30000};
  Ms receiveTimeout{1800000};
  // Public keys one of which must have signed a release entry before its installer is
  // fetched; none: entries are taken as the cloud sends them. Default: this build's keys.
  QList<QByteArray> trustedKeys = builtInReleaseKeys();
};

// Asks the cloud for a newer version, downloads the installer into a private cache folder,
// verifies its SHA-256 and hands it to the desktop to open.
class UpdateService {
 public:
  using Options = UpdateServiceOptions;

  UpdateService(AppConfig config, HalvorenClient& client, SystemOpener& opener, Clock& clock = systemClock(),
                Options options = {});

  // The descriptor, or none when nothing is offered or anything fails.
  Task<std::optional<AppUpdateInfo>> checkForUpdate();
  static int compareSemver(const QString& a, const QString& b);
  // An absolute URL as it is; anything else under the web base.
  QUrl resolveDownloadUri(const QString& url) const;
  // The verified installer's path. With trusted keys, an entry none of them signed is refused
  // before anything is fetched: CloudError("sha256_unsigned"). HTTP failures (including
  // cancellation) pass unchanged; a digest that does not match, or none at all, deletes the
  // file: CloudError("sha256_mismatch").
  Task<QString> downloadInstaller(AppUpdateInfo info, CancelToken* cancel = nullptr,
                                  std::function<void(qint64, qint64)> onProgress = {});
  Task<> openInstaller(QString file);
  // Opens the installer, then ends the process 400 ms later. An opening failure reaches the
  // caller and the application keeps running.
  Task<> installAndExit(QString file);

  QString cacheDir() const { return _options.cacheDir; }
  // The name the installer is saved under: latest + "_" + the URL's file name, both reduced
  // to a plain file-name component.
  static QString targetFileName(const QString& latest, const QUrl& uri);
  // The installer's name when the address gives none: the package this platform installs.
  static QString fallbackInstallerName();
  // `text` with separators, control characters and ".." runs replaced and leading dots removed.
  static QString safeFileComponent(const QString& text);

 private:
  AppConfig _config;
  HalvorenClient& _client;
  SystemOpener& _opener;
  Clock& _clock;
  Options _options;
};

}  // namespace halvoren
