#pragma once

#include "support/cloud_service_process.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <deque>
#include <memory>
#include <optional>
#include <ostream>

namespace halvoren::test {

struct ApiReply {
  int status = 0;  // 0: no HTTP answer at all
  QJsonObject body;
  QByteArray raw;
  QString error() const { return body.value("error").toString(); }
};

// Blocking HTTP calls for tests (the loop spins while waiting, so an in-process server
// keeps serving).
class ApiClient {
 public:
  explicit ApiClient(QString baseUrl) : _base(std::move(baseUrl)) {}
  ApiReply call(const QByteArray& verb, const QString& pathAndQuery, const QByteArray& body = {},
                const QString& token = {});
  ApiReply post(const QString& path, const QJsonObject& body, const QString& token = {});
  ApiReply get(const QString& path, const QString& token = {}) { return call("GET", path, {}, token); }
  // Sent as X-Forwarded-For from now on: the client address a service that trusts this
  // loopback peer as its proxy counts the calls under. Empty: none.
  void setForwardedFor(QString address) { _forwardedFor = std::move(address); }

 private:
  QString _base;
  QString _forwardedFor;
  QNetworkAccessManager _nam;
};

// One signalling client: collects every frame and waits for the ones a test expects. Waits
// run the one event pump; its watchdog only stops a hang.
class WsPeer {
 public:
  WsPeer() = default;
  ~WsPeer();
  // Opens and waits for the handshake; false when it is refused.
  bool open(const QString& url);
  void send(const QJsonObject& message);
  void sendRaw(const QString& text);
  // The next frame whose "type" is `type` (earlier frames of other types stay queued).
  std::optional<QJsonObject> waitFor(const QString& type);
  // For frames that must not come: the test first causes a frame of type `marker` that the
  // service would send after them on the same path (a pong to this connection's ping, the
  // other side's next relayed message). Waits for that marker and returns it, or nullopt (a
  // failure of the calling test) when a frame of one of the `unwanted` types came before it.
  std::optional<QJsonObject> waitForWithout(const QString& marker, const QStringList& unwanted);
  // For retry loops that poll for something that must come: the next frame of that type if it
  // arrives within `ms`, else nothing (try again). Never for frames that must not come.
  std::optional<QJsonObject> waitForWithin(const QString& type, int ms);
  // Whether a frame of that type arrived and has not been taken.
  bool holds(const QString& type) const;
  bool waitClosed();
  bool connected() const;
  int closeCode() const { return _closeCode; }
  void close();

 private:
  std::optional<QJsonObject> take(const QString& type);
  std::unique_ptr<QWebSocket> _socket;
  std::deque<QJsonObject> _inbox;
  bool _closed = false;
  int _closeCode = -1;
};

struct TestAccount {
  QString email;
  QString password;
  QString token;
  QString userId;
};

struct TestDevice {
  QString id;
  QString code;
  QString password;
};

QString uniqueEmail(const char* tag);
TestAccount registerAccount(ApiClient& api, const char* tag = "user");
TestDevice createDevice(ApiClient& api, const TestAccount& owner, const QString& password = "devpass1");
QString agentUrl(const QString& wsBase, const TestAccount& a, const TestDevice& d);
QString viewerUrl(const QString& wsBase, const TestAccount& a);

// What the shared service runs on, chosen by each test binary: extra arguments for its
// processes (a database, a bus), whether agents get a node of their own, and whatever must
// stay up while the processes run (stopped after them).
struct SharedCloudSetup {
  QStringList args;
  bool separateAgentNode = false;
  std::shared_ptr<void> keepAlive;
};
SharedCloudSetup sharedCloudSetup();

// The one real service this test binary shares; started on first use, stopped at exit. REST
// calls and viewers go here.
CloudServiceProcess& sharedCloud();
// Where agents connect: the same process, or a second node of the same service.
CloudServiceProcess& sharedAgentCloud();
QString sharedReleasesFile();

}  // namespace halvoren::test

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
