/*
 * Keeps a user's preferences in an INI file through QSettings and the credentials in a separate
 * SecretStore. Plain values are written with setValue followed by commitSettings, which flushes
 * the file, raises an error when access is denied and narrows the file mode. The token, device
 * password and connection history take the credential path instead, which also moves a plain copy
 * found in the INI file into the secret store. The token is cached in memory after the first
 * successful read. The history is one JSON array, most recently remembered machine first, while
 * screenshots are string lists in the INI file under a key per device code.
 */
#include "core/local_prefs.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

namespace halvoren {

namespace {

// For credentials the same key names the entry in both stores, which is how a plain copy is
// matched with its protected one. Renaming a key makes values already stored under the old name
// unreachable.
const QString kToken = QStringLiteral("halvoren_token");
const QString kEmail = QStringLiteral("halvoren_email");
const QString kDeviceId = QStringLiteral("halvoren_device_id");
const QString kDeviceCode = QStringLiteral("halvoren_device_code");
const QString kDevicePassword = QStringLiteral("halvoren_device_password");
const QString kDeviceName = QStringLiteral("halvoren_device_name");
const QString kDeviceOwnerEmail = QStringLiteral("halvoren_device_owner_email");
const QString kShareQuality = QStringLiteral("halvoren_share_quality");
const QString kPreferredSourceId = QStringLiteral("halvoren_preferred_source_id");
const QString kLaunchAtStartup = QStringLiteral("halvoren_launch_at_startup");
const QString kUsePublicStun = QStringLiteral("halvoren_use_public_stun");
const QString kShareSound = QStringLiteral("halvoren_share_sound");
const QString kPlaySound = QStringLiteral("halvoren_play_sound");
const QString kClipboardAutoSync = QStringLiteral("halvoren_clipboard_auto_sync");
const QString kAllowControl = QStringLiteral("halvoren_allow_control");
const QString kAllowFiles = QStringLiteral("halvoren_allow_files");
const QString kAllowClipboard = QStringLiteral("halvoren_allow_clipboard");
const QString kHistory = QStringLiteral("halvoren_connection_history");
// Read only when kHistory is absent or holds empty text; getConnectionHistory then moves its
// records to kHistory.
const QString kOlderHistory = QStringLiteral("halvoren_recent_remotes");
// The device code is appended to this. clearAllScreenshots deletes by prefix, so no unrelated key
// may start with it.
const QString kScreenshotsPrefix = QStringLiteral("halvoren_screenshots_");

// mid() stops at the end of the list, so a list shorter than kRecentCount comes back whole.
QList<RecentRemote> firstRecents(const QList<RecentRemote>& list) {
  return list.mid(0, LocalPrefs::kRecentCount);
}

}  // namespace

LocalPrefs::LocalPrefs(const QString& iniPath, SecretStore& secrets, Clock& clock)
    : _settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)),
      _secrets(secrets),
      _clock(clock) {
  // The file names the machines this user reaches and how: only its owner may read it. The
  // folder is made private when it is ours (created here, or the application's own); a folder
  // someone else chose for the file keeps its mode.
  const QString folder = QFileInfo(iniPath).absolutePath();
  // The existence test has to come first: mkpath also returns true for a folder that is already
  // there, and someone else's folder would then count as created here.
  const bool created = !QFileInfo::exists(folder) && QDir().mkpath(folder);
  if (created || QFileInfo(folder) == QFileInfo(defaultConfigDir()))
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // On a first run there is no file yet; commitSettings sets the mode after the first write.
  if (QFileInfo::exists(iniPath)) QFile::setPermissions(iniPath, QFile::ReadOwner | QFile::WriteOwner);
}

QString LocalPrefs::defaultConfigDir() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/halvoren");
}

QString LocalPrefs::defaultIniPath() {
  return defaultConfigDir() + QStringLiteral("/preferences.ini");
}

// ---- the two stores --------------------------------------------------------------------

