#include "redis_async_link.h"

#include "redis_client.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <QDebug>

#include <vector>

namespace halvoren::cloud {

namespace asio = boost::asio;

namespace {

constexpr auto kReconnectPause = std::chrono::milliseconds(500);

// A reply handler the library holds on to until its command is answered (or, for a
// subscription, until the connection goes).
struct PendingReply {
  RedisAsyncLink::ReplyFn fn;
  std::function<void()> lost;
  bool persistent = false;
};

}  // namespace

// The library's event hooks for one connection. It asks for read or write readiness and
// expects to be told until it takes the request back; Asio waits are one-shot, so each wait
// re-arms itself while the interest stands. The descriptor belongs to the library: it is
// released, never closed, here.
struct RedisAsyncLink::Watcher : std::enable_shared_from_this<RedisAsyncLink::Watcher> {
  Watcher(asio::io_context& io, redisAsyncContext* c, int fd) : ctx(c), socket(io, fd) {}
  ~Watcher() { detach(); }

  void detach() {
    if (!ctx) return;
    ctx = nullptr;
    boost::system::error_code ignored;
    socket.cancel(ignored);
    socket.release();
  }
  void arm(bool forRead) {
    bool& armed = forRead ? readArmed : writeArmed;
    if (armed || !ctx) return;
    armed = true;
    socket.async_wait(
        forRead ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write,
        [self = shared_from_this(), forRead](const boost::system::error_code& ec) {
          bool& armedNow = forRead ? self->readArmed : self->writeArmed;
          armedNow = false;
          if (ec || !self->ctx) return;
          const bool& wanted = forRead ? self->wantRead : self->wantWrite;
          if (!wanted) return;
          if (forRead) {
            redisAsyncHandleRead(self->ctx);
          } else {
            redisAsyncHandleWrite(self->ctx);
          }
          // The handler may have freed the connection (cleanup detaches).
          if (self->ctx && (forRead ? self->wantRead : self->wantWrite)) self->arm(forRead);
        });
  }

  static void addRead(void* p) {
    auto* w = static_cast<Watcher*>(p);
    w->wantRead = true;
    w->arm(true);
  }
  static void delRead(void* p) { static_cast<Watcher*>(p)->wantRead = false; }
  static void addWrite(void* p) {
    auto* w = static_cast<Watcher*>(p);
    w->wantWrite = true;
    w->arm(false);
  }
  static void delWrite(void* p) { static_cast<Watcher*>(p)->wantWrite = false; }
  static void cleanup(void* p) {
    auto* w = static_cast<Watcher*>(p);
    w->wantRead = w->wantWrite = false;
    w->detach();
  }

  redisAsyncContext* ctx;
  asio::posix::stream_descriptor socket;
  bool wantRead = false;
  bool wantWrite = false;
  bool readArmed = false;
  bool writeArmed = false;
};

RedisAsyncLink::RedisAsyncLink(asio::io_context& io, RedisTarget target, std::function<void()> onConnected)
    : _io(io), _target(std::move(target)), _onConnected(std::move(onConnected)), _retry(io) {}

RedisAsyncLink::~RedisAsyncLink() {
  _stopping = true;
  _retry.cancel();
  if (_ctx) {
    redisAsyncContext* c = _ctx;
    _ctx = nullptr;
    // Runs every pending callback with no reply, then the cleanup hook.
    redisAsyncFree(c);
  }
  _watcher.reset();
}

void RedisAsyncLink::start() {
  connect();
}

void RedisAsyncLink::connect() {
  if (_stopping) return;
  redisAsyncContext* c = redisAsyncConnect(_target.host.toUtf8().constData(), _target.port);
  if (!c) {
    scheduleReconnect();
    return;
  }
  if (c->err) {
    qDebug().noquote() << "[redis] cannot connect:" << c->errstr;
    redisAsyncFree(c);
    scheduleReconnect();
    return;
  }
  c->data = this;
  _ctx = c;
  _up = false;
  _watcher = std::make_shared<Watcher>(_io, c, c->c.fd);
  c->ev.data = _watcher.get();
  c->ev.addRead = &Watcher::addRead;
  c->ev.delRead = &Watcher::delRead;
  c->ev.addWrite = &Watcher::addWrite;
  c->ev.delWrite = &Watcher::delWrite;
  c->ev.cleanup = &Watcher::cleanup;
  redisAsyncSetConnectCallback(c, &RedisAsyncLink::onConnect);
  redisAsyncSetDisconnectCallback(c, &RedisAsyncLink::onDisconnect);
  // Commands queued before the connection completes go out once it does; the handshake
  // first.
  for (const QList<QByteArray>& step : redisHandshake(_target)) {
    command(step, [](const RedisValue& v) {
      if (v.isError()) qDebug().noquote() << "[redis] the server refused the sign-in";
    });
  }
  // Nonblocking connect: the first write readiness is the connection completing.
  Watcher::addWrite(_watcher.get());
}

void RedisAsyncLink::scheduleReconnect() {
  if (_stopping) return;
  _retry.expires_after(kReconnectPause);
  _retry.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) connect();
  });
}

void RedisAsyncLink::onConnect(const redisAsyncContext* c, int status) {
  auto* self = static_cast<RedisAsyncLink*>(c->data);
  if (!self) return;
  if (status != REDIS_OK) {
    // The library frees the context after this returns.
    qDebug().noquote() << "[redis] connection failed:" << c->errstr;
    self->_ctx = nullptr;
    self->scheduleReconnect();
    return;
  }
  self->_up = true;
  if (self->_onConnected) self->_onConnected();
}

void RedisAsyncLink::onDisconnect(const redisAsyncContext* c, int status) {
  auto* self = static_cast<RedisAsyncLink*>(c->data);
  if (!self) return;
  self->_ctx = nullptr;
  self->_up = false;
  if (status != REDIS_OK && !self->_stopping) {
    qDebug().noquote() << "[redis] connection lost:" << c->errstr;
    self->scheduleReconnect();
  }
}

void RedisAsyncLink::onReply(redisAsyncContext*, void* reply, void* privdata) {
  auto* pending = static_cast<PendingReply*>(privdata);
  if (!pending) return;
  auto* r = static_cast<redisReply*>(reply);
  if (r && pending->fn) pending->fn(RedisValue::from(r));
  if (!r && pending->lost) pending->lost();
  // A subscription's handler stays until the connection ends, which calls it once with no
  // reply; one subscription per command keeps that call single.
  if (!r || !pending->persistent) delete pending;
}

bool RedisAsyncLink::command(const QList<QByteArray>& args, ReplyFn reply, std::function<void()> lost) {
  if (!_ctx) return false;
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const QByteArray& a : args) {
    argv.push_back(a.constData());
    lengths.push_back(static_cast<size_t>(a.size()));
  }
  const QByteArray verb = args.first().toUpper();
  auto* pending =
      new PendingReply{std::move(reply), std::move(lost), verb == "SUBSCRIBE" || verb == "PSUBSCRIBE"};
  if (redisAsyncCommandArgv(_ctx, &RedisAsyncLink::onReply, pending, static_cast<int>(argv.size()),
                            argv.data(), lengths.data()) != REDIS_OK) {
    delete pending;
    return false;
  }
  return true;
}

}  // namespace halvoren::cloud
