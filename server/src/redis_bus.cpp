#include "redis_bus.h"

#include "cloud_store.h"

#include <boost/asio/post.hpp>

#include <QDebug>
#include <QJsonDocument>

#include <future>

namespace halvoren::cloud {

namespace asio = boost::asio;

namespace {

const QByteArray kAllChannel = "halvoren:bus:all";
// A session record outlives a few missed renewals, never a dead node for long.
constexpr int kSessionLeases = 3;

QByteArray nodeChannel(const QString& node) {
  return "halvoren:bus:node:" + node.toUtf8();
}
QByteArray aliveKey(const QString& node) {
  return "halvoren:alive:" + node.toUtf8();
}
QByteArray agentKey(const QString& deviceId) {
  return "halvoren:agent:" + deviceId.toUtf8();
}
QByteArray sessionKey(const QString& sessionId) {
  return "halvoren:session:" + sessionId.toUtf8();
}

// Drops the claim only while it is still the caller's.
const QByteArray kRelease = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)";

// KEYS: this node's lease, then `ARGV[3]` agent claims, then session records.
// ARGV: node, lease (ms), number of agent claims, session record lifetime (ms).
// A claim another node has taken since stays that node's; a lapsed one is taken again.
const QByteArray kRenew = R"(
local node, lease, agents, records = ARGV[1], tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4])
redis.call('SET', KEYS[1], '1', 'PX', lease)
for i = 2, agents + 1 do
  local holder = redis.call('GET', KEYS[i])
  if holder == false then
    redis.call('SET', KEYS[i], node, 'PX', lease)
  elseif holder == node then
    redis.call('PEXPIRE', KEYS[i], lease)
  end
end
for i = agents + 2, #KEYS do redis.call('PEXPIRE', KEYS[i], records) end
return 1
)";

}  // namespace

RedisBus::RedisBus(RedisTarget target, QString nodeId, Ms lease)
    : _target(std::move(target)),
      _nodeId(std::move(nodeId)),
      _lease(lease),
      _client(_target),
      _mailbox(std::make_shared<ServiceMailbox>(_anchor.get())) {
  _guard.emplace(_io.get_executor());
  auto ready = std::make_shared<std::promise<void>>();
  auto confirmations = std::make_shared<int>(0);
  // The first time both channels are confirmed, the node may announce itself.
  _subscribed = [ready, confirmations] {
    if (++*confirmations == 2) ready->set_value();
  };
  _sub = std::make_unique<RedisAsyncLink>(_io, _target, [this] { subscribe(); });
  _pub = std::make_unique<RedisAsyncLink>(_io, _target, [] {});
  _thread = std::thread([this] { _io.run(); });
  asio::post(_io, [this] {
    _sub->start();
    _pub->start();
  });
  if (ready->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Leaves through the destructor's path: the thread must be stopped before members go.
    asio::post(_io, [this] {
      _sub.reset();
      _pub.reset();
      _guard.reset();
    });
    _thread.join();
    _mailbox->close();
    throw StoreError(
        QStringLiteral("redis %1:%2: no subscription").arg(_target.host).arg(_target.port).toStdString());
  }
  renew({}, {});
  qDebug().noquote() << "[bus] node" << _nodeId << "joined, lease" << _lease.count() << "ms";
}

RedisBus::~RedisBus() {
  _mailbox->close();
  // A node that leaves on purpose gives its lease up at once, so the others need not wait.
  try {
    _client.command({"DEL", aliveKey(_nodeId)});
  } catch (const std::exception&) {
  }
  asio::post(_io, [this] {
    _sub.reset();
    _pub.reset();
    _guard.reset();
  });
  if (_thread.joinable()) _thread.join();
}

void RedisBus::subscribe() {
  // Runs on the bus thread after every (re)connection. One channel per command: each
  // subscription owns its handler.
  for (const QByteArray& channel : {nodeChannel(_nodeId), kAllChannel}) {
    _sub->command({"SUBSCRIBE", channel}, [this](const RedisValue& v) {
      if (v.kind != RedisValue::Kind::Array || v.elements.size() < 3) return;
      const QByteArray kind = v.elements[0].text;
      if (kind == "message") {
        receive(v.elements[2].text);
      } else if (kind == "subscribe" && _subscribed) {
        _subscribed();
      }
    });
  }
}

void RedisBus::receive(const QByteArray& payload) {
  _mailbox->post([this, payload] {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      qDebug().noquote() << "[bus] dropped a message that is not a JSON object";
      return;
    }
    if (_receiver) _receiver(doc.object());
  });
}

void RedisBus::publish(const QString& node, const QJsonObject& message) {
  QByteArray channel = node.isEmpty() ? kAllChannel : nodeChannel(node);
  QByteArray payload = QJsonDocument(message).toJson(QJsonDocument::Compact);
  asio::post(_io, [this, channel = std::move(channel), payload = std::move(payload)] {
    if (!_pub || !_pub->command({"PUBLISH", channel, payload})) {
      qDebug().noquote() << "[bus] not connected, a message was dropped";
    }
  });
}

QString RedisBus::agentNode(const QString& deviceId) {
  const RedisValue v = _client.command({"GET", agentKey(deviceId)});
  return v.kind == RedisValue::Kind::Text ? QString::fromUtf8(v.text) : QString();
}

QString RedisBus::claimAgent(const QString& deviceId) {
  const RedisValue v = _client.command(
      {"SET", agentKey(deviceId), _nodeId.toUtf8(), "PX", QByteArray::number(_lease.count()), "GET"});
  const QString previous = v.kind == RedisValue::Kind::Text ? QString::fromUtf8(v.text) : QString();
  return previous == _nodeId ? QString() : previous;
}

void RedisBus::releaseAgent(const QString& deviceId) {
  _client.command({"EVAL", kRelease, "1", agentKey(deviceId), _nodeId.toUtf8()});
}

void RedisBus::putSession(const QString& sessionId, const QJsonObject& record) {
  _client.command({"SET", sessionKey(sessionId), QJsonDocument(record).toJson(QJsonDocument::Compact), "PX",
                   QByteArray::number(_lease.count() * kSessionLeases)});
}

std::optional<QJsonObject> RedisBus::session(const QString& sessionId) {
  const RedisValue v = _client.command({"GET", sessionKey(sessionId)});
  if (v.kind != RedisValue::Kind::Text) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(v.text);
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

void RedisBus::dropSession(const QString& sessionId) {
  _client.command({"DEL", sessionKey(sessionId)});
}

void RedisBus::renew(const QStringList& deviceIds, const QStringList& sessionIds) {
  QList<QByteArray> args{"EVAL", kRenew, QByteArray::number(1 + deviceIds.size() + sessionIds.size()),
                         aliveKey(_nodeId)};
  for (const QString& d : deviceIds) args << agentKey(d);
  for (const QString& s : sessionIds) args << sessionKey(s);
  args << _nodeId.toUtf8() << QByteArray::number(_lease.count()) << QByteArray::number(deviceIds.size())
       << QByteArray::number(_lease.count() * kSessionLeases);
  _client.command(args);
}

bool RedisBus::nodeAlive(const QString& node) {
  return _client.command({"EXISTS", aliveKey(node)}).integer == 1;
}

}  // namespace halvoren::cloud
