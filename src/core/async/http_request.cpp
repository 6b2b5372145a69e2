/*
 * Performs one HTTP exchange as a coroutine: it sends the request, lets signal handlers gather the
 * body and move the deadline, and suspends until the reply's finished signal completes a
 * Completer. The handlers share the frame's locals by reference, and their connections end with
 * the frame. After resuming, the code reads status, body and error from the reply and sorts them
 * into one HttpResult.
 */
#include "core/async/http_request.h"

#include "core/async/completer.h"

#include <QBuffer>

#include <memory>

namespace halvoren {

namespace {

// Also runs when the task is destroyed early, which stops an unfinished transfer. deleteLater
// defers the deletion because a reply must not be deleted inside a slot of its own finished
// signal.
struct ReplyAborter {
  void operator()(QNetworkReply* r) const {
    if (r->isRunning()) r->abort();
    r->deleteLater();
  }
};

// Consulted only when no deadline of ours fired and no status outside 200-299 arrived. Errors not
// listed, HostNotFoundError among them, become Unknown.
HttpFailureKind classify(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::SslHandshakeFailedError:
      return HttpFailureKind::BadCertificate;
    case QNetworkReply::OperationCanceledError:
      return HttpFailureKind::Cancelled;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
      return HttpFailureKind::ConnectionError;
    default:
      return HttpFailureKind::Unknown;
  }
}

}  // namespace

Task<HttpResult> httpRequest(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray verb,
                             QByteArray body, HttpOptions options, Clock& clock) {
  // Our own deadlines replace Qt's transfer time-out, which reports itself as a plain
  // cancellation and does not run on the injectable clock.
  request.setTransferTimeout(0);
  // Declared before the reply, so the reply is aborted before the buffer it reads from is
  // destroyed.
  auto upload = std::make_unique<QBuffer>();
  upload->setData(body);
  upload->open(QIODevice::ReadOnly);
  // Only these three verbs go out without an upload device when the body is empty; an empty POST
  // still passes the empty buffer.
  std::unique_ptr<QNetworkReply, ReplyAborter> reply(
      body.isEmpty() && (verb == "GET" || verb == "HEAD" || verb == "DELETE")
          ? manager.sendCustomRequest(request, verb)
          : manager.sendCustomRequest(request, verb, upload.get()));
  QNetworkReply* r = reply.get();
  // Receiver of our connections; declared after the reply so it dies first and no slot of
  // ours runs while the reply is torn down.
  auto ctx = std::make_unique<QObject>();

  Completer<> finished;
  // abort() shows up as OperationCanceledError, so each deadline records itself here first;
  // otherwise a time-out would be reported as Cancelled.
  HttpFailureKind ownAbort = HttpFailureKind::None;
  bool headersSeen = false;
  QByteArray collected;
  Timer deadline;

  auto armReceive = [&] {
    // Assigning to deadline cancels the timer it held, so one deadline is armed at a time. With
    // the default limits, headers at 14 s replace the 15 s connect limit with one at 44 s, and a
    // chunk at 40 s moves that to 70 s.
    deadline = clock.after(options.receiveTimeout, [&, r] {
      ownAbort = HttpFailureKind::ReceiveTimeout;
      r->abort();
    });
  };
  deadline = clock.after(options.connectTimeout, [&, r] {
    ownAbort = HttpFailureKind::ConnectionTimeout;
    r->abort();
  });

  QObject::connect(r, &QNetworkReply::metaDataChanged, ctx.get(), [&, r] {
    if (!headersSeen) {
      headersSeen = true;
      armReceive();
      // Qt holds back its first progress signals, so a body that pauses early would report no
      // total at all; the declared length is the total from the start.
      bool known = false;
      const qint64 declared = r->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
      if (options.onProgress && known && declared > 0) options.onProgress(0, declared);
    }
  });
  QObject::connect(r, &QNetworkReply::readyRead, ctx.get(), [&, r] {
    if (!headersSeen) headersSeen = true;
    armReceive();
    QByteArray chunk = r->readAll();
    if (options.onChunk)
      options.onChunk(chunk);
    else
      collected += chunk;
  });
  QObject::connect(r, &QNetworkReply::downloadProgress, ctx.get(), [&](qint64 received, qint64 total) {
    if (options.onProgress) options.onProgress(received, total);
  });
  QObject::connect(r, &QNetworkReply::finished, ctx.get(), [finished]() mutable { finished.complete(); });

  if (options.cancel) {
    QObject::connect(options.cancel.data(), &CancelToken::cancelled, ctx.get(), [r] { r->abort(); });
    // The connection above only catches later signals, so a token cancelled before this call has
    // to be checked by hand.
    if (options.cancel->isCancelled()) r->abort();
  }

  co_await finished.wait();
  deadline.cancel();

  HttpResult result;
  const QVariant statusAttr = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (statusAttr.isValid()) {
    HttpResponse resp;
    resp.status = statusAttr.toInt();
    // Picks up bytes that no readyRead handler has consumed; a reply that is no longer open has
    // nothing to read.
    QByteArray rest = r->isOpen() ? r->readAll() : QByteArray();
    if (options.onChunk) {
      if (!rest.isEmpty()) options.onChunk(rest);
    } else {
      collected += rest;
    }
    resp.body = collected;
    resp.finalUrl = r->url();
    resp.headers = r->rawHeaderPairs();
    result.response = std::move(resp);
  }
  result.networkError = r->error();
  // The order of these tests matters. Our own deadline comes first and drops even a partly
  // received response. The status comes before the network error, so a 404 is BadResponse rather
  // than whatever classify() makes of it. A 200 cancelled in mid-body passes both tests and ends
  // as Cancelled, with the partial response kept.
  if (ownAbort != HttpFailureKind::None) {
    result.failure = ownAbort;
    result.message = ownAbort == HttpFailureKind::ConnectionTimeout ? QStringLiteral("connection timed out")
                                                                    : QStringLiteral("receive timed out");
    result.response.reset();
  } else if (result.response && (result.response->status < 200 || result.response->status > 299)) {
    result.failure = HttpFailureKind::BadResponse;
    result.message = r->errorString();
  } else if (r->error() != QNetworkReply::NoError) {
    result.failure = classify(r->error());
    if (r->error() == QNetworkReply::HostNotFoundError)
      result.message = QStringLiteral("Failed host lookup: '%1'").arg(request.url().host());
    else
      result.message = r->errorString();
  }
  co_return result;
}

}  // namespace halvoren
