#include "cloud_test_support.h"

#include "core/async/http_request.h"
#include "core/async/run_sync.h"
#include "support/event_pump.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>

namespace halvoren::test {

ApiReply ApiClient::call(const QByteArray& verb, const QString& pathAndQuery, const QByteArray& body,
                         const QString& token) {
  QNetworkRequest request(QUrl(_base + pathAndQuery));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  if (!_forwardedFor.isEmpty()) request.setRawHeader("X-Forwarded-For", _forwardedFor.toLatin1());
  const HttpResult r = runSync(httpRequest(_nam, request, verb, body), Ms(20000));
  ApiReply reply;
  if (r.response) {
    reply.status = r.response->status;
    reply.raw = r.response->body;
    reply.body = QJsonDocument::fromJson(reply.raw).object();
  }
  return reply;
}

ApiReply ApiClient::post(const QString& path, const QJsonObject& body, const QString& token) {
  return call("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

WsPeer::~WsPeer() {
  close();
}

bool WsPeer::open(const QString& url) {
  _socket = std::make_unique<QWebSocket>();
  QWebSocket* s = _socket.get();
  QObject::connect(s, &QWebSocket::textMessageReceived, s, [this](const QString& text) {
    _inbox.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
  });
  QObject::connect(s, &QWebSocket::disconnected, s, [this, s] {
    _closed = true;
    _closeCode = s->closeCode();
  });
  s->open(QUrl(url));
  pumpUntil([&] { return s->state() == QAbstractSocket::ConnectedState || _closed; });
  return s->state() == QAbstractSocket::ConnectedState;
}

void WsPeer::send(const QJsonObject& message) {
  sendRaw(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void WsPeer::sendRaw(const QString& text) {
  if (_socket) _socket->sendTextMessage(text);
}

// Removes the first message of this type and leaves the others in order, so a test can wait for
// messages in another order than they arrived.
std::optional<QJsonObject> WsPeer::take(const QString& type) {
  for (auto it = _inbox.begin(); it != _inbox.end(); ++it) {
    if (it->value("type").toString() == type) {
      QJsonObject m = *it;
      _inbox.erase(it);
      return m;
    }
  }
  return std::nullopt;
}

std::optional<QJsonObject> WsPeer::waitFor(const QString& type) {
  std::optional<QJsonObject> m;
  pumpUntil([&] { return (m = take(type)).has_value(); });
  return m;
}

std::optional<QJsonObject> WsPeer::waitForWithin(const QString& type, int ms) {
  std::optional<QJsonObject> m;
  pumpUntil([&] { return (m = take(type)).has_value(); }, ms);
  return m;
}

std::optional<QJsonObject> WsPeer::waitForWithout(const QString& marker, const QStringList& unwanted) {
  const auto isMarker = [&](const QJsonObject& m) { return m.value("type").toString() == marker; };
  pumpUntil([&] { return std::any_of(_inbox.begin(), _inbox.end(), isMarker); });
  for (auto it = _inbox.begin(); it != _inbox.end(); ++it) {
    const QString type = it->value("type").toString();
    if (unwanted.contains(type)) {
      ADD_FAILURE() << type.toStdString() << " arrived before " << marker.toStdString() << ": "
                    << QJsonDocument(*it).toJson(QJsonDocument::Compact).constData();
      return std::nullopt;
    }
    if (type == marker) {
      QJsonObject m = *it;
      _inbox.erase(it);
      return m;
    }
  }
  ADD_FAILURE() << marker.toStdString() << " never arrived";
  return std::nullopt;
}

bool WsPeer::holds(const QString& type) const {
  return std::any_of(_inbox.begin(), _inbox.end(),
                     [&](const QJsonObject& m) { return m.value("type").toString() == type; });
}

// Meant for a close that comes from the other end: close() cuts the signal connections first, so
// it does not set _closed.
bool WsPeer::waitClosed() {
  pumpUntil([&] { return _closed; });
  return _closed;
}

bool WsPeer::connected() const {
  return _socket && _socket->state() == QAbstractSocket::ConnectedState && !_closed;
}

void WsPeer::close() {
  if (!_socket) return;
  // The handlers capture this, and close() also runs from the destructor, so they must be cut off
  // before abort() can emit anything. deleteLater() lets a signal of the socket that is still
  // being handled finish first.
  QObject::disconnect(_socket.get(), nullptr, nullptr, nullptr);
  _socket->abort();
  _socket.release()->deleteLater();
}

// The process id keeps parallel test processes apart and the counter keeps calls apart: the tag
// "owner" in process 4242 first gives owner-4242-1 before the @.
QString uniqueEmail(const char* tag) {
  static QAtomicInteger<int> counter{0};
  return QStringLiteral("%1-%2-%3@example.test")
      .arg(QLatin1String(tag))
      .arg(QCoreApplication::applicationPid())
      .arg(++counter);
}

// A failed registration is reported but not fatal, since ASSERT needs a void function. The caller
// then gets an account with an empty token.
TestAccount registerAccount(ApiClient& api, const char* tag) {
  TestAccount a;
  a.email = uniqueEmail(tag);
  a.password = "correct horse";
  const ApiReply r =
      api.post("/api/v1/auth/register", {{"email", a.email}, {"password", a.password}, {"name", tag}});
  EXPECT_EQ(r.status, 200) << r.raw.constData();
  a.token = r.body.value("token").toString();
  a.userId = r.body.value("user").toObject().value("id").toString();
  return a;
}

TestDevice createDevice(ApiClient& api, const TestAccount& owner, const QString& password) {
  const ApiReply r = api.post("/api/v1/devices",
                              {{"name", "box"}, {"password", password}, {"platform", "linux"}}, owner.token);
  EXPECT_EQ(r.status, 200) << r.raw.constData();
  const QJsonObject d = r.body.value("device").toObject();
  return TestDevice{d.value("id").toString(), d.value("device_code").toString(), password};
}

namespace {
QString query(const QList<QPair<QString, QString>>& items) {
  QUrlQuery q;
  // Encoded by hand because QUrlQuery leaves a plus sign as it is, and a server may read that as a
  // space. The value a+b&c becomes a%2Bb%26c.
  for (const auto& [k, v] : items) q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
  return q.toString(QUrl::FullyEncoded);
}
}  // namespace

QString agentUrl(const QString& wsBase, const TestAccount& a, const TestDevice& d) {
  return wsBase + "?" + query({{"token", a.token}, {"role", "agent"}, {"deviceId", d.id}});
}

QString viewerUrl(const QString& wsBase, const TestAccount& a) {
  return wsBase + "?" + query({{"token", a.token}, {"role", "viewer"}});
}

namespace {

struct SharedCloud {
  // Declared first, so it goes last.
  std::shared_ptr<void> keepAlive;
  // Stands before the processes so that they are destroyed, and stop using their data, before the
  // directory is removed.
  QTemporaryDir dir;
  std::unique_ptr<CloudServiceProcess> process;
  std::unique_ptr<CloudServiceProcess> agentProcess;
};

// Stays null until a test asks for the cloud, so a run that needs none starts no process.
SharedCloud*& sharedState() {
  static SharedCloud* state = nullptr;
  return state;
}

class SharedCloudEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    // The nodes stop before what they run on.
    if (sharedState()) {
      sharedState()->process.reset();
      sharedState()->agentProcess.reset();
    }
    delete sharedState();
    sharedState() = nullptr;
  }
};

// Runs during static initialization, because the environment has to be known before the tests
// start. GoogleTest takes ownership of it.
const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new SharedCloudEnvironment);
  return true;
}();

}  // namespace

QString sharedReleasesFile() {
  // Makes sure the state exists before it is read. Only the path is returned; the file is not
  // created here.
  sharedCloud();
  return sharedState()->dir.filePath("releases.json");
}

CloudServiceProcess& sharedCloud() {
  (void)registered;
  if (!sharedState()) {
    auto* state = new SharedCloud;
    const QString secretFile = state->dir.filePath("turn-secret");
    QFile f(secretFile);
    f.open(QIODevice::WriteOnly);
    f.write("shared-test-secret\n");
    f.close();
    SharedCloudSetup setup = sharedCloudSetup();
    state->keepAlive = setup.keepAlive;
    const QStringList args = QStringList{"--releases", state->dir.filePath("releases.json"), "--stun",
                                         "stun:127.0.0.1:3478", "--turn", "turn:127.0.0.1:3478?transport=udp",
                                         "--turn-secret-file", secretFile, "--ring-timeout", "30",
                                         // Tests pick the client address they speak for.
                                         "--trusted-proxy", "127.0.0.1",
                                         // A lock-out outlasts any test that looks at it.
                                         "--lockout-seconds", "600"} +
                             setup.args;
    state->process = std::make_unique<CloudServiceProcess>(state->dir.filePath("data"), args);
    if (setup.separateAgentNode)
      state->agentProcess = std::make_unique<CloudServiceProcess>(state->dir.filePath("agent-data"), args);
    sharedState() = state;
    for (CloudServiceProcess* p : {state->process.get(), state->agentProcess.get()}) {
      if (p && !p->start()) ADD_FAILURE() << "cloud did not start: " << p->output().toStdString();
    }
  }
  return *sharedState()->process;
}

// With a single node, agents and viewers share it, so tests need not know which setup is running.
CloudServiceProcess& sharedAgentCloud() {
  sharedCloud();
  return sharedState()->agentProcess ? *sharedState()->agentProcess : *sharedState()->process;
}

}  // namespace halvoren::test
