/*
 * Drives the HTTP client against a RawHttpServer set up by each test and checks both directions:
 * the raw request text the server recorded, and the decoded body or HttpFailure the caller gets
 * back. Client calls return tasks that runSync drives to their result, so the tests read top to
 * bottom. Calls expected to fail go through failureOf, which turns the thrown HttpFailure into a
 * value. A server has to exist before its client, because its url goes into the client's
 * configuration.
 */
#include "core/halvoren_client.h"
#include "core/app_config.h"
#include "support/raw_http_server.h"
#include "core/async/run_sync.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using namespace halvoren;
using namespace std::chrono_literals;
using halvoren::test::closedPort;
using halvoren::test::RawHttpServer;

namespace {

// Drops a trailing slash from the base, since the request paths bring their own leading one. The
// version set here is the one expected back in the User-Agent header.
AppConfig configFor(const QUrl& base) {
  AppConfig c;
  c.apiBase = base.toString(QUrl::StripTrailingSlash);
  c.webBase = c.apiBase;
  c.appVersion = QStringLiteral("1.2.3");
  return c;
}

// Splits on line feeds only, so lines keep their carriage return until trimmed() removes it. Names
// match in any letter case and the first match wins. A header that is absent and one that has no
// value both give an empty array.
QByteArray header(const QByteArray& request, const QByteArray& name) {
  for (const QByteArray& line : request.split('\n')) {
    const int colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
      return line.mid(colon + 1).trimmed();
  }
  return {};
}

// Only an HttpFailure is caught; any other exception passes on to the test. If the call succeeds,
// the test is marked failed and a failure of kind None is returned so the caller still has a value
// to compare.
HttpFailure failureOf(Task<QJsonValue> call) {
  try {
    runSync(std::move(call), 10000ms);
  } catch (const HttpFailure& f) {
    return f;
  }
  ADD_FAILURE() << "expected an HttpFailure";
  return HttpFailure(HttpFailureKind::None, std::nullopt, {});
}

TEST(HalvorenClient, SendsJsonHeadersUserAgentAndTheTokenReadPerRequest) {
  RawHttpServer server(
      [](const QByteArray&) { return RawHttpServer::response(200, "{\"ok\":true,\"n\":1}"); });
  // The provider lambda captures this variable by reference, so the reset further down is visible
  // to the client without building a new one.
  std::optional<QString> token = QStringLiteral("tok-1");
  auto client = createHalvorenClient(configFor(server.url()), [&] { return token; });

  QJsonValue body = runSync(client->post(QStringLiteral("/api/v1/things"), QJsonObject{{"a", 1}}));
  EXPECT_EQ(body.toObject().value("n").toInt(), 1);
  token.reset();  // signed out between two calls
  runSync(client->get(QStringLiteral("/api/v1/things")));

  // Fatal on purpose: the indexing below would run past the list if a request had not arrived.
  ASSERT_EQ(server.requests.size(), 2);
  const QByteArray& first = server.requests[0];
  EXPECT_TRUE(first.startsWith("POST /api/v1/things "));
  EXPECT_EQ(header(first, "Authorization"), QByteArray("Bearer tok-1"));
  EXPECT_EQ(header(first, "Content-Type"), QByteArray("application/json"));
  EXPECT_EQ(header(first, "Accept"), QByteArray("application/json"));
  EXPECT_EQ(header(first, "User-Agent"), QByteArray("Halvoren/1.2.3"));
  EXPECT_TRUE(first.endsWith("{\"a\":1}"));
  EXPECT_EQ(header(server.requests[1], "Authorization"), QByteArray()) << "no header once the token is gone";
}

struct StatusCase {
  int status;
  QByteArray body;
  QString expectedError;  // the decoded body's "error", if any
};

// gtest finds this through the argument's namespace and uses it to show the parameter.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status << ' ' << c.body.constData(); }

class HalvorenClientStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(HalvorenClientStatus, NonSuccessBecomesBadResponseWithStatusAndBody) {
  const StatusCase c = GetParam();
  RawHttpServer server([c](const QByteArray&) { return RawHttpServer::response(c.status, c.body); });
  auto client = createHalvorenClient(configFor(server.url()), {});
  HttpFailure f = failureOf(client->get(QStringLiteral("/x")));
  EXPECT_EQ(f.kind, HttpFailureKind::BadResponse);
  ASSERT_TRUE(f.response);
  EXPECT_EQ(f.response->status, c.status);
  EXPECT_EQ(f.response->body, c.body);
}

// The 500 case carries text that is not JSON and must still be a BadResponse; an undecodable body
// changes the failure kind only under a success status, as the malformed case below shows.
INSTANTIATE_TEST_SUITE_P(Statuses, HalvorenClientStatus,
                         testing::Values(StatusCase{401, "{\"error\":\"invalid_credentials\"}",
                                                    "invalid_credentials"},
                                         StatusCase{401, "", ""}, StatusCase{409, "{\"error\":\"x\"}", "x"},
                                         StatusCase{429, "{}", ""}, StatusCase{500, "oops", ""}));

TEST(HalvorenClient, FailureKindsForSilentRefusedAndMalformed) {
  RawHttpServer silent;
  auto slow = createHalvorenClient(configFor(silent.url()), {});
  slow->setTimeouts(200ms, 200ms);
  EXPECT_EQ(failureOf(slow->get(QStringLiteral("/x"))).kind, HttpFailureKind::ConnectionTimeout);

  RawHttpServer stalls([](const QByteArray&) {
    // Headers promise a body that never comes: the receive deadline applies.
    return QByteArray(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n{\"ok\":");
  });
  auto stalled = createHalvorenClient(configFor(stalls.url()), {});
  // The first deadline is ten times the second, so with only 6 of the 50 promised bytes sent it is
  // the 200ms one that runs out.
  stalled->setTimeouts(2000ms, 200ms);
  EXPECT_EQ(failureOf(stalled->get(QStringLiteral("/x"))).kind, HttpFailureKind::ReceiveTimeout);

  auto refused =
      createHalvorenClient(configFor(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()))), {});
  EXPECT_EQ(failureOf(refused->get(QStringLiteral("/x"))).kind, HttpFailureKind::ConnectionError);

  RawHttpServer garbage([](const QByteArray&) { return RawHttpServer::response(200, "{not json"); });
  auto malformed = createHalvorenClient(configFor(garbage.url()), {});
  HttpFailure f = failureOf(malformed->get(QStringLiteral("/x")));
  EXPECT_EQ(f.kind, HttpFailureKind::Unknown);
  EXPECT_TRUE(f.message.startsWith(QStringLiteral("FormatException")));
}

TEST(HalvorenClient, BaseUrlWithPathAndExplicitBase) {
  RawHttpServer server([](const QByteArray&) { return RawHttpServer::response(200, "{\"ok\":true}"); });
  // Names under .invalid never resolve, so the request can reach the server only if the explicit
  // base wins over the configured one.
  AppConfig config = configFor(QUrl(QStringLiteral("http://unused.invalid")));
  auto client = createHalvorenClient(config, {}, server.url(QStringLiteral("/prefix/")).toString());
  runSync(client->get(QStringLiteral("/api/v1/runtime")));
  ASSERT_EQ(server.requests.size(), 1);
  // The base ends in a slash and the path starts with one, yet a single slash must join them. The
  // closing blank pins the end of the path.
  EXPECT_TRUE(server.requests[0].startsWith("GET /prefix/api/v1/runtime "));
}

}  // namespace
