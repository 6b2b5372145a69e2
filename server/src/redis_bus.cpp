#include "redis_bus.h"

#include "cloud_store.h"
#include "secret_tools.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QDebug>
#include <QJsonDocument>

#include <future>

namespace halvoren::cloud {

namespace asio = boost::asio;

namespace {

const QByteArray kAllChannel = "halvoren:bus:all";
// Every node's beat: its name, a few times a second.
const QByteArray kBeatChannel = "halvoren:bus:beat";
constexpr auto kBeatEvery = std::chrono::milliseconds(250);
// Five beats missed: well within two seconds, well past a busy moment.
constexpr qint64 kDeadAfterMs = 1250;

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

const QByteArray kGenerationKey = "halvoren:generation";
// Claims and session records outlive their node by this much at most; the node's lease
// says whether they still count, so they need refreshing only now and then.
constexpr qint64 kHeldTtlMs = 30 * 60 * 1000;
constexpr qint64 kHeldRefreshMs = kHeldTtlMs / 3;
// Keys per script call: Redis serves other clients between calls.
constexpr int kKeysPerCall = 256;

// Drops the claim only while it is still the caller's.
const QByteArray kRelease = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)";

// The node holding a device's agent, if that node's lease still runs.
const QByteArray kAgentNode = R"(
local node = redis.call('GET', KEYS[1])
if node and redis.call('EXISTS', 'halvoren:alive:' .. node) == 1 then return node end
return false
)";

// A session's record, if the node it names still holds a lease.
const QByteArray kSession = R"(
local record = redis.call('GET', KEYS[1])
if not record then return false end
local ok, decoded = pcall(cjson.decode, record)
if not ok or type(decoded) ~= 'table' or type(decoded.node) ~= 'string' then return false end
if redis.call('EXISTS', 'halvoren:alive:' .. decoded.node) == 1 then return record end
return false
)";

// KEYS: the node's lease, the generation key. ARGV: lease (ms), a generation to set when
// there is none. Returns the generation: one that changed means Redis lost its data.
const QByteArray kRenew = R"(
redis.call('SET', KEYS[1], '1', 'PX', ARGV[1])
local generation = redis.call('GET', KEYS[2])
if generation then return generation end
redis.call('SET', KEYS[2], ARGV[2])
return ARGV[2]
)";

// KEYS: claims. ARGV: node, lifetime (ms). A claim another node has taken since is left.
const QByteArray kRefreshClaims = R"(
for i = 1, #KEYS do
  if redis.call('GET', KEYS[i]) == ARGV[1] then redis.call('PEXPIRE', KEYS[i], ARGV[2]) end
end
return 1
)";

// KEYS: session records. ARGV: node (unused), lifetime (ms).
const QByteArray kRefreshRecords = R"(
for i = 1, #KEYS do redis.call('PEXPIRE', KEYS[i], ARGV[2]) end
return 1
)";

// KEYS: keys. ARGV: lifetime (ms), then a value per key. Writes back what a Redis that lost
// its data no longer has, and nothing that someone wrote since.
const QByteArray kRestore = R"(
for i = 1, #KEYS do redis.call('SET', KEYS[i], ARGV[i + 1], 'NX', 'PX', ARGV[1]) end
return 1
)";

}  // namespace

