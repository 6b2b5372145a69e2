#include "services/cloud/update_service.h"

#include "core/async/http_request.h"
#include "core/async/sleep.h"
#include "core/http_failure.h"
#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_reply.h"
#include "services/cloud/platform_name.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrlQuery>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace halvoren {

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

[[noreturn]] void refuseFolder(const QString& path, const char* why) {
  throw std::runtime_error("refusing the update folder " + path.toStdString() + ": " + why);
}

// The installer is checked and then run from this folder, so nobody else may be able to put
// or swap a file in it: created 0700 when missing, and refused when it is a symlink, belongs
// to another user or is writable by group or others.
void ensurePrivateFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const QString parent = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(parent)) refuseFolder(path, "cannot create its parent");
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) refuseFolder(path, std::strerror(errno));
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) refuseFolder(path, std::strerror(errno));
  if (S_ISLNK(st.st_mode)) refuseFolder(path, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) refuseFolder(path, "it is not a folder");
  if (st.st_uid != ::geteuid()) refuseFolder(path, "it belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) refuseFolder(path, "others can write to it");
}

// Lower-case hex SHA-256 of a whole file, read in pieces; empty when the file cannot be read
// or is not a plain file (a symbolic link is not followed).
QString fileSha256(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return QString();
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return QString();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return QString();
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return QString();
  QByteArray buffer(1 << 16, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(buffer.data(), buffer.size());
    if (n < 0) return QString();
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.constData(), static_cast<size_t>(n)) != 1) return QString();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return QString();
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

}  // namespace

UpdateService::UpdateService(AppConfig config, HalvorenClient& client, SystemOpener& opener, Clock& clock,
                             Options options)
    : _config(std::move(config)),
      _client(client),
      _opener(opener),
      _clock(clock),
      _options(std::move(options)) {
  if (_options.platform.isEmpty()) _options.platform = runningPlatformName();
  // Per user, not the shared temporary folder: another local user could create that first.
  if (_options.cacheDir.isEmpty())
    _options.cacheDir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                            .filePath(QStringLiteral("halvoren/updates"));
  if (!_options.exitProcess) _options.exitProcess = [](int code) { QCoreApplication::exit(code); };
}

int UpdateService::compareSemver(const QString& a, const QString& b) {
  return halvoren::compareSemver(a, b);
}

Task<std::optional<AppUpdateInfo>> UpdateService::checkForUpdate() {
  try {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), _options.platform);
    query.addQueryItem(QStringLiteral("current"), _config.appVersion);
    query.addQueryItem(QStringLiteral("locale"), QStringLiteral("cn"));
    const QJsonValue reply = co_await _client.get(QStringLiteral("/api/v1/site/app/update"), query);
    const QJsonObject obj = cloud_reply::requireObject(reply);
    if (obj.value(QStringLiteral("ok")) == QJsonValue(false)) co_return std::nullopt;
    co_return AppUpdateInfo::fromJson(obj);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[update] check failed:" << e.what();
  }
  co_return std::nullopt;
}

QUrl UpdateService::resolveDownloadUri(const QString& url) const {
  const QString text = url.trimmed();
  if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
    return QUrl(text);
  QString base = _config.webBase;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return QUrl(text.startsWith(QLatin1Char('/')) ? base + text : base + QLatin1Char('/') + text);
}

QString UpdateService::safeFileComponent(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const bool unsafe = c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
                        c.category() == QChar::Other_Control || c.isNull();
    out.append(unsafe ? QLatin1Char('_') : c);
  }
  // No "..": a run of dots could still name a parent on some systems or confuse tools.
  while (out.contains(QLatin1String(".."))) out.replace(QLatin1String(".."), QLatin1String("_"));
  while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
  return out;
}

QString UpdateService::fallbackInstallerName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("halvoren-update.dmg");
#elif defined(Q_OS_WIN)
  return QStringLiteral("halvoren-update.exe");
#else
  return QStringLiteral("halvoren-update.deb");
#endif
}

