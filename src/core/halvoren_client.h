#pragma once

#include "core/async/clock.h"
#include "core/async/http_request.h"
#include "core/async/task.h"
#include "core/http_failure.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace halvoren {

struct AppConfig;

// Reads the stored bearer token; called anew for every request so a sign-in or sign-out
// takes effect on the next call.
using TokenSource = std::function<std::optional<QString>()>;

// A decoded reply of a successful (2xx) call.
struct JsonReply {
  int status = 0;
  QJsonValue body;
};

// The HTTP client every cloud call goes through: base URL, JSON headers, the versioned
// user-agent, deadlines and the bearer-token step. Failures raise HttpFailure.
class HalvorenClient {
 public:
  HalvorenClient(QString baseUrl, QString appVersion, TokenSource tokenSource, Clock& clock = systemClock());
  HalvorenClient(const HalvorenClient&) = delete;
  HalvorenClient& operator=(const HalvorenClient&) = delete;

  Task<JsonReply> request(QByteArray verb, QString path, std::optional<QJsonObject> body = {},
                          QUrlQuery query = {});
  Task<QJsonValue> get(QString path, QUrlQuery query = {});
  Task<QJsonValue> post(QString path, QJsonObject body = {});

  const QString& baseUrl() const { return _baseUrl; }
  QString userAgent() const { return QStringLiteral("Halvoren/") + _appVersion; }
  const QString& appVersion() const { return _appVersion; }
  const TokenSource& tokenSource() const { return _tokenSource; }
  Clock& clock() const { return _clock; }

  Ms connectTimeout() const { return _connectTimeout; }
  Ms receiveTimeout() const { return _receiveTimeout; }
  // Tests shorten the deadlines; production keeps 15 s / 30 s.
  void setTimeouts(Ms connect, Ms receive) {
    _connectTimeout = connect;
    _receiveTimeout = receive;
  }

  // The URL a path resolves to: the base with the path appended (the base may carry a path).
  QUrl resolve(const QString& path, const QUrlQuery& query = {}) const;

 private:
  QString _baseUrl;
  QString _appVersion;
  TokenSource _tokenSource;
  Clock& _clock;
  Ms _connectTimeout{15000};
  Ms _receiveTimeout{30000};
  std::unique_ptr<QNetworkAccessManager> _network;
};

// A client for baseUrl, or for config.apiBase when none is given. Cheap; one per base URL.
std::unique_ptr<HalvorenClient> createHalvorenClient(const AppConfig& config, TokenSource tokenSource,
                                                     std::optional<QString> baseUrl = {},
                                                     Clock& clock = systemClock());

}  // namespace halvoren
