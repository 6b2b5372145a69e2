#pragma once

#include "held_keys.h"
#include "node_watch.h"
#include "redis_async_link.h"
#include "redis_target.h"
#include "service_mailbox.h"
#include "signal_bus.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QElapsedTimer>
#include <QObject>
#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace halvoren::cloud {

// The relay bus on Redis: one publish/subscribe channel per node plus one for every node,
// a lease key per node, and agent claims and session records that name their node and
// count only while its lease runs (so a renewal costs the same however much a node holds).
// Every Redis command runs on the bus's own thread, over non-blocking connections: the
// service's thread never waits for Redis. Answers and received messages reach the service's
// thread through a mailbox; a question Redis leaves unanswered past a short limit, or one
// asked while too many wait, is answered "not answered".
class RedisBus final : public SignalBus {
 public:
  // Throws StoreError when Redis cannot be reached or the subscription does not come up.
  RedisBus(RedisTarget target, QString nodeId, Ms lease);
  ~RedisBus() override;
  RedisBus(const RedisBus&) = delete;
  RedisBus& operator=(const RedisBus&) = delete;

  // Questions Redis has not answered yet; past this many, new ones fail at once.
  static constexpr int kMaxWaiting = 20000;
  // How long a question may wait for Redis.
  static constexpr qint64 kAnswerWithinMs = 2000;

  // Runs on the service's thread for every message addressed to this node (or to all).
  void setReceiver(std::function<void(const QJsonObject&)> receiver) { _receiver = std::move(receiver); }
  // Runs on the service's thread, once, for a node that stopped beating.
  void setNodeDownHandler(std::function<void(const QString&)> handler) { _nodeDown = std::move(handler); }

  QString nodeId() const override { return _nodeId; }
  Ms lease() const override { return _lease; }
  void publish(const QString& node, const QJsonObject& message) override;
  void agentNodes(const QStringList& deviceIds,
                  std::function<void(const std::optional<QStringList>&)> done) override;
  void claimAgent(const QString& deviceId, std::function<void(const QString&)> done) override;
  void releaseAgent(const QString& deviceId) override;
  void putSession(const QString& sessionId, const QJsonObject& record) override;
  void session(const QString& sessionId,
               std::function<void(const std::optional<QJsonObject>&, bool answered)> done) override;
  void dropSession(const QString& sessionId) override;
  void deadAmong(const QStringList& nodes, std::function<void(const QStringList&)> done) override;
  void watchNode(const QString& node) override { _watch.expect(node, _uptime.elapsed()); }

 private:
  using Answer = std::function<void(const std::optional<RedisValue>&)>;
  // Bus thread: sends one command; `answer` (on the bus thread) gets its reply, or nullopt
  // for no reply, an error reply, a link that is down or too many waiting.
  void send(const QList<QByteArray>& args, Answer answer);
  // Service thread: the same, with `answer` run on the service's thread.
  void ask(QList<QByteArray> args, Answer answer);
  void expireWaiting();
  void subscribe();
  void receive(const QByteArray& payload);
  void beat();
  void renew();
  void scheduleRenewal();
  // Writes back held keys Redis does not have (lost, or never written), nothing newer; a
  // batch that fails is tried again at the next renewal.
  void restore(const QList<std::pair<QByteArray, QByteArray>>& keysAndValues, bool claims);

  RedisTarget _target;
  QString _nodeId;
  Ms _lease;
  QElapsedTimer _uptime;
  NodeWatch _watch;
  // Bus thread only from here to the links: claims on this node's agents and records of its
  // sessions, and the Redis generation they were written in.
  HeldKeys _claims;
  HeldKeys _records;
  QByteArray _generation;
  // Held keys whose write failed (Redis away): written at the next renewal that gets through.
  QSet<QByteArray> _unwrittenClaims;
  QSet<QByteArray> _unwrittenRecords;
  struct Waiting {
    Answer answer;
    qint64 deadlineMs = 0;
  };
  // By order of asking, which is the order of their deadlines.
  std::map<quint64, Waiting> _waiting;
  quint64 _nextAsk = 0;
  std::function<void(const QJsonObject&)> _receiver;
  std::function<void(const QString&)> _nodeDown;
  std::unique_ptr<QObject> _anchor = std::make_unique<QObject>();
  std::shared_ptr<ServiceMailbox> _mailbox;
  boost::asio::io_context _io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _guard;
  // Used only on the bus thread.
  std::unique_ptr<RedisAsyncLink> _sub;
  std::unique_ptr<RedisAsyncLink> _pub;
  std::unique_ptr<boost::asio::steady_timer> _beat;
  std::unique_ptr<boost::asio::steady_timer> _renewal;
  std::function<void()> _subscribed;
  std::thread _thread;
};

}  // namespace halvoren::cloud
