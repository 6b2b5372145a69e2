#pragma once

#include "held_keys.h"
#include "node_watch.h"
#include "redis_async_link.h"
#include "redis_client.h"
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
#include <memory>
#include <optional>
#include <thread>

namespace halvoren::cloud {

// The relay bus on Redis: one publish/subscribe channel per node plus one for every node,
// a lease key per node, and agent claims and session records that name their node and
// count only while its lease runs (so a renewal costs the same however much a node holds). Publishing
// and receiving run on a thread of their own (so a relayed message never waits for Redis on
// the service's thread); received messages reach the service's thread through a mailbox.
// Short commands that a caller needs answered go over a blocking connection.
class RedisBus final : public SignalBus {
 public:
  // Throws StoreError when Redis cannot be reached or the subscription does not come up.
  RedisBus(RedisTarget target, QString nodeId, Ms lease);
  ~RedisBus() override;
  RedisBus(const RedisBus&) = delete;
  RedisBus& operator=(const RedisBus&) = delete;

  // Runs on the service's thread for every message addressed to this node (or to all).
  void setReceiver(std::function<void(const QJsonObject&)> receiver) { _receiver = std::move(receiver); }
  // Runs on the service's thread, once, for a node that stopped beating.
  void setNodeDownHandler(std::function<void(const QString&)> handler) { _nodeDown = std::move(handler); }
  // The blocking connection, shared with the attempt counters.
  RedisClient& client() { return _client; }

  QString nodeId() const override { return _nodeId; }
  Ms lease() const override { return _lease; }
  void publish(const QString& node, const QJsonObject& message) override;
  QString agentNode(const QString& deviceId) override;
  QString claimAgent(const QString& deviceId) override;
  void releaseAgent(const QString& deviceId) override;
  void putSession(const QString& sessionId, const QJsonObject& record) override;
  std::optional<QJsonObject> session(const QString& sessionId) override;
  void dropSession(const QString& sessionId) override;
  void renew() override;
  bool nodeAlive(const QString& node) override;
  void watchNode(const QString& node) override { _watch.expect(node, _uptime.elapsed()); }

 private:
  void subscribe();
  void receive(const QByteArray& payload);
  void beat();
  void nodeDown(const QString& node);
  // Writes back held keys Redis does not have (lost, or never written), nothing newer.
  void restore(const QList<std::pair<QByteArray, QByteArray>>& keysAndValues);

  RedisTarget _target;
  QString _nodeId;
  Ms _lease;
  RedisClient _client;
  QElapsedTimer _uptime;
  NodeWatch _watch;
  // Claims on this node's agents and records of its sessions, and the Redis generation they
  // were written in.
  HeldKeys _claims;
  HeldKeys _records;
  QByteArray _generation;
  // Held keys whose write failed (Redis away): written at the next renewal that gets through.
  QSet<QByteArray> _unwrittenClaims;
  QSet<QByteArray> _unwrittenRecords;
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
  std::function<void()> _subscribed;
  std::thread _thread;
};

}  // namespace halvoren::cloud