RedisBus::RedisBus(RedisTarget target, QString nodeId, Ms lease)
    : _target(std::move(target)),
      _nodeId(std::move(nodeId)),
      _lease(lease),
      _client(_target),
      _watch(_nodeId, kDeadAfterMs),
      _claims(kHeldRefreshMs),
      _records(kHeldRefreshMs),
      _mailbox(std::make_shared<ServiceMailbox>(_anchor.get())) {
  _uptime.start();
  _guard.emplace(_io.get_executor());
  auto ready = std::make_shared<std::promise<void>>();
  auto confirmations = std::make_shared<int>(0);
  // The first time every channel is confirmed, the node may announce itself.
  _subscribed = [ready, confirmations] {
    if (++*confirmations == 3) ready->set_value();
  };
  _sub = std::make_unique<RedisAsyncLink>(_io, _target, [this] { subscribe(); });
  _pub = std::make_unique<RedisAsyncLink>(_io, _target, [] {});
  _beat = std::make_unique<asio::steady_timer>(_io);
  _thread = std::thread([this] { _io.run(); });
  asio::post(_io, [this] {
    _sub->start();
    _pub->start();
    beat();
  });
  if (ready->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Leaves through the destructor's path: the thread must be stopped before members go.
    asio::post(_io, [this] {
      _beat.reset();
      _sub.reset();
      _pub.reset();
      _guard.reset();
    });
    _thread.join();
    _mailbox->close();
    throw StoreError(
        QStringLiteral("redis %1:%2: no subscription").arg(_target.host).arg(_target.port).toStdString());
  }
  renew();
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
    _beat.reset();
    _sub.reset();
    _pub.reset();
    _guard.reset();
  });
  if (_thread.joinable()) _thread.join();
}

void RedisBus::beat() {
  // On the bus thread, so a service thread busy with a slow request does not make the
  // others give this node up.
  if (!_beat) return;
  if (_pub && _pub->connected()) _pub->command({"PUBLISH", kBeatChannel, _nodeId.toUtf8()});
  for (const QString& node : _watch.check(_uptime.elapsed())) {
    _mailbox->post([this, node] { nodeDown(node); });
  }
  _beat->expires_after(kBeatEvery);
  _beat->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) beat();
  });
}

void RedisBus::nodeDown(const QString& node) {
  qDebug().noquote() << "[bus] node" << node << "stopped beating";
  // Its claims and records stop counting now, not when its lease would have run out.
  try {
    _client.command({"DEL", aliveKey(node)});
  } catch (const std::exception& e) {
    qDebug().noquote() << "[bus] cannot end a dead node's lease:" << e.what();
  }
  if (_nodeDown) _nodeDown(node);
}

