#include "redis_bus.h"

#include "cloud_store.h"
#include "redis_client.h"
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

// The nodes holding the devices' agents, in order; '' where the claim is missing or its
// node's lease has run out.
const QByteArray kAgentNodes = R"(
local out = {}
for i = 1, #KEYS do
  local node = redis.call('GET', KEYS[i])
  if node and redis.call('EXISTS', 'halvoren:alive:' .. node) == 1 then out[i] = node else out[i] = '' end
end
return out
)";

// KEYS: the nodes' leases. 1 for each that still runs, else 0.
const QByteArray kLeasesRun = R"(
local out = {}
for i = 1, #KEYS do out[i] = redis.call('EXISTS', KEYS[i]) end
return out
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
      _watch(_nodeId, kDeadAfterMs),
      _claims(kHeldRefreshMs),
      _records(kHeldRefreshMs),
      _mailbox(std::make_shared<ServiceMailbox>(_anchor.get())) {
  _uptime.start();
  {
    // The first lease is taken before anything else runs, so a Redis that cannot be reached
    // fails the start; from here on only the bus thread talks to Redis.
    RedisClient first(_target);
    _generation = first
                      .command({"EVAL", kRenew, "2", aliveKey(_nodeId), kGenerationKey,
                                QByteArray::number(_lease.count()), newId("gen_").toUtf8()})
                      .text;
  }
  _guard.emplace(_io.get_executor());
  auto ready = std::make_shared<std::promise<void>>();
  auto confirmations = std::make_shared<int>(0);
  // The first time every channel is confirmed and the publishing link is up, the node may
  // announce itself (its first claims would otherwise wait for a renewal).
  _subscribed = [ready, confirmations] {
    if (++*confirmations == 4) ready->set_value();
  };
  _sub = std::make_unique<RedisAsyncLink>(_io, _target, [this] { subscribe(); });
  _pub = std::make_unique<RedisAsyncLink>(_io, _target, [this] {
    if (_subscribed) _subscribed();
  });
  _beat = std::make_unique<asio::steady_timer>(_io);
  _renewal = std::make_unique<asio::steady_timer>(_io);
  _thread = std::thread([this] { _io.run(); });
  asio::post(_io, [this] {
    _sub->start();
    _pub->start();
    beat();
    scheduleRenewal();
  });
  if (ready->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Leaves through the destructor's path: the thread must be stopped before members go.
    asio::post(_io, [this] {
      _beat.reset();
      _renewal.reset();
      _sub.reset();
      _pub.reset();
      _guard.reset();
    });
    _thread.join();
    _mailbox->close();
    throw StoreError(
        QStringLiteral("redis %1:%2: no subscription").arg(_target.host).arg(_target.port).toStdString());
  }
  qDebug().noquote() << "[bus] node" << _nodeId << "joined, lease" << _lease.count() << "ms";
}

RedisBus::~RedisBus() {
  _mailbox->close();
  asio::post(_io, [this] {
    _beat.reset();
    _renewal.reset();
    _sub.reset();
    // Answers still awaited are dropped with the link; the mailbox is closed already.
    _pub.reset();
    _guard.reset();
  });
  if (_thread.joinable()) _thread.join();
  // A node that leaves on purpose gives its lease up at once, so the others need not wait.
  try {
    RedisClient last(_target);
    last.command({"DEL", aliveKey(_nodeId)});
  } catch (const std::exception&) {
  }
}

void RedisBus::send(const QList<QByteArray>& args, Answer answer) {
  if (!_pub || !_pub->connected() || static_cast<int>(_waiting.size()) >= kMaxWaiting) {
    if (answer) answer(std::nullopt);
    return;
  }
  const quint64 id = ++_nextAsk;
  _waiting.emplace(id, Waiting{std::move(answer), _uptime.elapsed() + kAnswerWithinMs});
  auto finish = [this, id](const std::optional<RedisValue>& v) {
    auto it = _waiting.find(id);
    if (it == _waiting.end()) return;  // answered "not answered" already
    Answer a = std::move(it->second.answer);
    _waiting.erase(it);
    if (a) a(v);
  };
  const bool sent = _pub->command(
      args,
      [finish](const RedisValue& v) {
        if (v.isError()) qDebug().noquote() << "[bus] redis refused a command:" << v.text;
        finish(v.isError() ? std::nullopt : std::optional<RedisValue>(v));
      },
      [finish] { finish(std::nullopt); });
  if (!sent) finish(std::nullopt);
}

void RedisBus::ask(QList<QByteArray> args, Answer answer) {
  auto mailbox = _mailbox;
  asio::post(_io, [this, args = std::move(args), answer = std::move(answer), mailbox]() mutable {
    send(args, [answer = std::move(answer), mailbox](const std::optional<RedisValue>& v) {
      mailbox->post([answer, v] { answer(v); });
    });
  });
}

