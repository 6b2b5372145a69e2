#include "platform/linux/keyring_fallback_store.h"

#include <QDebug>

namespace halvoren {

KeyringFallbackStore::KeyringFallbackStore(std::unique_ptr<Keyring> keyring, QString filePath)
    : _keyring(std::move(keyring)), _file(std::move(filePath)) {}

QString KeyringFallbackStore::backendName() const {
  return _keyringInUse ? _keyring->backendName() : _file.backendName();
}

bool KeyringFallbackStore::useKeyringIfUsable() {
  if (_keyringInUse) return true;
  if (!_keyring) return false;
  _lastState = _keyring->state();
  if (_lastState != KeyringState::usable) return false;
  try {
    mergeFile();
  } catch (const SecretStoreUnavailable& e) {
    // The file stays; writes from now on keep it from bringing back an older value.
    qWarning().noquote() << QStringLiteral(
                                "[secrets] could not move credentials from %1 into the keyring: %2")
                                .arg(_file.filePath(), QString::fromUtf8(e.what()));
  }
  _keyringInUse = true;
  return true;
}

void KeyringFallbackStore::mergeFile() {
  if (!_file.exists()) return;
  const QMap<QString, FileSecretStore::Record> records = _file.records();
  int taken = 0;
  for (auto it = records.begin(); it != records.end(); ++it) {
    // With a file entry at 5000, a keyring time of 7000 keeps the keyring's copy. At 5000 or with
    // no keyring item, the file's entry is applied.
    const std::optional<qint64> keyringAt = _keyring->writtenAtMs(it.key());
    // The keyring's copy was written later (a run that could use it): it stays.
    if (keyringAt && *keyringAt > it->atMs) continue;
    if (it->value)
      _keyring->write(it.key(), *it->value);
    else
      _keyring->remove(it.key());
    ++taken;
  }
  // Reached only when every record went through; an exception above leaves the file complete.
  _file.discard();
  qDebug().noquote() << QStringLiteral("[secrets] merged %1 of %2 credentials from %3 into the keyring")
                            .arg(taken)
                            .arg(records.size())
                            .arg(_file.filePath());
}

std::optional<QString> KeyringFallbackStore::read(const QString& key) {
  if (useKeyringIfUsable()) return _keyring->read(key);
  if (std::optional<FileSecretStore::Record> entry = _file.record(key)) return entry->value;
  if (!_keyring || _lastState == KeyringState::noDefaultCollection) return std::nullopt;
  if (_keyring->holdsLockedItem(key))
    throw SecretStoreUnavailable("keyring locked; " + key.toStdString() + " is in it",
                                 SecretStoreUnavailable::Reason::locked);
  return std::nullopt;
}

void KeyringFallbackStore::write(const QString& key, const QString& value) {
  if (useKeyringIfUsable()) {
    // The keyring goes first: if it throws, the file's entry is still there.
    _keyring->write(key, value);
    // A file that could not be merged must not bring back an older value later.
    if (_file.exists()) _file.remove(key);
    return;
  }
  _file.write(key, value);
}

void KeyringFallbackStore::remove(const QString& key) {
  if (useKeyringIfUsable()) {
    _keyring->remove(key);
    if (_file.exists()) _file.remove(key);
    return;
  }
  // With a locked keyring the removal has to be remembered, or the merge would leave the keyring's
  // old item in place.
  if (_keyring)
    _file.recordRemoval(key);
  else
    _file.remove(key);
}

}  // namespace halvoren
