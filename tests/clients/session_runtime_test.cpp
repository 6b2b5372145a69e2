/*
 * Drives SessionApi and RuntimeService against a scripted HTTP server, checking the exact requests
 * they send and how they take incomplete or misshapen replies. Most tests walk a table, and
 * SCOPED_TRACE names the row at fault. Failures come in two kinds: an HTTP failure carries its
 * status, while a reply that arrived but was not acceptable gives -1 from statusOf().
 */
#include "client_test_support.h"
#include "services/cloud/runtime_service.h"
#include "services/cloud/session_api.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace halvoren::test {
namespace {

using SessionApiTest = ScriptedCloudTest;

// Compares the raw bytes and not parsed JSON, so field order and escaping count: the password p"w
// has to leave as p\"w. A field without a value is left out and not sent as null; with neither
// code nor id, only the password remains.
TEST_F(SessionApiTest, StartSendsOnlyGivenFieldsDeviceIdFirst) {
  struct Case {
    std::optional<QString> code;
    std::optional<QString> id;
    QByteArray body;
  };
  const QList<Case> cases = {
      {QString("123456789"), QString("dev-1"),
       R"({"deviceId":"dev-1","deviceCode":"123456789","password":"p\"w"})"},
      {QString("123456789"), std::nullopt, R"({"deviceCode":"123456789","password":"p\"w"})"},
      {std::nullopt, std::nullopt, R"({"password":"p\"w"})"},
  };
  server.route("POST", "/api/v1/sessions",
               ScriptedResponse::json({{"ok", true}, {"session", QJsonObject{{"id", "s1"}}}}));
  SessionApi api(*client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    const SessionStartResult r = runSync(api.start(c.code, c.id, "p\"w"), kWatchdog);
    EXPECT_EQ(r.sessionId, "s1");
    EXPECT_TRUE(r.iceServers.isEmpty());
    EXPECT_EQ(server.requests().last().body, c.body);
  }
}

TEST_F(SessionApiTest, StartReplies) {
  SessionApi api(*client);
  const QJsonArray ice{QJsonObject{{"urls", "turn:t.example:3478"}, {"username", "u"}, {"credential", "c"}}};
  server.route("POST", "/api/v1/sessions",
               ScriptedResponse::json(
                   {{"ok", true}, {"session", QJsonObject{{"status", "ringing"}}}, {"iceServers", ice}}));
  SessionStartResult r = runSync(api.start(QString("1"), {}, ""), kWatchdog);
  // A session object without an id gives an empty id and no failure.
  EXPECT_EQ(r.sessionId, "");
  ASSERT_EQ(r.iceServers.size(), 1);
  EXPECT_EQ(r.iceServers[0], ice[0].toObject());

  struct Failing {
    ScriptedResponse reply;
    QString message;  // empty: any failure that is not an HTTP failure
    int status;       // statusOf() of the failure
  };
  // With "ok" false the message is the service's error word, or session_failed if it sent none.
  // The next three replies claim success but have the wrong shape: a session that is a string,
  // iceServers that is an object, and a list entry that is a string. The last row keeps its HTTP
  // status, 429.
  const QList<Failing> failing = {
      {ScriptedResponse::json({{"ok", false}, {"error", "bad_device_password"}}), "bad_device_password", -1},
      {ScriptedResponse::json({{"ok", false}}), "session_failed", -1},
      {ScriptedResponse::json({{"ok", true}, {"session", "s1"}}), "", -1},
      {ScriptedResponse::json({{"ok", true}, {"session", QJsonObject{}}, {"iceServers", QJsonObject{}}}), "",
       -1},
      {ScriptedResponse::json(
           {{"ok", true}, {"session", QJsonObject{}}, {"iceServers", QJsonArray{"stun:x"}}}),
       "", -1},
      {ScriptedResponse::json({{"error", "too_many"}}, 429), "", 429},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.reply.body.toStdString());
    // Registering the same route again replaces its reply, so each row is met by its own.
    server.route("POST", "/api/v1/sessions", f.reply);
    const auto failure = failureOf(api.start(QString("1"), {}, "pw"));
    if (!f.message.isEmpty()) {
      EXPECT_EQ(messageOf(failure), f.message);
    }
    EXPECT_EQ(statusOf(failure), f.status);
  }
}

TEST_F(SessionApiTest, EndPostsHangupAndPassesHttpFailuresOn) {
  SessionApi api(*client);
  // The slash in the id has to travel as %2F; sent bare it would start a new path segment and miss
  // this route.
  server.route("POST", "/api/v1/sessions/s%2F1/end", ScriptedResponse::json({{"ok", false}}));
  runSync(api.end("s/1"), kWatchdog);  // the reply is not examined
  EXPECT_EQ(server.requests().last().json(), (QJsonObject{{"reason", "hangup"}}));
  server.route("POST", "/api/v1/sessions/s2/end", ScriptedResponse::json({}, 500));
  // The body of a reply is ignored, but an HTTP status of 500 still reaches the caller.
  EXPECT_EQ(statusOf(failureOf(api.end("s2"))), 500);
}

TEST_F(SessionApiTest, RuntimeIceServers) {
  RuntimeService runtime(*client);
  const QJsonArray ice{QJsonObject{{"urls", QJsonArray{"stun:a", "stun:b"}}}};
  struct Case {
    QJsonObject reply;
    int count;  // -1: fails
  };
  // A missing "ice" or "iceServers" means an empty list, whereas one that is present with the
  // wrong type is a failure.
  const QList<Case> cases = {
      {{{"ok", false}, {"ice", QJsonObject{{"iceServers", ice}}}}, 1},  // "ok" is not consulted
      {{{"ok", true}}, 0},
      {{{"ice", QJsonObject{}}}, 0},
      {{{"ice", "stun:a"}}, -1},
      {{{"ice", QJsonObject{{"iceServers", "stun:a"}}}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QJsonDocument(c.reply).toJson().toStdString());
    server.route("GET", "/api/v1/runtime", ScriptedResponse::json(c.reply));
    if (c.count < 0) {
      EXPECT_TRUE(failureOf(runtime.iceServers()));
    } else {
      const auto list = runSync(runtime.iceServers(), kWatchdog);
      EXPECT_EQ(list.size(), c.count);
      if (c.count == 1) {
        EXPECT_EQ(list[0], ice[0].toObject());
      }
    }
  }
  // Valid JSON, but with an array at the top level where an object is needed.
  server.route("GET", "/api/v1/runtime", ScriptedResponse::raw("[1,2]"));
  EXPECT_TRUE(failureOf(runtime.iceServers()));
}

}  // namespace
}  // namespace halvoren::test