QString UpdateService::targetFileName(const QString& latest, const QUrl& uri) {
  const QString path = uri.path(QUrl::FullyEncoded);
  QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
  if (name.isEmpty() || !name.contains(QLatin1Char('.'))) name = fallbackInstallerName();
  name = safeFileComponent(name);
  if (name.isEmpty() || !name.contains(QLatin1Char('.'))) name = fallbackInstallerName();
  return safeFileComponent(latest) + QLatin1Char('_') + name;
}

Task<QString> UpdateService::downloadInstaller(AppUpdateInfo info, CancelToken* cancel,
                                               std::function<void(qint64, qint64)> onProgress) {
  // The descriptor comes from the cloud, perhaps over plain HTTP: only an offline signature
  // over its URL and digest says the release is ours.
  if (!_options.trustedKeys.isEmpty()) {
    const QByteArray message =
        releaseSigningMessage(_options.platform, info.latest, info.url, info.sha256.value_or(QString()));
    if (!releaseSignatureValid(message, info.signature.value_or(QString()), _options.trustedKeys)) {
      qDebug().noquote() << "[update] release" << info.latest
                         << "is not signed by a trusted key; not downloading";
      throw CloudError(QStringLiteral("sha256_unsigned"));
    }
  }
  ensurePrivateFolder(_options.cacheDir);
  const QDir dir(_options.cacheDir);

  const QUrl uri = resolveDownloadUri(info.url);
  const QString target = dir.filePath(targetFileName(info.latest, uri));

  // A client of its own: long deadlines, redirects, and neither the account token nor the
  // application's default headers go to wherever the installer is hosted.
  QNetworkAccessManager network;
  network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkRequest request(uri);

  // Written beside the target and moved into place only when complete, so a failed or
  // cancelled download leaves no partial installer behind.
  QSaveFile file(target);
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write " + target.toStdString() + ": " +
                             file.errorString().toStdString());

  HttpOptions options;
  options.connectTimeout = _options.connectTimeout;
  options.receiveTimeout = _options.receiveTimeout;
  options.cancel = cancel;
  // Qt throttles downloadProgress and may hold it back for a stalled transfer, so progress is
  // counted here per chunk; Qt's signal only supplies the total once it knows it.
  qint64 received = 0;
  qint64 total = -1;
  options.onChunk = [&](const QByteArray& chunk) {
    file.write(chunk);
    received += chunk.size();
    if (onProgress) onProgress(received, total);
  };
  options.onProgress = [&](qint64, qint64 knownTotal) {
    const bool learned = total <= 0 && knownTotal > 0;
    total = knownTotal;
    // What arrived before the total was known is reported now: a transfer that pauses after
    // its first chunk (or arrives in one) would otherwise show no progress at all.
    if (learned && onProgress) onProgress(received, total);
  };
  HttpResult result = co_await httpRequest(network, request, "GET", {}, options, _clock);
  if (!result.ok()) {
    file.cancelWriting();
    throw HttpFailure(result.failure, result.response, result.message);
  }
  // The last chunk may have arrived before Qt told us the total.
  if (onProgress) onProgress(received, total > 0 ? total : received);
  if (!file.commit())
    throw std::runtime_error("cannot save " + target.toStdString() + ": " + file.errorString().toStdString());

  const QString expected = info.sha256.value_or(QString()).trimmed().toLower();
  const QString actual = fileSha256(target);
  if (expected.isEmpty() || actual.isEmpty() || actual != expected) {
    qDebug() << "[update] installer digest check failed; deleting the download";
    QFile::remove(target);
    throw CloudError(QStringLiteral("sha256_mismatch"));
  }
  co_return target;
}

Task<> UpdateService::openInstaller(QString file) {
  co_await _opener.open(std::move(file));
}

Task<> UpdateService::installAndExit(QString file) {
  co_await _opener.open(std::move(file));
  co_await sleepFor(Ms(400), _clock);
  _options.exitProcess(0);
}

}  // namespace halvoren