void RedisBus::expireWaiting() {
  const qint64 now = _uptime.elapsed();
  while (!_waiting.empty() && _waiting.begin()->second.deadlineMs <= now) {
    Answer a = std::move(_waiting.begin()->second.answer);
    _waiting.erase(_waiting.begin());
    if (a) a(std::nullopt);
  }
}

void RedisBus::beat() {
  // On the bus thread, so a service thread busy with a slow request does not make the
  // others give this node up.
  if (!_beat) return;
  if (_pub && _pub->connected()) _pub->command({"PUBLISH", kBeatChannel, _nodeId.toUtf8()});
  expireWaiting();
  for (const QString& node : _watch.check(_uptime.elapsed())) {
    qDebug().noquote() << "[bus] node" << node << "stopped beating";
    // Its claims and records stop counting now, not when its lease would have run out.
    send({"DEL", aliveKey(node)}, {});
    // A node whose beats were only late is still there to hear it, and answers for what the
    // others ended.
    if (_pub) {
      _pub->command({"PUBLISH", nodeChannel(node),
                     QJsonDocument(QJsonObject{{"op", "judged_down"}, {"by", _nodeId}})
                         .toJson(QJsonDocument::Compact)});
    }
    _mailbox->post([this, node] {
      if (_nodeDown) _nodeDown(node);
    });
  }
  _beat->expires_after(kBeatEvery);
  _beat->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) beat();
  });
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
    if (doc.object().value("op").toString() == "judged_down") {
      // Another node gave this one up and ended its lease: it is taken again at once, so this
      // node's claims and records count again.
      qDebug().noquote() << "[bus] node" << doc.object().value("by").toString() << "judged this node dead";
      asio::post(_io, [this] { renew(); });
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

void RedisBus::agentNodes(const QStringList& deviceIds,
                          std::function<void(const std::optional<QStringList>&)> done) {
  QList<QByteArray> args{"EVAL", kAgentNodes, QByteArray::number(deviceIds.size())};
  for (const QString& id : deviceIds) args << agentKey(id);
  const qsizetype count = deviceIds.size();
  ask(std::move(args), [done = std::move(done), count](const std::optional<RedisValue>& v) {
    if (!v || v->kind != RedisValue::Kind::Array || v->elements.size() != count) {
      done(std::nullopt);
      return;
    }
    QStringList nodes;
    for (const RedisValue& e : v->elements) nodes << QString::fromUtf8(e.text);
    done(nodes);
  });
}

void RedisBus::claimAgent(const QString& deviceId, std::function<void(const QString&)> done) {
  auto mailbox = _mailbox;
  asio::post(_io, [this, key = agentKey(deviceId), done = std::move(done), mailbox] {
    const QByteArray node = _nodeId.toUtf8();
    // Held from here on even if the write fails: a Redis that comes back learns it then.
    _claims.hold(key, node, _uptime.elapsed());
    send({"SET", key, node, "PX", QByteArray::number(kHeldTtlMs), "GET"},
         [this, key, node, done, mailbox](const std::optional<RedisValue>& v) {
           if (!v) {
             _unwrittenClaims.insert(key);
             return;
           }
           if (v->kind != RedisValue::Kind::Text || v->text == node || !done) return;
           const QString previous = QString::fromUtf8(v->text);
           mailbox->post([done, previous] { done(previous); });
         });
  });
}

void RedisBus::releaseAgent(const QString& deviceId) {
  asio::post(_io, [this, key = agentKey(deviceId)] {
    _claims.drop(key);
    _unwrittenClaims.remove(key);
    send({"EVAL", kRelease, "1", key, _nodeId.toUtf8()}, {});
  });
}

void RedisBus::putSession(const QString& sessionId, const QJsonObject& record) {
  asio::post(
      _io, [this, key = sessionKey(sessionId), value = QJsonDocument(record).toJson(QJsonDocument::Compact)] {
        _records.hold(key, value, _uptime.elapsed());
        send({"SET", key, value, "PX", QByteArray::number(kHeldTtlMs)},
             [this, key](const std::optional<RedisValue>& v) {
               if (!v) _unwrittenRecords.insert(key);
             });
      });
}

void RedisBus::session(const QString& sessionId,
                       std::function<void(const std::optional<QJsonObject>&, bool answered)> done) {
  ask({"EVAL", kSession, "1", sessionKey(sessionId)},
      [done = std::move(done)](const std::optional<RedisValue>& v) {
        if (!v) {
          done(std::nullopt, false);
          return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(v->text);
        if (v->kind != RedisValue::Kind::Text || !doc.isObject()) {
          done(std::nullopt, true);
          return;
        }
        done(doc.object(), true);
      });
}

void RedisBus::dropSession(const QString& sessionId) {
  asio::post(_io, [this, key = sessionKey(sessionId)] {
    _records.drop(key);
    _unwrittenRecords.remove(key);
    send({"DEL", key}, {});
  });
}

void RedisBus::scheduleRenewal() {
  if (!_renewal) return;
  // Three times a lease: one late renewal never costs a live node its claims.
  _renewal->expires_after(std::chrono::milliseconds(std::max<qint64>(100, _lease.count() / 3)));
  _renewal->async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    renew();
    scheduleRenewal();
  });
}