void RedisBus::subscribe() {
  // Runs on the bus thread after every (re)connection. One channel per command: each
  // subscription owns its handler.
  for (const QByteArray& channel : {nodeChannel(_nodeId), kAllChannel, kBeatChannel}) {
    const bool beats = channel == kBeatChannel;
    _sub->command({"SUBSCRIBE", channel}, [this, beats](const RedisValue& v) {
      if (v.kind != RedisValue::Kind::Array || v.elements.size() < 3) return;
      const QByteArray kind = v.elements[0].text;
      if (kind == "message" && beats) {
        _watch.beat(QString::fromUtf8(v.elements[2].text), _uptime.elapsed());
      } else if (kind == "message") {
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
  const RedisValue v = _client.command({"EVAL", kAgentNode, "1", agentKey(deviceId)});
  return v.kind == RedisValue::Kind::Text ? QString::fromUtf8(v.text) : QString();
}

QString RedisBus::claimAgent(const QString& deviceId) {
  const QByteArray key = agentKey(deviceId);
  const QByteArray node = _nodeId.toUtf8();
  // Held from here on even if the write fails: a Redis that comes back learns it then.
  _claims.hold(key, node, _uptime.elapsed());
  RedisValue v;
  try {
    v = _client.command({"SET", key, node, "PX", QByteArray::number(kHeldTtlMs), "GET"});
  } catch (const StoreError&) {
    _unwrittenClaims.insert(key);
    throw;
  }
  const QString previous = v.kind == RedisValue::Kind::Text ? QString::fromUtf8(v.text) : QString();
  return previous == _nodeId ? QString() : previous;
}

void RedisBus::releaseAgent(const QString& deviceId) {
  const QByteArray key = agentKey(deviceId);
  _claims.drop(key);
  _unwrittenClaims.remove(key);
  _client.command({"EVAL", kRelease, "1", key, _nodeId.toUtf8()});
}

void RedisBus::putSession(const QString& sessionId, const QJsonObject& record) {
  const QByteArray key = sessionKey(sessionId);
  const QByteArray value = QJsonDocument(record).toJson(QJsonDocument::Compact);
  _records.hold(key, value, _uptime.elapsed());
  try {
    _client.command({"SET", key, value, "PX", QByteArray::number(kHeldTtlMs)});
  } catch (const StoreError&) {
    _unwrittenRecords.insert(key);
    throw;
  }
}

std::optional<QJsonObject> RedisBus::session(const QString& sessionId) {
  const RedisValue v = _client.command({"EVAL", kSession, "1", sessionKey(sessionId)});
  if (v.kind != RedisValue::Kind::Text) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(v.text);
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

void RedisBus::dropSession(const QString& sessionId) {
  const QByteArray key = sessionKey(sessionId);
  _records.drop(key);
  _unwrittenRecords.remove(key);
  _client.command({"DEL", key});
}

void RedisBus::renew() {
  const RedisValue generation = _client.command({"EVAL", kRenew, "2", aliveKey(_nodeId), kGenerationKey,
                                                 QByteArray::number(_lease.count()), newId("gen_").toUtf8()});
  if (generation.text != _generation) {
    if (!_generation.isEmpty()) {
      qDebug().noquote() << "[bus] Redis lost its data; announcing" << _claims.size() << "claims and"
                         << _records.size() << "session records again";
      restore(_claims.all());
      restore(_records.all());
    }
    // Only once everything is back: a renewal that fails halfway tries again next time.
    _generation = generation.text;
    _unwrittenClaims.clear();
    _unwrittenRecords.clear();
  }
  // Writes that failed while Redis was away (with its data) are made now.
  for (auto* unwritten : {&_unwrittenClaims, &_unwrittenRecords}) {
    if (unwritten->isEmpty()) continue;
    restore((unwritten == &_unwrittenClaims ? _claims : _records).only(unwritten->values()));
    unwritten->clear();
  }
  // Each held key once every refresh period of its own, a bounded share per renewal, so a
  // reconnect storm's claims come due spread over several renewals.
  const qint64 now = _uptime.elapsed();
  const QByteArray node = _nodeId.toUtf8();
  const QByteArray ttl = QByteArray::number(kHeldTtlMs);
  for (HeldKeys* held : {&_claims, &_records}) {
    const int share = std::max(kKeysPerCall, held->size() / 16);
    for (int done = 0; done < share;) {
      const QList<QByteArray> keys = held->due(now, std::min(kKeysPerCall, share - done));
      if (keys.isEmpty()) break;
      done += static_cast<int>(keys.size());
      const bool claims = held == &_claims;
      QList<QByteArray> args{"EVAL", claims ? kRefreshClaims : kRefreshRecords,
                             QByteArray::number(keys.size())};
      args << keys << node << ttl;
      _client.command(args);
    }
  }
}

void RedisBus::restore(const QList<std::pair<QByteArray, QByteArray>>& all) {
  for (qsizetype from = 0; from < all.size(); from += kKeysPerCall) {
    const qsizetype n = std::min<qsizetype>(kKeysPerCall, all.size() - from);
    QList<QByteArray> args{"EVAL", kRestore, QByteArray::number(n)};
    for (qsizetype i = from; i < from + n; ++i) args << all[i].first;
    args << QByteArray::number(kHeldTtlMs);
    for (qsizetype i = from; i < from + n; ++i) args << all[i].second;
    _client.command(args);
  }
}

bool RedisBus::nodeAlive(const QString& node) {
  switch (_watch.state(node)) {
    case NodeWatch::State::Alive:
      return true;
    case NodeWatch::State::Down:
      return false;
    case NodeWatch::State::Unknown:
      break;
  }
  // A node never heard beating (it died before this one started): its lease decides.
  return _client.command({"EXISTS", aliveKey(node)}).integer == 1;
}

}  // namespace halvoren::cloud
