#pragma once

#include "core/async/clock.h"
#include "core/secret_store.h"
#include "models/recent_remote.h"
#include "models/viewer_allowances.h"

#include <QJsonObject>
#include <QList>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace halvoren {

// The preferences file could not be written.
struct PreferencesStoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A stored screenshot list whose element is not a JSON object.
struct ScreenshotFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The single owner of every value kept between runs. Ordinary values live in an INI file;
// secrets (token, device password, connection history) only in the credential storage.
// Each call reads the stores anew, so a write by one part of the application is seen by the
// next read anywhere else; the one exception is the account token, which every HTTP request
// needs and which is kept in memory once read (every write and removal goes through here, so
// the copy stays current). Store failures are not caught here. Loop thread only.
class LocalPrefs {
 public:
  static constexpr int kMaxHistory = 500;
  static constexpr int kRecentCount = 20;

  // iniPath: the preferences file (defaultIniPath() in the application, a temporary file in
  // tests). secrets and clock must outlive this object.
  LocalPrefs(const QString& iniPath, SecretStore& secrets, Clock& clock);
  LocalPrefs(const LocalPrefs&) = delete;
  LocalPrefs& operator=(const LocalPrefs&) = delete;

  // $XDG_CONFIG_HOME/halvoren: the preferences file and, without a keyring, the secrets file.
  static QString defaultConfigDir();
  static QString defaultIniPath();

  // Account.
  std::optional<QString> getToken();
  // The token for the bearer step of an HTTP request: never fails and, once the token was read,
  // never reaches the credential storage again (no keyring round trip per request). Nothing
  // while the storage cannot be reached.
  std::optional<QString> tokenForRequest() noexcept;
  void setToken(const QString& token);
  std::optional<QString> getEmail();
  void setEmail(const QString& email);
  void clearAuth();

  // This machine's identity in the device registry.
  std::optional<QString> getDeviceId();
  std::optional<QString> getDeviceCode();
  std::optional<QString> getDevicePassword();
  std::optional<QString> getDeviceName();
  std::optional<QString> getDeviceOwnerEmail();
  void setDeviceId(const QString& value);
  void setDeviceCode(const QString& value);
  void setDevicePassword(const QString& value);
  void setDeviceName(const QString& value);
  void setDeviceOwnerEmail(const QString& value);
  void clearLocalDevice();

  // Host share settings.
  QString getShareQuality();
  void setShareQuality(const QString& presetId);
  std::optional<QString> getPreferredSourceId();
  // An empty or absent id removes the key (share the default screen).
  void setPreferredSourceId(const std::optional<QString>& sourceId);

  bool getLaunchAtStartup();
  void setLaunchAtStartup(bool enabled);

  // Whether sessions add the built-in public STUN servers to the ones the cloud supplies; on
  // until turned off. A self-hosted or offline deployment turns it off.
  bool getUsePublicStun();
  void setUsePublicStun(bool enabled);
  // Whether this machine, as a host, sends its sound to viewers that ask for it (on until
  // turned off), and whether its viewer tabs ask for and play the host's sound (likewise).
  bool getShareSound();
  void setShareSound(bool enabled);
  bool getPlaySound();
  void setPlaySound(bool enabled);
  // Whether a viewer's clipboard follows the remote one on its own (on unless turned off).
  bool getClipboardAutoSync();
  void setClipboardAutoSync(bool enabled);
  // What this machine, as a host, accepts from its viewers; everything until turned off.
  ViewerAllowances getViewerAllowances();
  void setViewerAllowances(const ViewerAllowances& allowances);

  // Connection history, most recent first.
  QList<RecentRemote> getConnectionHistory();
  QList<RecentRemote> getRecentRemotes();
  QList<RecentRemote> rememberRemote(const QString& deviceCode, const QString& password);
  QList<RecentRemote> removeRemote(const QString& deviceCode);
  QList<RecentRemote> removeRecentRemote(const QString& deviceCode);
  QList<RecentRemote> updateRemoteRemark(const QString& deviceCode, const QString& remark);
  QList<RecentRemote> updateRecentRemoteRemark(const QString& deviceCode, const QString& remark);
  QList<RecentRemote> updateRemoteNote(const QString& deviceCode, const QString& note);
  void clearConnectionHistory();

  // Screenshots of one remote machine, oldest first; keyed by the code exactly as given.
  // getScreenshots throws ScreenshotFormatError when a stored element is not a JSON object.
  QList<QJsonObject> getScreenshots(const QString& deviceCode);
  void addScreenshot(const QString& deviceCode, const QString& path);
  void setScreenshots(const QString& deviceCode, const QList<QJsonObject>& entries);
  void removeAllScreenshots(const QString& deviceCode);
  void clearAllScreenshots();

  // Decodes a stored history text; anything unreadable gives an empty list.
  static QList<RecentRemote> parseRemoteList(const QString& text);
  static QString encodeRemoteList(const QList<RecentRemote>& list);

 private:
  std::optional<QString> readText(const QString& key);
  void writeText(const QString& key, const QString& value);
  void removeText(const QString& key);
  // Flushes to disk so a failed write reaches the caller instead of vanishing.
  void commitSettings();

  std::optional<QString> readCredential(const QString& key);
  void writeCredential(const QString& key, const QString& value);
  void removeCredential(const QString& key);

  void writeHistory(const QList<RecentRemote>& list);
  QList<RecentRemote> updateField(const QString& deviceCode, const QString& text, bool isRemark);

  // Removes a plain copy that is no longer needed; a failure only leaves it for the next time.
  void dropPlainCopy(const QString& key) noexcept;

  std::unique_ptr<QSettings> _settings;
  SecretStore& _secrets;
  // The account token as last read or written; empty while unknown.
  std::optional<std::optional<QString>> _token;
  Clock& _clock;
};

}  // namespace halvoren
