// A database or Redis that stops answering without going away (frozen, overloaded): the
// requests that need it wait for it and are then refused with a code a client retries on,
// while the relay and the heartbeats of the node that waits carry on.
#include "cross_node_session.h"
#include "support/event_pump.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

namespace halvoren::test {
namespace {

// One REST call left running while the test does other things on the same event loop.
class PendingCall {
 public:
  PendingCall(const QString& base, const QByteArray& verb, const QString& path, const QJsonObject& body,
              const QString& token) {
    QNetworkRequest request{QUrl(base + path)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    _reply.reset(_nam.sendCustomRequest(
        request, verb, verb == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact)));
  }
  bool finished() const { return _reply->isFinished(); }
  // Waits for the answer (a hang guard only).
  ApiReply result() {
    pumpUntil([this] { return _reply->isFinished(); });
    ApiReply r;
    r.status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.raw = _reply->readAll();
    r.body = QJsonDocument::fromJson(r.raw).object();
    return r;
  }

 private:
  QNetworkAccessManager _nam;
  std::unique_ptr<QNetworkReply> _reply;
};

void expectHeartbeat(WsPeer& peer) {
  peer.send(QJsonObject{{"type", "ping"}});
  EXPECT_TRUE(peer.waitFor("pong"));
}

TEST_F(CrossNodeSession, FrozenBackingServiceDelaysRequestsNeverTheRelay) {
  // A session whose both sides are on node 1, where the REST calls go: relaying it needs
  // neither the database nor Redis.
  const TestDevice local = createDevice(rest(1), owner);
  WsPeer localAgent;
  WsPeer localViewer;
  ASSERT_TRUE(localAgent.open(agentUrl(node(1).wsUrl(), owner, local)));
  ASSERT_TRUE(localAgent.waitFor("ready"));
  ASSERT_TRUE(localViewer.open(viewerUrl(node(1).wsUrl(), viewerAccount)));
  ASSERT_TRUE(localViewer.waitFor("ready"));
  const QString localSid = connectSession(rest(1), viewerAccount, local, localAgent, localViewer);

  struct Frozen {
    const char* name;
    bool database;  // else Redis
    QByteArray verb;
    QString path;
    QJsonObject body;
  };
  const QJsonObject start{{"deviceCode", device.code}, {"password", device.password}};
  for (const Frozen& f : {Frozen{"database", true, "GET", "/api/v1/auth/me", {}},
                          Frozen{"database", true, "POST", "/api/v1/sessions", start},
                          Frozen{"redis", false, "POST", "/api/v1/sessions", start},
                          Frozen{"redis", false, "GET", "/api/v1/devices", {}}}) {
    SCOPED_TRACE(std::string(f.name) + " " + f.path.toStdString());
    if (f.database) {
      postgres.pause(true);
    } else {
      redis.pause(true);
    }
    PendingCall call(node(1).baseUrl(), f.verb, f.path, f.body,
                     f.database ? viewerAccount.token : owner.token);
    // While the call waits on node 1, the session there relays both ways and answers pings;
    // with the database frozen, so does the session across the nodes (the bus is Redis).
    EXPECT_TRUE(relaysAgain(localAgent, localViewer, localSid));
    EXPECT_TRUE(relaysAgain(localViewer, localAgent, localSid));
    expectHeartbeat(localViewer);
    if (f.database) {
      EXPECT_TRUE(relaysAgain(agent, viewer, sid));
      EXPECT_TRUE(relaysAgain(viewer, agent, sid));
    }
    EXPECT_FALSE(call.finished()) << "answered before the relay went on";
    const ApiReply r = call.result();
    if (f.path == "/api/v1/devices") {
      // A listing needs Redis only for who is online: it is answered, with nobody elsewhere.
      EXPECT_EQ(r.status, 200) << r.raw.constData();
    } else {
      // Refused once the wait is over, with the code a client retries on.
      EXPECT_EQ(r.status, 503) << r.raw.constData();
      EXPECT_EQ(r.error(), "service_unavailable");
    }
    postgres.pause(false);
    redis.pause(false);
    EXPECT_TRUE(relaysAgain(agent, viewer, sid));
  }
  // Nothing had to be restarted: the same calls succeed.
  EXPECT_EQ(rest(1).get("/api/v1/auth/me", viewerAccount.token).status, 200);
  viewer.send(sessionMessage("session.hangup", sid));
  EXPECT_EQ(agent.waitFor("session.ended")->value("reason").toString(), "hangup");
  const ApiReply again = startAgain(1);
  EXPECT_EQ(again.status, 200) << again.raw.constData();
  EXPECT_TRUE(agent.waitFor("session.incoming"));
}

}  // namespace
}  // namespace halvoren::test
