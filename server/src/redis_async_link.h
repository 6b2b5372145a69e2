#pragma once

#include "redis_target.h"
#include "redis_value.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>

struct redisAsyncContext;

namespace halvoren::cloud {

// A non-blocking Redis connection driven by an Asio event loop: the library's read/write
// hooks become waits on the socket. Lives on the loop's thread and is used only there. A
// lost connection is opened again after a short pause; `onConnected` runs after every
// (re)connection, so a subscriber can subscribe again.
class RedisAsyncLink {
 public:
  using ReplyFn = std::function<void(const RedisValue&)>;

  RedisAsyncLink(boost::asio::io_context& io, RedisTarget target, std::function<void()> onConnected);
  ~RedisAsyncLink();
  RedisAsyncLink(const RedisAsyncLink&) = delete;
  RedisAsyncLink& operator=(const RedisAsyncLink&) = delete;

  void start();
  // False when the link is down (the command is dropped). For a subscription, `reply` runs
  // for every message that arrives on it. `lost` runs instead of `reply` when the connection
  // goes before the answer came.
  bool command(const QList<QByteArray>& args, ReplyFn reply = {}, std::function<void()> lost = {});
  bool connected() const { return _ctx != nullptr && _up; }

 private:
  struct Watcher;
  void connect();
  void scheduleReconnect();
  static void onConnect(const redisAsyncContext* c, int status);
  static void onDisconnect(const redisAsyncContext* c, int status);
  static void onReply(redisAsyncContext* c, void* reply, void* privdata);

  boost::asio::io_context& _io;
  RedisTarget _target;
  std::function<void()> _onConnected;
  redisAsyncContext* _ctx = nullptr;
  std::shared_ptr<Watcher> _watcher;
  boost::asio::steady_timer _retry;
  bool _up = false;
  bool _stopping = false;
};

}  // namespace halvoren::cloud