void LocalPrefs::commitSettings() {
  // status() reports a failed write only after sync() has tried it, so the check must follow.
  _settings->sync();
  if (_settings->status() == QSettings::AccessError)
    throw PreferencesStoreError("cannot write " + _settings->fileName().toStdString());
  // Each write replaces the file with a new one, made with the process's default mode.
  QFile::setPermissions(_settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
}

// Tells an absent key from a stored empty string: the first gives nullopt, the second an optional
// holding "".
std::optional<QString> LocalPrefs::readText(const QString& key) {
  const QVariant v = _settings->value(key);
  if (!v.isValid()) return std::nullopt;
  return v.toString();
}

void LocalPrefs::writeText(const QString& key, const QString& value) {
  _settings->setValue(key, value);
  commitSettings();
}

void LocalPrefs::removeText(const QString& key) {
  // Leaving early avoids a file write and the error it could raise. This matters because
  // readCredential tries to drop a plain copy on each successful read, and usually there is none.
  if (!_settings->contains(key)) return;
  _settings->remove(key);
  commitSettings();
}

void LocalPrefs::dropPlainCopy(const QString& key) noexcept {
  try {
    removeText(key);
  } catch (const std::exception& e) {
    qWarning().noquote() << "[prefs] could not remove the plain copy of a credential:" << e.what();
  }
}

// The secret store wins over the INI file. An exception from reading it goes to the caller rather
// than counting as "not stored", so the plain copy is not consulted in that case.
std::optional<QString> LocalPrefs::readCredential(const QString& key) {
  if (auto stored = _secrets.read(key)) {
    // A copy an earlier version left in the preferences file is never read again; it only
    // keeps the secret lying around in the clear. Failing to remove it must not fail the read.
    dropPlainCopy(key);
    return stored;
  }
  if (auto legacy = readText(key)) {
    // Written before credentials moved to protected storage: move it over. Remove the plain
    // copy only once the protected one is safely written.
    _secrets.write(key, *legacy);
    dropPlainCopy(key);
    return legacy;
  }
  return std::nullopt;
}

// The secret is written first, so if that throws the INI file is untouched. Unlike dropPlainCopy,
// removeText here lets a failure reach the caller, by which time the new secret is already stored.
void LocalPrefs::writeCredential(const QString& key, const QString& value) {
  _secrets.write(key, value);
  removeText(key);
}

// Both copies have to go. With only the protected one removed, the next readCredential would find
// the plain one, move it back into the secret store and so revive the credential.
void LocalPrefs::removeCredential(const QString& key) {
  _secrets.remove(key);
  removeText(key);
}

// ---- account ---------------------------------------------------------------------------

std::optional<QString> LocalPrefs::getToken() {
  // Two levels of optional: an empty outer one means "not read yet", an empty inner one means
  // "read, and there is no token". If the read throws, the outer one stays empty and the next call
  // tries again.
  if (!_token) _token = readCredential(kToken);
  return *_token;
}

// The caller gets nullopt both when no token is stored and when reading it failed; only the log
// line tells the two apart.
std::optional<QString> LocalPrefs::tokenForRequest() noexcept {
  try {
    return getToken();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[prefs] token not readable; request sent without it:" << e.what();
    return std::nullopt;
  }
}

void LocalPrefs::setToken(const QString& token) {
  // Emptied before the write so that, if the write throws, the next getToken asks the stores
  // instead of returning the old token.
  _token.reset();
  writeCredential(kToken, token);
  _token = std::optional<QString>(token);
}
std::optional<QString> LocalPrefs::getEmail() {
  return readText(kEmail);
}
void LocalPrefs::setEmail(const QString& email) {
  writeText(kEmail, email);
}

void LocalPrefs::clearAuth() {
  _token.reset();
  removeCredential(kToken);
  // Records "known to be absent" rather than "not read yet", so later calls need not go to the
  // stores. It is set before the email is removed, so a failure there cannot bring the token back.
  _token = std::optional<QString>();
  removeText(kEmail);
}

// ---- this machine ----------------------------------------------------------------------

std::optional<QString> LocalPrefs::getDeviceId() {
  return readText(kDeviceId);
}
std::optional<QString> LocalPrefs::getDeviceCode() {
  return readText(kDeviceCode);
}
std::optional<QString> LocalPrefs::getDevicePassword() {
  // The one device field that is a credential, so reading it may also move or remove a plain copy.
  return readCredential(kDevicePassword);
}
std::optional<QString> LocalPrefs::getDeviceName() {
  return readText(kDeviceName);
}
std::optional<QString> LocalPrefs::getDeviceOwnerEmail() {
  return readText(kDeviceOwnerEmail);
}
void LocalPrefs::setDeviceId(const QString& value) {
  writeText(kDeviceId, value);
}
void LocalPrefs::setDeviceCode(const QString& value) {
  writeText(kDeviceCode, value);
}
void LocalPrefs::setDevicePassword(const QString& value) {
  writeCredential(kDevicePassword, value);
}
void LocalPrefs::setDeviceName(const QString& value) {
  writeText(kDeviceName, value);
}
void LocalPrefs::setDeviceOwnerEmail(const QString& value) {
  writeText(kDeviceOwnerEmail, value);
}

// Each removal commits on its own; an exception leaves the fields after it stored.
void LocalPrefs::clearLocalDevice() {
  removeText(kDeviceId);
  removeText(kDeviceCode);
  removeCredential(kDevicePassword);
  removeText(kDeviceName);
  removeText(kDeviceOwnerEmail);
}

// ---- share settings, launch at login ---------------------------------------------------

QString LocalPrefs::getShareQuality() {
  // The fallback covers only an absent key; a stored id is returned as it is, without checking
  // that it names a known preset.
  return readText(kShareQuality).value_or(QStringLiteral("low"));
}
void LocalPrefs::setShareQuality(const QString& presetId) {
  writeText(kShareQuality, presetId);
}
std::optional<QString> LocalPrefs::getPreferredSourceId() {
  return readText(kPreferredSourceId);
}

void LocalPrefs::setPreferredSourceId(const std::optional<QString>& sourceId) {
  // Null and empty both remove the key, so "no preference" has a single stored form and reads back
  // as nullopt.
  if (sourceId && !sourceId->isEmpty())
    writeText(kPreferredSourceId, *sourceId);
  else
    removeText(kPreferredSourceId);
}

bool LocalPrefs::getLaunchAtStartup() {
  // Off until the user turns it on, whereas the other switches below default to true. An INI file
  // holds text, and toBool reads "false", "0" and "" as false.
  return _settings->value(kLaunchAtStartup, false).toBool();
}

void LocalPrefs::setLaunchAtStartup(bool enabled) {
  _settings->setValue(kLaunchAtStartup, enabled);
  commitSettings();
}

bool LocalPrefs::getUsePublicStun() {
  return _settings->value(kUsePublicStun, true).toBool();
}

void LocalPrefs::setUsePublicStun(bool enabled) {
  _settings->setValue(kUsePublicStun, enabled);
  commitSettings();
}

bool LocalPrefs::getShareSound() {
  return _settings->value(kShareSound, true).toBool();
}

void LocalPrefs::setShareSound(bool enabled) {
  _settings->setValue(kShareSound, enabled);
  commitSettings();
}

bool LocalPrefs::getPlaySound() {
  return _settings->value(kPlaySound, true).toBool();
}

void LocalPrefs::setPlaySound(bool enabled) {
  _settings->setValue(kPlaySound, enabled);
  commitSettings();
}

bool LocalPrefs::getClipboardAutoSync() {
  return _settings->value(kClipboardAutoSync, true).toBool();
}

void LocalPrefs::setClipboardAutoSync(bool enabled) {
  _settings->setValue(kClipboardAutoSync, enabled);
  commitSettings();
}

ViewerAllowances LocalPrefs::getViewerAllowances() {
  // Each permission falls back to true by itself: a file holding only halvoren_allow_files=false
  // gives control and clipboard true, files false.
  ViewerAllowances allowances;
  allowances.control = _settings->value(kAllowControl, true).toBool();
  allowances.files = _settings->value(kAllowFiles, true).toBool();
  allowances.clipboard = _settings->value(kAllowClipboard, true).toBool();
  return allowances;
}

void LocalPrefs::setViewerAllowances(const ViewerAllowances& allowances) {
  _settings->setValue(kAllowControl, allowances.control);
  _settings->setValue(kAllowFiles, allowances.files);
  _settings->setValue(kAllowClipboard, allowances.clipboard);
  // One commit for the three values, so they reach the file in the same sync.
  commitSettings();
}

// ---- connection history ----------------------------------------------------------------

QList<RecentRemote> LocalPrefs::parseRemoteList(const QString& text) {
  if (text.isEmpty()) return {};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
  QList<RecentRemote> out;
  try {
    for (const QJsonValue& element : doc.array()) {
      // An element that is not an object is skipped, while an object that fromJson rejects with
      // RecordFormatError voids the whole list. So [5, record] with a valid record yields one
      // entry.
      if (!element.isObject()) continue;
      RecentRemote r = RecentRemote::fromJson(element.toObject());
      // Entries lacking a code or password are dropped, matching rememberRemote, which refuses to
      // store them.
      if (!r.deviceCode().isEmpty() && !r.password().isEmpty()) out.append(std::move(r));
    }
  } catch (const RecordFormatError&) {
    // One bad record makes the whole text unreadable; it stays stored until the next write.
    return {};
  }
  return out;
}

QString LocalPrefs::encodeRemoteList(const QList<RecentRemote>& list) {
  // Joins the text each record produces for itself, with a comma before all but the first. An
  // empty list becomes "[]", which is not empty text; getConnectionHistory relies on that
  // difference.
  QByteArray out = "[";
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += list[i].toJsonText();
  }
  out += ']';
  return QString::fromUtf8(out);
}

