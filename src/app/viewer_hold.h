#pragma once

#include "core/async/task.h"
#include "core/async/task_scope.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextStream>
#include <QTimer>

namespace halvoren {

class ViewerConnection;
class WebrtcSession;

// The headless viewer's hold mode, for long runs against a host: keeps the connection, drives
// the remote pointer and keyboard every second, sends a file every minute, asks again after a
// failure as a user at the retry button would (unless no attempt can get past it: see
// ViewerConnection::isFinalFailure), and prints one state line every few seconds:
//
//   [hold] <UTC time> ice=<state> frames=<n> inputs=<n> files_ok=<n> files_failed=<n> retries=<n>
//
// Counters run over the whole life of the process.
class ViewerHold : public QObject {
 public:
  static constexpr int kTick_ms = 1000;
  static constexpr int kReportEveryTicks = 5;
  static constexpr int kSendEveryTicks = 60;
  static constexpr int kRetryDelay_ms = 3000;

  // sendPath may be empty: no files then.
  ViewerHold(ViewerConnection& connection, QString sendPath, QTextStream& out);
  ~ViewerHold() override;

 private:
  void onSession(WebrtcSession* session);
  void onChanged();
  void tick();
  void report();
  bool connected() const;
  Task<> sendOnce(QPointer<WebrtcSession> session, QString path);

  ViewerConnection& _connection;
  const QString _sendPath;
  QTextStream& _out;
  QPointer<WebrtcSession> _session;
  QString _ice = QStringLiteral("new");
  qint64 _frames = 0;
  qint64 _inputs = 0;
  int _filesOk = 0;
  int _filesFailed = 0;
  int _retries = 0;
  int _ticks = 0;
  bool _sending = false;
  bool _retryPending = false;
  QTimer _tick;
  QTimer _retry;
  // Last: destroyed first, while the members its transfers use still exist.
  TaskScope _tasks;
};

}  // namespace halvoren
