/*
 * Keeps credentials as one JSON object on disk, keyed by name, and holds nothing in memory between
 * calls but the path. A change loads all records, alters one and saves the whole set through a
 * temporary file. Lookups load the file afresh, so they see what was last saved. Problems with
 * reading, parsing or replacing the file surface as SecretStoreUnavailable.
 */
#include "platform/linux/file_secret_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace halvoren {

namespace {

[[noreturn]] void fail(const QString& what) {
  throw SecretStoreUnavailable(what.toStdString());
}

QString errnoText() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

// Closes a POSIX descriptor on every path out.
struct Fd {
  // -1 means nothing was opened, so the destructor leaves it alone.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileSecretStore::FileSecretStore(QString filePath) : _path(std::move(filePath)) {}

QMap<QString, FileSecretStore::Record> FileSecretStore::load() const {
  QFile file(_path);
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly))
    fail(QStringLiteral("cannot read %1: %2").arg(_path, file.errorString()));
  const QByteArray data = file.readAll();
  // A blank file counts as having no entries, just like a missing one; it is not reported as
  // damaged.
  if (data.trimmed().isEmpty()) return {};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  // A damaged file is reported, not treated as empty: the next write would otherwise drop
  // every other credential in it.
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    fail(QStringLiteral("%1 is not a credentials file").arg(_path));
  QMap<QString, Record> out;
  const QJsonObject obj = doc.object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // A plain text is an entry of an earlier version, of unknown age.
    if (it.value().isString()) {
      // Time 0 makes the entry older than any dated one, so a merge prefers a keyring copy that
      // has a real modification time.
      out.insert(it.key(), Record{it.value().toString(), 0});
      continue;
    }
    const QJsonObject entry = it.value().toObject();
    // A value that is not an object becomes an empty one here, matches neither branch below and is
    // skipped. A missing time reads as 0.
    const qint64 at = entry.value(QStringLiteral("at")).toInteger();
    if (entry.value(QStringLiteral("value")).isString())
      out.insert(it.key(), Record{entry.value(QStringLiteral("value")).toString(), at});
    else if (entry.value(QStringLiteral("removed")).toBool())
      out.insert(it.key(), Record{std::nullopt, at});
  }
  return out;
}

void FileSecretStore::save(const QMap<QString, Record>& records) const {
  const QString dir = QFileInfo(_path).absolutePath();
  if (!QDir(dir).exists()) {
    // Only the last directory is created by the mkdir below, with owner-only rights; its parents
    // get the usual ones. EEXIST is accepted because another process may have created it since the
    // check.
    QDir().mkpath(QFileInfo(dir).absolutePath());
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
      fail(QStringLiteral("cannot create %1: %2").arg(dir, errnoText()));
  }
  QJsonObject obj;
  for (auto it = records.begin(); it != records.end(); ++it) {
    // A value written at 5000 becomes {"at": 5000, "value": "..."}, a removal at 5000 becomes
    // {"at": 5000, "removed": true}. load() tells the two apart by these names.
    QJsonObject entry{{QStringLiteral("at"), it->atMs}};
    if (it->value)
      entry.insert(QStringLiteral("value"), *it->value);
    else
      entry.insert(QStringLiteral("removed"), true);
    obj.insert(it.key(), entry);
  }
  const QByteArray data = QJsonDocument(obj).toJson(QJsonDocument::Indented);

  // Created 0600 from the first byte and renamed over the old file, so the secrets are never
  // readable by others and a crash leaves either the old or the new file.
  const QByteArray target = QFile::encodeName(_path);
  // The temporary file sits beside the target because rename cannot cross file systems. The
  // process id keeps two running processes from writing into the same one.
  const QByteArray temp = target + ".tmp." + QByteArray::number(::getpid());
  {
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, and O_TRUNC clears
    // a left-over file. The enclosing block closes the descriptor before the rename.
    Fd out{::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (out.fd < 0) fail(QStringLiteral("cannot write %1: %2").arg(_path, errnoText()));
    // O_CREAT does not change the mode of a left-over temporary file.
    if (::fchmod(out.fd, 0600) != 0) fail(QStringLiteral("cannot protect %1: %2").arg(_path, errnoText()));
    qsizetype done = 0;
    while (done < data.size()) {
      // A write may take only part of the data. If 60 of 100 bytes go out, the next round starts
      // at offset 60 and asks for 40.
      const ssize_t n = ::write(out.fd, data.constData() + done, size_t(data.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::unlink(temp.constData());
        fail(QStringLiteral("cannot write %1: %2").arg(_path, errnoText()));
      }
      done += n;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (::fsync(out.fd) != 0) {
      ::unlink(temp.constData());
      fail(QStringLiteral("cannot write %1: %2").arg(_path, errnoText()));
    }
  }
  if (::rename(temp.constData(), target.constData()) != 0) {
    ::unlink(temp.constData());
    fail(QStringLiteral("cannot replace %1: %2").arg(_path, errnoText()));
  }
}

std::optional<QString> FileSecretStore::read(const QString& key) {
  const std::optional<Record> entry = record(key);
  // A recorded removal and an unknown key both come back as no value; callers that must tell them
  // apart use record().
  return entry ? entry->value : std::nullopt;
}

std::optional<FileSecretStore::Record> FileSecretStore::record(const QString& key) const {
  const auto records = load();
  auto it = records.constFind(key);
  if (it == records.constEnd()) return std::nullopt;
  return *it;
}

void FileSecretStore::write(const QString& key, const QString& value) {
  auto records = load();
  records.insert(key, Record{value, QDateTime::currentMSecsSinceEpoch()});
  save(records);
}

void FileSecretStore::recordRemoval(const QString& key) {
  auto records = load();
  // Replaces the value, if there was one, so the credential itself leaves the file and only the
  // key and time stay.
  records.insert(key, Record{std::nullopt, QDateTime::currentMSecsSinceEpoch()});
  save(records);
}

bool FileSecretStore::exists() const {
  return QFileInfo::exists(_path);
}

void FileSecretStore::discard() {
  // A file that is already gone counts as deleted.
  if (::unlink(QFile::encodeName(_path).constData()) != 0 && errno != ENOENT)
    fail(QStringLiteral("cannot delete %1: %2").arg(_path, errnoText()));
}

void FileSecretStore::remove(const QString& key) {
  auto records = load();
  // An absent key needs no rewrite, so the file is neither created nor touched.
  if (records.remove(key) == 0) return;
  save(records);
}

}  // namespace halvoren