void LocalPrefs::writeHistory(const QList<RecentRemote>& list) {
  writeCredential(kHistory, encodeRemoteList(list));
}

QList<RecentRemote> LocalPrefs::getConnectionHistory() {
  const std::optional<QString> current = readCredential(kHistory);
  // "[]" counts as a present history, so a list the user has emptied entry by entry does not fall
  // back to the older key.
  if (current && !current->isEmpty()) return parseRemoteList(*current);
  const QList<RecentRemote> older = parseRemoteList(readCredential(kOlderHistory).value_or(QString()));
  if (older.isEmpty()) return {};
  // Written under the new key before the older one is removed, so a failed write loses nothing.
  writeHistory(older);
  removeCredential(kOlderHistory);
  return older;
}

QList<RecentRemote> LocalPrefs::getRecentRemotes() {
  return firstRecents(getConnectionHistory());
}

QList<RecentRemote> LocalPrefs::rememberRemote(const QString& deviceCode, const QString& password) {
  const QString code = RecentRemote::normalizeCode(deviceCode);
  const QString pass = password.trimmed();
  // Blank input changes nothing and returns the current short list.
  if (code.isEmpty() || pass.isEmpty()) return getRecentRemotes();

  const qint64 now = _clock.epochMs();
  const QList<RecentRemote> history = getConnectionHistory();
  QString remark;
  QString note;
  // Remembering a known machine again replaces its password and time but must keep the remark and
  // note the user gave it.
  for (const RecentRemote& r : history) {
    if (r.deviceCode() == code) {
      remark = r.remark();
      note = r.note();
      break;
    }
  }
  // The machine moves to the front and its former entry is skipped below: with codes 111, 222,
  // 333, remembering 222 gives 222, 111, 333.
  QList<RecentRemote> next{RecentRemote(code, pass, now, remark, note)};
  for (const RecentRemote& r : history) {
    // The size already includes the new front entry, so a new code added to a full history pushes
    // out the last one.
    if (next.size() >= kMaxHistory) break;
    if (r.deviceCode() != code) next.append(r);
  }
  writeHistory(next);
  return firstRecents(next);
}

