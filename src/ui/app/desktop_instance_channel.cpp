#include "ui/app/desktop_instance_channel.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace halvoren::ui {

namespace {
const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");
constexpr int kRetryMs = 50;
// A request line: "show", or a connection request with a code and a password.
constexpr qint64 kLineLimit = 4096;
}  // namespace

DesktopInstanceChannel::DesktopInstanceChannel(QObject* parent) : QObject(parent) {}

DesktopInstanceChannel::~DesktopInstanceChannel() = default;

QString DesktopInstanceChannel::socketPath(const QString& profileDir) {
  // The same folder reached by two spellings is one profile.
  const QString canonical = QFileInfo(profileDir).canonicalFilePath();
  const QByteArray key = (canonical.isEmpty() ? QDir::cleanPath(profileDir) : canonical).toUtf8();
  const QString hash =
      QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
  // XDG_RUNTIME_DIR, or a private folder Qt makes for the user when it is not set.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return QDir(runtime).filePath(QStringLiteral("halvoren-%1.sock").arg(hash));
}

bool DesktopInstanceChannel::listen(const QString& profileDir) {
  const QString path = socketPath(profileDir);
  _server = std::make_unique<QLocalServer>();
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  // Only the host lock's holder gets here: a file at the path is one a killed instance left.
  QLocalServer::removeServer(path);
  if (!_server->listen(path)) {
    qDebug().noquote() << "[instance] cannot listen on" << path << ":" << _server->errorString();
    _server.reset();
    return false;
  }
  connect(_server.get(), &QLocalServer::newConnection, this, &DesktopInstanceChannel::onConnection);
  return true;
}

void DesktopInstanceChannel::onConnection() {
  while (QLocalSocket* socket = _server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) return;
      const QByteArray line = socket->readLine(kLineLimit);
      const std::optional<ConnectLaunch> connect = ConnectLaunch::fromLine(line);
      if (line != kShow && !connect) {
        socket->disconnectFromServer();
        return;
      }
      qDebug().noquote() << "[instance] another launch asked for the window";
      emit showRequested();
      if (connect) emit connectRequested(*connect);
      socket->write(kShown);
      socket->flush();
    });
  }
}

bool DesktopInstanceChannel::askFirstToShow(const QString& profileDir, int timeoutMs,
                                            const std::optional<ConnectLaunch>& connect) {
  const QString path = socketPath(profileDir);
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
      socket.write(connect ? connect->toLine() : kShow);
      if (!socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
      QByteArray reply;
      while (!reply.endsWith('\n') &&
             socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
        reply += socket.readAll();
      return reply == kShown;
    }
    QThread::msleep(kRetryMs);
  }
  return false;
}

}  // namespace halvoren::ui
