#pragma once

#include "core/async/cancel_token.h"
#include "core/async/clock.h"
#include "core/async/task.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace halvoren {

enum class HttpFailureKind {
  None,
  ConnectionTimeout,
  SendTimeout,
  ReceiveTimeout,
  BadCertificate,
  BadResponse,
  Cancelled,
  ConnectionError,
  Unknown,
};

struct HttpResponse {
  int status = 0;
  QByteArray body;
  QUrl finalUrl;
  QList<QNetworkReply::RawHeaderPair> headers;
};

struct HttpResult {
  HttpFailureKind failure = HttpFailureKind::None;
  // Present whenever the server answered with a status line, also for failures.
  std::optional<HttpResponse> response;
  QString message;
  QNetworkReply::NetworkError networkError = QNetworkReply::NoError;

  bool ok() const { return failure == HttpFailureKind::None; }
};

struct HttpOptions {
  // Until the response headers arrive.
  Ms connectTimeout{15000};
  // Longest silence once the response has begun (reset by every chunk).
  Ms receiveTimeout{30000};
  QPointer<CancelToken> cancel;
  // When set, body chunks go here instead of into HttpResponse::body.
  std::function<void(const QByteArray&)> onChunk;
  // (received, total); total <= 0 means unknown.
  std::function<void(qint64, qint64)> onProgress;
};

// One HTTP exchange with deadlines on the injectable clock. Never throws for network or HTTP
// failures: they come back as HttpResult::failure. Destroying the task aborts the reply.
Task<HttpResult> httpRequest(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray verb,
                             QByteArray body = {}, HttpOptions options = {}, Clock& clock = systemClock());

}  // namespace halvoren