QList<RecentRemote> LocalPrefs::removeRemote(const QString& deviceCode) {
  const QString code = RecentRemote::normalizeCode(deviceCode);
  QList<RecentRemote> next;
  for (const RecentRemote& r : getConnectionHistory())
    if (r.deviceCode() != code) next.append(r);
  writeHistory(next);
  // Uses the normalized code as the key, while the screenshot methods below take the code exactly
  // as passed. Callers must therefore store screenshots under the normalized form for this to find
  // them.
  removeAllScreenshots(code);
  return next;
}

// Removes from the full history and returns only its first kRecentCount entries; removeRemote
// returns them all.
QList<RecentRemote> LocalPrefs::removeRecentRemote(const QString& deviceCode) {
  return firstRecents(removeRemote(deviceCode));
}

QList<RecentRemote> LocalPrefs::updateField(const QString& deviceCode, const QString& text, bool isRemark) {
  const QString code = RecentRemote::normalizeCode(deviceCode);
  const QString value = text.trimmed();
  QList<RecentRemote> next = getConnectionHistory();
  for (RecentRemote& r : next) {
    if (r.deviceCode() != code) continue;
    // The text goes in as one argument and nullopt as the other, so text that trims to nothing is
    // passed as an empty string, not as nullopt. The entry keeps its place in the list.
    r = isRemark ? r.copyWith(value, std::nullopt) : r.copyWith(std::nullopt, value);
  }
  writeHistory(next);
  return next;
}

