/*
 * Sends JSON requests to one base URL and decodes the replies. get() and post() go through
 * request(), which builds the headers, awaits httpRequest() with the two timeouts and turns a
 * failed result or unreadable JSON into a thrown HttpFailure. The coroutines start lazily and use
 * the client's members, so the client must outlive the tasks it returns.
 */
#include "core/halvoren_client.h"

#include "core/app_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>

namespace halvoren {

// Trailing slashes are cut so that resolve() can join with exactly one: a base ending in "/v1//"
// is kept as "/v1".
HalvorenClient::HalvorenClient(QString baseUrl, QString appVersion, TokenSource tokenSource, Clock& clock)
    : _baseUrl(std::move(baseUrl)),
      _appVersion(std::move(appVersion)),
      _tokenSource(std::move(tokenSource)),
      _clock(clock),
      _network(std::make_unique<QNetworkAccessManager>()) {
  while (_baseUrl.endsWith(QLatin1Char('/'))) _baseUrl.chop(1);
}

QUrl HalvorenClient::resolve(const QString& path, const QUrlQuery& query) const {
  // Plain concatenation keeps a path in the base, which relative URL resolution could replace:
  // "/v1" with "me" or "/me" gives "/v1/me".
  QUrl url(_baseUrl + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
  if (!query.isEmpty()) url.setQuery(query);
  return url;
}

Task<JsonReply> HalvorenClient::request(QByteArray verb, QString path, std::optional<QJsonObject> body,
                                        QUrlQuery query) {
  QNetworkRequest req(resolve(path, query));
  req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  req.setRawHeader("Accept", "application/json");
  req.setRawHeader("User-Agent", userAgent().toUtf8());
  if (_tokenSource) {
    const std::optional<QString> token = _tokenSource();
    if (token && !token->isEmpty()) req.setRawHeader("Authorization", "Bearer " + token->toUtf8());
  }
  QByteArray payload;
  if (body) payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);

  HttpOptions options;
  options.connectTimeout = _connectTimeout;
  options.receiveTimeout = _receiveTimeout;
  HttpResult result = co_await httpRequest(*_network, req, verb, payload, options, _clock);
  if (!result.ok()) throw HttpFailure(result.failure, result.response, result.message);

  JsonReply reply;
  reply.status = result.response ? result.response->status : 0;
  const QByteArray raw = result.response ? result.response->body.trimmed() : QByteArray();
  // An empty or blank body still counts as success and leaves reply.body as a null QJsonValue.
  if (!raw.isEmpty()) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &err);
    if (err.error != QJsonParseError::NoError)
      throw HttpFailure(
          HttpFailureKind::Unknown, result.response,
          QStringLiteral("FormatException: invalid JSON in response (%1)").arg(err.errorString()));
    // fromJson() accepts just an object or an array at the top level, so whatever is not an object
    // here is an array.
    reply.body = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
  }
  co_return reply;
}

Task<QJsonValue> HalvorenClient::get(QString path, QUrlQuery query) {
  JsonReply reply = co_await request("GET", std::move(path), std::nullopt, std::move(query));
  co_return reply.body;
}

Task<QJsonValue> HalvorenClient::post(QString path, QJsonObject body) {
  // An omitted body still sends "{}", since the argument is then an empty object and not nullopt.
  JsonReply reply = co_await request("POST", std::move(path), std::move(body));
  co_return reply.body;
}

std::unique_ptr<HalvorenClient> createHalvorenClient(const AppConfig& config, TokenSource tokenSource,
                                                     std::optional<QString> baseUrl, Clock& clock) {
  return std::make_unique<HalvorenClient>(baseUrl.value_or(config.apiBase), config.appVersion,
                                          std::move(tokenSource), clock);
}

}  // namespace halvoren