void RedisBus::renew() {
  send({"EVAL", kRenew, "2", aliveKey(_nodeId), kGenerationKey, QByteArray::number(_lease.count()),
        newId("gen_").toUtf8()},
       [this](const std::optional<RedisValue>& generation) {
         // Nothing learnt: the next renewal tries again.
         if (!generation) return;
         if (generation->text != _generation) {
           qDebug().noquote() << "[bus] Redis lost its data; announcing" << _claims.size() << "claims and"
                              << _records.size() << "session records again";
           _generation = generation->text;
           _unwrittenClaims.clear();
           _unwrittenRecords.clear();
           restore(_claims.all(), true);
           restore(_records.all(), false);
         }
         // Writes that failed while Redis was away (with its data) are made now.
         if (!_unwrittenClaims.isEmpty()) {
           const QList<QByteArray> keys = _unwrittenClaims.values();
           _unwrittenClaims.clear();
           restore(_claims.only(keys), true);
         }
         if (!_unwrittenRecords.isEmpty()) {
           const QList<QByteArray> keys = _unwrittenRecords.values();
           _unwrittenRecords.clear();
           restore(_records.only(keys), false);
         }
         // Each held key once every refresh period of its own, a bounded share per renewal, so
         // a reconnect storm's claims come due spread over several renewals.
         const qint64 now = _uptime.elapsed();
         const QByteArray node = _nodeId.toUtf8();
         const QByteArray ttl = QByteArray::number(kHeldTtlMs);
         for (HeldKeys* held : {&_claims, &_records}) {
           const int share = std::max(kKeysPerCall, held->size() / 16);
           for (int done = 0; done < share;) {
             const QList<QByteArray> keys = held->due(now, std::min(kKeysPerCall, share - done));
             if (keys.isEmpty()) break;
             done += static_cast<int>(keys.size());
             QList<QByteArray> args{"EVAL", held == &_claims ? kRefreshClaims : kRefreshRecords,
                                    QByteArray::number(keys.size())};
             args << keys << node << ttl;
             send(args, {});
           }
         }
       });
}

void RedisBus::restore(const QList<std::pair<QByteArray, QByteArray>>& all, bool claims) {
  for (qsizetype from = 0; from < all.size(); from += kKeysPerCall) {
    const qsizetype n = std::min<qsizetype>(kKeysPerCall, all.size() - from);
    QList<QByteArray> args{"EVAL", kRestore, QByteArray::number(n)};
    QList<QByteArray> keys;
    for (qsizetype i = from; i < from + n; ++i) keys << all[i].first;
    args << keys << QByteArray::number(kHeldTtlMs);
    for (qsizetype i = from; i < from + n; ++i) args << all[i].second;
    send(args, [this, keys, claims](const std::optional<RedisValue>& v) {
      if (v) return;
      QSet<QByteArray>& unwritten = claims ? _unwrittenClaims : _unwrittenRecords;
      for (const QByteArray& k : keys) unwritten.insert(k);
    });
  }
}

void RedisBus::deadAmong(const QStringList& nodes, std::function<void(const QStringList&)> done) {
  QStringList dead;
  QStringList unknown;
  for (const QString& node : nodes) {
    switch (_watch.state(node)) {
      case NodeWatch::State::Alive:
        break;
      case NodeWatch::State::Down:
        dead << node;
        break;
      case NodeWatch::State::Unknown:
        unknown << node;
        break;
    }
  }
  if (unknown.isEmpty()) {
    if (!dead.isEmpty()) done(dead);
    return;
  }
  // Nodes never heard beating (they died before this one started): their leases decide.
  QList<QByteArray> args{"EVAL", kLeasesRun, QByteArray::number(unknown.size())};
  for (const QString& node : unknown) args << aliveKey(node);
  ask(std::move(args), [done = std::move(done), dead, unknown](const std::optional<RedisValue>& v) mutable {
    if (v && v->kind == RedisValue::Kind::Array && v->elements.size() == unknown.size()) {
      for (qsizetype i = 0; i < unknown.size(); ++i) {
        if (v->elements[i].integer == 0) dead << unknown[i];
      }
    }
    if (!dead.isEmpty()) done(dead);
  });
}

}  // namespace halvoren::cloud