QList<RecentRemote> LocalPrefs::updateRemoteRemark(const QString& deviceCode, const QString& remark) {
  return updateField(deviceCode, remark, true);
}

QList<RecentRemote> LocalPrefs::updateRecentRemoteRemark(const QString& deviceCode, const QString& remark) {
  return firstRecents(updateRemoteRemark(deviceCode, remark));
}

QList<RecentRemote> LocalPrefs::updateRemoteNote(const QString& deviceCode, const QString& note) {
  return updateField(deviceCode, note, false);
}

void LocalPrefs::clearConnectionHistory() {
  removeCredential(kHistory);
  // Without this, getConnectionHistory would find kHistory missing and restore the list from the
  // older key.
  removeCredential(kOlderHistory);
  clearAllScreenshots();
}

// ---- screenshots -----------------------------------------------------------------------

QList<QJsonObject> LocalPrefs::getScreenshots(const QString& deviceCode) {
  const QStringList stored = _settings->value(kScreenshotsPrefix + deviceCode).toStringList();
  QList<QJsonObject> out;
  out.reserve(stored.size());
  for (const QString& text : stored) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Stricter than the history: one bad entry raises an error instead of being skipped or giving
    // an empty list.
    if (!doc.isObject()) throw ScreenshotFormatError("screenshot entry is not a JSON object");
    out.append(doc.object());
  }
  return out;
}

void LocalPrefs::addScreenshot(const QString& deviceCode, const QString& path) {
  const QString key = kScreenshotsPrefix + deviceCode;
  QStringList list = _settings->value(key).toStringList();
  // Each entry is stored as compact JSON text holding the path and the time in epoch milliseconds.
  // New entries go last, so the list runs in order of adding.
  const QJsonObject entry{{QStringLiteral("path"), path}, {QStringLiteral("time"), _clock.epochMs()}};
  list.append(QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
  _settings->setValue(key, list);
  commitSettings();
}

void LocalPrefs::setScreenshots(const QString& deviceCode, const QList<QJsonObject>& entries) {
  const QString key = kScreenshotsPrefix + deviceCode;
  if (entries.isEmpty()) {
    // Reads the same as an empty list and keeps the file free of placeholder values.
    removeText(key);
    return;
  }
  QStringList list;
  for (const QJsonObject& e : entries)
    list.append(QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)));
  _settings->setValue(key, list);
  commitSettings();
}

void LocalPrefs::removeAllScreenshots(const QString& deviceCode) {
  removeText(kScreenshotsPrefix + deviceCode);
}

void LocalPrefs::clearAllScreenshots() {
  bool changed = false;
  // allKeys() returns a separate list, so removing keys inside the loop does not disturb the
  // iteration. All removals share the single commit at the end.
  for (const QString& key : _settings->allKeys()) {
    if (key.startsWith(kScreenshotsPrefix)) {
      _settings->remove(key);
      changed = true;
    }
  }
  if (!changed) return;
  commitSettings();
}

}  // namespace halvoren
