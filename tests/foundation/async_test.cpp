/*
 * Drives the coroutine building blocks (sleeps, signals, completers, timeouts, HTTP, web sockets,
 * processes and guarded member calls) to success, failure, timeout or the loss of their owner. A
 * scenario typically spawns its task in a TaskScope wrapped by observe(), which records the
 * outcome in an Observed, then moves a ManualClock or runs the event loop and checks the record.
 * Leaving the inner block destroys the scope and with it the suspended frame. The scenarios are
 * plain functions gathered in one table; the tests after it cover composed tasks, SerialQueue and
 * a stale-epoch check.
 */
#include "core/async/completer.h"
#include "core/async/http_request.h"
#include "core/async/manual_clock.h"
#include "core/async/process_runner.h"
#include "core/async/run_sync.h"
#include "core/async/serial_queue.h"
#include "core/async/signal_awaiter.h"
#include "core/async/sleep.h"
#include "core/async/task_scope.h"
#include "core/async/web_socket_open.h"
#include "core/async/with_timeout.h"
#include "support/raw_http_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace halvoren;
using namespace std::chrono_literals;
using halvoren::test::closedPort;
using halvoren::test::RawHttpServer;

namespace {

// The signals differ in their number of arguments because nextSignal yields the bare value for one
// argument and a tuple for two. Q_OBJECT in a source file needs the moc include at the end of that
// file.
class Emitter : public QObject {
  Q_OBJECT
 signals:
  void ping();
  void value(int v);
  void pair(int a, QString b);
};

// Counts its own destruction, to prove a cancelled frame really released its locals.
struct FrameProbe {
  int* destroyed;
  ~FrameProbe() { ++*destroyed; }
};

// Delivers events already posted to this thread and returns without waiting. Scenarios that depend
// on sockets, processes or real timers need spinUntil instead.
void drain() {
  QCoreApplication::sendPostedEvents();
}

// Keeps the event loop running until the predicate holds, and returns false once ms has passed
// without that. It waits in real time, so a ManualClock does not move here.
bool spinUntil(const std::function<bool()>& done, int ms = 3000) {
  return QTest::qWaitFor(done, ms);
}

// What a scenario observed.
struct Observed {
  // Set on success and on a caught exception alike, so false means the waiting coroutine never
  // continued.
  bool resumed = false;
  std::string error;
  int value = 0;
  int frameDestroyed = 0;
};

// Awaits the task and writes its outcome through out, which therefore has to outlive the frame:
// even a cancelled frame writes there when the probe is destroyed. Scenarios that drop the scope
// early declare their Observed before it.
template <class T>
Task<> observe(Task<T> task, Observed* out) {
  FrameProbe probe{&out->frameDestroyed};
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else if constexpr (std::is_integral_v<T>) {
      // Only integral results are kept. A void result has nothing to store and other types are
      // discarded, so a scenario that needs such a value must read it in another way.
      out->value = static_cast<int>(co_await std::move(task));
    } else {
      (void)co_await std::move(task);
    }
    out->resumed = true;
  } catch (const std::exception& e) {
    out->resumed = true;
    out->error = e.what();
  }
}

// One row per awaitable and outcome. Each row sets up its awaitable, drives it to the
// outcome and checks: exactly one outcome, no resume after cancellation, resources released.
struct AwaitCase {
  const char* name;
  // Returns void because the ASSERT_ macros leave a scenario with a bare return.
  std::function<void()> run;
};

void PrintTo(const AwaitCase& c, std::ostream* os) {
  *os << c.name;
}

class AwaitableTable : public testing::TestWithParam<AwaitCase> {};

TEST_P(AwaitableTable, Outcome) {
  GetParam().run();
}

// --- sleepFor ---------------------------------------------------------------
void sleepCompletes() {
  // Time moves only through advance, so the limit can be checked to the millisecond: 999 is too
  // early and 1000 is enough. The sleeper resumes inside advance, which is why no drain is needed.
  ManualClock clock;
  TaskScope scope;
  Observed o;
  spawn(scope, observe(sleepFor(1000ms, clock), &o), "t");
  clock.advance(999ms);
  EXPECT_FALSE(o.resumed);
  clock.advance(1ms);
  EXPECT_TRUE(o.resumed);
  EXPECT_EQ(o.error, "");
}

// Destroying the scope must destroy the suspended frame and also remove its timer. A timer left
// behind would resume a dead frame when the clock passes 1000 ms.
void sleepOwnerDestroyed() {
  ManualClock clock;
  Observed o;
  {
    TaskScope scope;
    spawn(scope, observe(sleepFor(1000ms, clock), &o), "t");
  }
  EXPECT_EQ(o.frameDestroyed, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(2000ms);
  EXPECT_FALSE(o.resumed);
}

// --- nextSignal -------------------------------------------------------------
void signalCompletes() {
  TaskScope scope;
  Emitter e;
  Observed o;
  spawn(scope, observe(nextSignal(&e, &Emitter::value), &o), "t");
  emit e.value(7);
  EXPECT_FALSE(o.resumed) << "resume must be posted, not run inside the emission";
  // Emitted before the posted resume has run, to show that the first value is captured and a later
  // emission cannot replace it.
  emit e.value(8);
  drain();
  EXPECT_TRUE(o.resumed);
  EXPECT_EQ(o.value, 7);
}

void signalTuple() {
  Emitter e;
  TaskScope scope;
  std::tuple<int, QString> got;
  // The lambda captures nothing and takes pointers as parameters, because a coroutine copies its
  // parameters into the frame while captures stay in the closure object.
  auto take = [](Emitter* em, std::tuple<int, QString>* out) -> Task<> {
    *out = co_await nextSignal(em, &Emitter::pair);
  };
  spawn(scope, take(&e, &got), "t");
  emit e.pair(3, QStringLiteral("x"));
  drain();
  EXPECT_EQ(std::get<0>(got), 3);
  EXPECT_EQ(std::get<1>(got), QStringLiteral("x"));
}

void signalTimesOut() {
  ManualClock clock;
  TaskScope scope;
  Emitter e;
  Observed o;
  spawn(scope, observe(nextSignal(&e, &Emitter::ping, 500ms, clock), &o), "t");
  clock.advance(500ms);
  EXPECT_EQ(o.error, "timeout");
  // The wait is already over, so this emission must find no connection that could resume the
  // finished frame.
  emit e.ping();
  drain();
  EXPECT_EQ(o.frameDestroyed, 1);
}

void signalOwnerDestroyed() {
  Emitter e;
  Observed o;
  {
    TaskScope scope;
    spawn(scope, observe(nextSignal(&e, &Emitter::ping), &o), "t");
  }
  // The sender outlives the waiter here, so the connection has to end with the frame or this
  // emission would reach freed memory.
  emit e.ping();
  drain();
  EXPECT_FALSE(o.resumed);
  EXPECT_EQ(o.frameDestroyed, 1);
}

void signalSenderDestroyed() {
  TaskScope scope;
  auto* e = new Emitter;
  Observed o;
  spawn(scope, observe(nextSignal(e, &Emitter::ping), &o), "t");
  delete e;
  drain();
  EXPECT_EQ(o.error, "object_destroyed");
  // Awaiting a sender that is already gone fails at once instead of hanging.
  Observed late;
  QPointer<Emitter> gone;
  // A default QPointer is null, so this awaits a null sender. The error is already recorded when
  // spawn returns, without a drain.
  spawn(scope, observe(nextSignal(gone.data(), &Emitter::ping), &late), "t");
  EXPECT_EQ(late.error, "object_destroyed");
}

// --- Completer --------------------------------------------------------------
void completerCompletes() {
  TaskScope scope;
  Completer<int> c;
  Observed a, b;
  spawn(scope, observe(c.wait(), &a), "a");
  spawn(scope, observe(c.wait(), &b), "b");
  // Both waiters receive the same value, but complete only schedules their resumption; neither
  // runs inside this call.
  EXPECT_TRUE(c.complete(5));
  EXPECT_FALSE(a.resumed);
  drain();
  EXPECT_EQ(a.value, 5);
  EXPECT_EQ(b.value, 5);
}

// The first outcome is final. The return value tells the caller whether this call settled the
// completer, and a wait that begins afterwards still gets 1.
void completerCompletedTwice() {
  Completer<int> c;
  EXPECT_TRUE(c.complete(1));
  EXPECT_FALSE(c.complete(2));
  EXPECT_FALSE(c.failWith(std::runtime_error("late")));
  EXPECT_EQ(runSync(c.wait()), 1);
}

void completerTimesOut() {
  ManualClock clock;
  TaskScope scope;
  Completer<int> c;
  Observed o;
  // The limit belongs to this one wait and does not settle the completer.
  spawn(scope, observe(c.wait(100ms, clock), &o), "t");
  clock.advance(100ms);
  EXPECT_EQ(o.error, "timeout");
  // The completer itself stays usable for other waiters.
  EXPECT_TRUE(c.complete(3));
  EXPECT_EQ(runSync(c.wait()), 3);
}

void completerOwnerDestroyed() {
  Completer<int> c;
  Observed o;
  {
    TaskScope scope;
    spawn(scope, observe(c.wait(), &o), "t");
  }
  // The waiter is gone with its scope, so completing must not touch its frame.
  c.complete(1);
  drain();
  EXPECT_FALSE(o.resumed);
}

void completerFromThread() {
  Completer<int> c;
  // The thread works on a copy, and the original still delivers 42, so copies share one state.
  // Joining first means the value arrives before anyone waits.
  std::thread t([c]() mutable { c.completeFromAnyThread(42); });
  t.join();
  EXPECT_EQ(runSync(c.wait()), 42);
}

// --- withTimeout ------------------------------------------------------------
Task<int> slowValue(Clock& clock, Ms after, int v, int* destroyed) {
  // Counts the end of the inner frame whether it returned or was destroyed by the timeout.
  FrameProbe probe{destroyed};
  co_await sleepFor(after, clock);
  co_return v;
}

// The task needs 100 ms of its 200 ms limit. Once it has won, the timer of the limit must be
// removed too, hence the check for zero pending timers.
void timeoutInnerWins() {
  ManualClock clock;
  TaskScope scope;
  Observed o;
  int inner = 0;
  spawn(scope, observe(withTimeout(slowValue(clock, 100ms, 9, &inner), 200ms, clock), &o), "t");
  clock.advance(100ms);
  EXPECT_EQ(o.value, 9);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The limit of 200 ms ends a task that needs 300 ms. Advancing to 700 ms in total passes the
// moment at which the task would have returned 9, and the value has to stay 0.
void timeoutLimitWins() {
  ManualClock clock;
  TaskScope scope;
  Observed o;
  int inner = 0;
  spawn(scope, observe(withTimeout(slowValue(clock, 300ms, 9, &inner), 200ms, clock), &o), "t");
  clock.advance(200ms);
  EXPECT_EQ(o.error, "timeout");
  EXPECT_EQ(inner, 1) << "the slower task is destroyed";
  clock.advance(500ms);
  EXPECT_EQ(o.value, 0);
}

// The outer frame owns the inner task, so dropping the scope must release both frames and both
// timers.
void timeoutOwnerDestroyed() {
  ManualClock clock;
  Observed o;
  int inner = 0;
  {
    TaskScope scope;
    spawn(scope, observe(withTimeout(slowValue(clock, 300ms, 9, &inner), 200ms, clock), &o), "t");
  }
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(1000ms);
  EXPECT_FALSE(o.resumed);
}

// --- httpRequest ------------------------------------------------------------
void httpCompletes() {
  RawHttpServer server(
      [](const QByteArray&) { return RawHttpServer::response(404, "{\"error\":\"nope\"}"); });
  QNetworkAccessManager nam;
  HttpResult r = runSync(httpRequest(nam, QNetworkRequest(server.url(QStringLiteral("/x"))), "GET"));
  // An HTTP error status is returned in the result and not thrown, with status and body kept so
  // that the caller can read the error code.
  EXPECT_EQ(r.failure, HttpFailureKind::BadResponse);
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->status, 404);
  EXPECT_EQ(r.response->body.trimmed(), QByteArray("{\"error\":\"nope\"}"));
}

void httpTimesOut() {
  RawHttpServer silent;
  QNetworkAccessManager nam;
  HttpOptions options;
  options.connectTimeout = 150ms;
  HttpResult r =
      runSync(httpRequest(nam, QNetworkRequest(silent.url(QStringLiteral("/x"))), "GET", {}, options));
  // The server gives no answer, and the connect limit of 150 ms is what ends the request, so the
  // kind is ConnectionTimeout and there is no response.
  EXPECT_EQ(r.failure, HttpFailureKind::ConnectionTimeout);
  EXPECT_FALSE(r.response);
}

void httpOwnerDestroyed() {
  RawHttpServer silent;
  QNetworkAccessManager nam;
  Observed o;
  {
    TaskScope scope;
    spawn(scope, observe(httpRequest(nam, QNetworkRequest(silent.url(QStringLiteral("/x"))), "GET"), &o),
          "t");
    // Waiting for the connection first ensures that the scope is destroyed while a request is
    // really under way; otherwise the disconnect checked below could never be seen.
    ASSERT_TRUE(spinUntil([&] { return silent.connections == 1; }));
  }
  EXPECT_TRUE(spinUntil([&] { return silent.disconnects == 1; })) << "the reply is aborted";
  EXPECT_FALSE(o.resumed);
}

void httpRefused() {
  const quint16 port = closedPort();
  QNetworkAccessManager nam;
  HttpResult r = runSync(
      httpRequest(nam, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))), "GET"));
  // A refused connection comes back as a result of its own kind and not as a timeout or an
  // exception.
  EXPECT_EQ(r.failure, HttpFailureKind::ConnectionError);
}

void httpCancelled() {
  RawHttpServer silent;
  QNetworkAccessManager nam;
  CancelToken cancel;
  HttpOptions options;
  // Options hold only a pointer, so the token must outlive the request. The timer fires from the
  // event loop that runSync keeps running while it waits.
  options.cancel = &cancel;
  QTimer::singleShot(50, &cancel, &CancelToken::cancel);
  HttpResult r =
      runSync(httpRequest(nam, QNetworkRequest(silent.url(QStringLiteral("/x"))), "GET", {}, options));
  EXPECT_EQ(r.failure, HttpFailureKind::Cancelled);
}

// --- openWebSocket ----------------------------------------------------------
void wsCompletes() {
  QWebSocketServer server(QStringLiteral("t"), QWebSocketServer::NonSecureMode);
  // Port 0 lets the system pick a free port, so parallel runs do not collide.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  WebSocketPtr s = runSync(openWebSocket(
      QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort()))), 3000ms));
  EXPECT_EQ(s->state(), QAbstractSocket::ConnectedState);
}

void wsTimesOut() {
  RawHttpServer silent;
  QUrl url = silent.url();
  // The raw server accepts the TCP connection but does not answer the upgrade request, so it is
  // the handshake that runs into the 200 ms limit.
  url.setScheme(QStringLiteral("ws"));
  Observed o;
  TaskScope scope;
  spawn(scope, observe(openWebSocket(QNetworkRequest(url), 200ms), &o), "t");
  ASSERT_TRUE(spinUntil([&] { return o.resumed; }));
  EXPECT_EQ(o.error, "websocket_handshake_timeout");
  EXPECT_TRUE(spinUntil([&] { return silent.disconnects == 1; }));
}

void wsRefused() {
  const quint16 port = closedPort();
  Observed o;
  TaskScope scope;
  spawn(scope,
        observe(openWebSocket(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port))), 3000ms),
                &o),
        "t");
  ASSERT_TRUE(spinUntil([&] { return o.resumed; }));
  EXPECT_FALSE(o.error.empty());
  // The exact text comes from the socket layer, so the test only requires some error other than
  // the one used for the handshake limit.
  EXPECT_NE(o.error, "websocket_handshake_timeout");
}

void wsOwnerDestroyed() {
  RawHttpServer silent;
  QUrl url = silent.url();
  url.setScheme(QStringLiteral("ws"));
  Observed o;
  {
    TaskScope scope;
    spawn(scope, observe(openWebSocket(QNetworkRequest(url), 3000ms), &o), "t");
    ASSERT_TRUE(spinUntil([&] { return silent.connections == 1; }));
  }
  // The server has to see the connection close; a result that is merely ignored would leave the
  // socket open.
  EXPECT_TRUE(spinUntil([&] { return silent.disconnects == 1; }));
  EXPECT_FALSE(o.resumed);
}

// --- runProcess -------------------------------------------------------------
void processCompletes() {
  ProcessResult r = runSync(runProcess(QStringLiteral("/bin/sh"),
                                       {QStringLiteral("-c"), QStringLiteral("echo hi; exit 3")}, 5000ms));
  // A non-zero exit code is an ordinary result and not an exception, and the output is still
  // delivered with it.
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.standardOutput, QByteArray("hi\n"));
}

void processTimesOut() {
  Observed o;
  TaskScope scope;
  spawn(scope, observe(runProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 150ms), &o), "t");
  ASSERT_TRUE(spinUntil([&] { return o.resumed; }));
  EXPECT_EQ(o.error, "process_timeout");
}

void processFailsToStart() {
  Observed o;
  TaskScope scope;
  spawn(scope, observe(runProcess(QStringLiteral("/nonexistent/program"), {}, 60000ms), &o), "t");
  // The limit is 60 seconds but the wait only 2, so only a reported start failure can resume the
  // task in time.
  ASSERT_TRUE(spinUntil([&] { return o.resumed; }, 2000)) << "must not wait for the limit";
  EXPECT_FALSE(o.error.empty());
}

void processOwnerDestroyed() {
  // The process id in the name keeps parallel test runs from seeing each other's marker.
  const QString marker = QStringLiteral("/tmp/halvoren-async-%1").arg(QCoreApplication::applicationPid());
  Observed o;
  {
    TaskScope scope;
    spawn(scope,
          observe(runProcess(QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"), QStringLiteral("sleep 1; touch ") + marker}, 60000ms),
                  &o),
          "t");
    QTest::qWait(100);
  }
  // The shell would create the marker about one second after its start. With the 100 ms above,
  // 1400 ms have passed by now, so a missing file means that the shell did not get that far.
  QTest::qWait(1300);
  EXPECT_FALSE(QFile::exists(marker)) << "the process was killed with its frame";
  EXPECT_FALSE(o.resumed);
}

// --- member coroutines guarded by their owner's scope ------------------------
// An owner in the shape every service takes: members first, its scope last. It lives on the
// heap so that any touch after its deletion is a use-after-free the sanitizer reports.
class GuardedOwner {
 public:
  // Clock and counter are held by reference and pointer, so both must outlive the owner; frames
  // ended by its destructor still write to the counter.
  GuardedOwner(Clock& clock, int* frames) : _clock(clock), _frames(frames) {}

  // The public methods only wrap a private coroutine in the guard, which ties the call to _tasks.
  // Calling a private one directly would leave it outside the scope's control.
  Task<int> add(int v) { return _tasks.guard(_add(v)); }
  Task<int> addTwice(int v) { return _tasks.guard(_addTwice(v)); }
  Task<int> addNow(int v) { return _tasks.guard(_addNow(v)); }
  Task<> fail() { return _tasks.guard(_fail()); }
  void cancelAll() { _tasks.cancelAll(); }
  size_t guardedCalls() const { return _tasks.guardedCalls(); }

  std::vector<int> log;

 private:
  Task<int> _add(int v) {
    FrameProbe probe{_frames};
    co_await sleepFor(100ms, _clock);
    log.push_back(v);
    co_return static_cast<int>(log.size());
  }
  // Goes through the public add, so the inner calls are guarded as well. Starting from an empty
  // log it returns 1 + 2 = 3, since add returns the new log size and not the value.
  Task<int> _addTwice(int v) {
    FrameProbe probe{_frames};
    const int first = co_await add(v);
    const int second = co_await add(v);
    co_return first + second;
  }
  // Has no suspension point, which exercises a guarded call that finishes while it is being
  // started.
  Task<int> _addNow(int v) {
    log.push_back(v);
    co_return v;
  }
  Task<> _fail() {
    co_await sleepFor(10ms, _clock);
    throw std::runtime_error("member failed");
  }

  Clock& _clock;
  int* _frames;
  // Members are destroyed in reverse order, so being last makes the scope go first and end its
  // coroutines while log, _clock and _frames still exist.
  TaskScope _tasks;
};

void guardCompletes() {
  ManualClock clock;
  int frames = 0;
  auto owner = std::make_unique<GuardedOwner>(clock, &frames);
  TaskScope scope;
  Observed o;
  spawn(scope, observe(owner->add(7), &o), "t");
  clock.advance(99ms);
  EXPECT_FALSE(o.resumed);
  clock.advance(1ms);
  EXPECT_TRUE(o.resumed) << "a normal return reaches the caller without another loop turn";
  // The result is the log size after the push, so it is 1 although the value added was 7.
  EXPECT_EQ(o.value, 1);
  EXPECT_EQ(owner->log, std::vector<int>{7});
  EXPECT_EQ(owner->guardedCalls(), 0u);
}

void guardCompletesInline() {
  ManualClock clock;
  int frames = 0;
  GuardedOwner owner(clock, &frames);
  EXPECT_EQ(runSync(owner.addNow(4)), 4);
  EXPECT_EQ(owner.guardedCalls(), 0u);
}

// An exception thrown inside the member coroutine has to pass through the guard with its type and
// message usable by the caller.
void guardFailurePropagates() {
  ManualClock clock;
  int frames = 0;
  GuardedOwner owner(clock, &frames);
  TaskScope scope;
  Observed o;
  spawn(scope, observe(owner.fail(), &o), "t");
  clock.advance(10ms);
  EXPECT_EQ(o.error, "member failed");
}

void guardOwnerDestroyed() {
  ManualClock clock;
  int frames = 0;
  auto owner = std::make_unique<GuardedOwner>(clock, &frames);
  TaskScope scope;
  Observed o;
  spawn(scope, observe(owner->addTwice(1), &o), "t");
  clock.advance(150ms);  // the first inner call has finished, the second is suspended
  owner.reset();
  // One frame is the first add, which ended at 100 ms. The other two, the second add waiting for
  // 200 ms and _addTwice around it, are ended by the reset.
  EXPECT_EQ(frames, 3) << "all member frames end with their owner";
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_FALSE(o.resumed) << "the caller resumes from the loop, not inside the destructor";
  drain();
  EXPECT_EQ(o.error, "object_destroyed");
  clock.advance(1000ms);
  EXPECT_EQ(o.frameDestroyed, 1);
}

void guardCallerDestroyed() {
  ManualClock clock;
  int frames = 0;
  auto owner = std::make_unique<GuardedOwner>(clock, &frames);
  Observed o;
  {
    TaskScope scope;
    spawn(scope, observe(owner->add(2), &o), "t");
  }
  EXPECT_EQ(frames, 1) << "a caller that gives up cancels the member coroutine";
  EXPECT_EQ(owner->guardedCalls(), 0u);
  clock.advance(1000ms);
  EXPECT_TRUE(owner->log.empty());
  EXPECT_FALSE(o.resumed);
}

// A task is lazy: creating the call runs nothing of _add. The guard must therefore notice at the
// first await that the owner has gone, without touching it.
void guardOwnerGoneBeforeAwait() {
  ManualClock clock;
  int frames = 0;
  auto owner = std::make_unique<GuardedOwner>(clock, &frames);
  Task<int> call = owner->add(3);
  owner.reset();
  Observed o;
  TaskScope scope;
  spawn(scope, observe(std::move(call), &o), "t");
  EXPECT_EQ(o.error, "object_destroyed");
  EXPECT_EQ(frames, 0) << "the member coroutine never started";
}

// cancelAll ends the member frame at once, but the caller learns of it only when the loop runs.
// The value 5 is never logged, because its sleep was cut off before the push.
void guardCancelled() {
  ManualClock clock;
  int frames = 0;
  GuardedOwner owner(clock, &frames);
  TaskScope scope;
  Observed o;
  spawn(scope, observe(owner.add(5), &o), "t");
  owner.cancelAll();
  EXPECT_EQ(frames, 1);
  drain();
  EXPECT_EQ(o.error, "cancelled");
  spawn(scope, observe(owner.add(6), &o), "again");
  clock.advance(100ms);
  EXPECT_EQ(owner.log, std::vector<int>{6}) << "the scope stays usable after cancelAll";
}

// A scenario runs only if it is listed here. The names become part of the test names, so they have
// to be unique and use only letters, digits and underscores.
const AwaitCase kCases[] = {
    {"sleep_completes", sleepCompletes},
    {"sleep_owner_destroyed", sleepOwnerDestroyed},
    {"signal_completes", signalCompletes},
    {"signal_tuple", signalTuple},
    {"signal_times_out", signalTimesOut},
    {"signal_owner_destroyed", signalOwnerDestroyed},
    {"signal_sender_destroyed", signalSenderDestroyed},
    {"completer_completes", completerCompletes},
    {"completer_completed_twice", completerCompletedTwice},
    {"completer_times_out", completerTimesOut},
    {"completer_owner_destroyed", completerOwnerDestroyed},
    {"completer_from_thread", completerFromThread},
    {"timeout_inner_wins", timeoutInnerWins},
    {"timeout_limit_wins", timeoutLimitWins},
    {"timeout_owner_destroyed", timeoutOwnerDestroyed},
    {"http_completes", httpCompletes},
    {"http_times_out", httpTimesOut},
    {"http_owner_destroyed", httpOwnerDestroyed},
    {"http_refused", httpRefused},
    {"http_cancelled", httpCancelled},
    {"ws_completes", wsCompletes},
    {"ws_times_out", wsTimesOut},
    {"ws_refused", wsRefused},
    {"ws_owner_destroyed", wsOwnerDestroyed},
    {"process_completes", processCompletes},
    {"process_times_out", processTimesOut},
    {"process_fails_to_start", processFailsToStart},
    {"process_owner_destroyed", processOwnerDestroyed},
    {"guard_completes", guardCompletes},
    {"guard_completes_inline", guardCompletesInline},
    {"guard_failure_propagates", guardFailurePropagates},
    {"guard_owner_destroyed", guardOwnerDestroyed},
    {"guard_caller_destroyed", guardCallerDestroyed},
    {"guard_owner_gone_before_await", guardOwnerGoneBeforeAwait},
    {"guard_cancelled", guardCancelled},
};

INSTANTIATE_TEST_SUITE_P(Async, AwaitableTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AwaitCase>& info) {
                           return std::string(info.param.name);
                         });

// --- composition ------------------------------------------------------------
Task<int> level3(bool fail) {
  if (fail) throw std::runtime_error("deep");
  co_return 3;
}
Task<int> level2(bool fail) {
  co_return co_await level3(fail) + 1;
}
Task<int> level1(bool fail) {
  co_return co_await level2(fail) + 1;
}

// Without failure the levels give 3, then 4, then 5. With it, the exception thrown at the deepest
// level must reach runSync unchanged through the two awaits above.
TEST(AsyncComposition, ExceptionPropagatesThroughThreeLevels) {
  EXPECT_EQ(runSync(level1(false)), 5);
  try {
    runSync(level1(true));
    FAIL() << "expected the exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "deep");
  }
}

// Returns without suspending, so the loop below resumes its caller again and again with no event
// loop turn in between.
Task<int> immediate(int i) {
  co_return i;
}
Task<long> manySynchronousAwaits(int n) {
  long sum = 0;
  for (int i = 0; i < n; ++i) sum += co_await immediate(i);
  co_return sum;
}

// If a resumption nested inside the previous one, 100000 rounds would exhaust the stack. The sum
// of 0 to 99999 is 99999 * 100000 / 2 = 4999950000, which also proves that no round was skipped.
TEST(AsyncComposition, HundredThousandSynchronousAwaitsDoNotGrowTheStack) {
  EXPECT_EQ(runSync(manySynchronousAwaits(100000)), 4999950000L);
}

// The id is logged only after the delay and only on success, so the log shows both the order of
// completion and which jobs failed.
Task<> appendAfter(std::vector<int>* log, int id, Clock& clock, Ms delay, bool fail) {
  co_await sleepFor(delay, clock);
  if (fail) throw std::runtime_error("job failed");
  log->push_back(id);
}

TEST(AsyncComposition, SerialQueueKeepsOrderAndIsolatesFailures) {
  ManualClock clock;
  std::vector<int> log;
  SerialQueue queue;
  auto a = queue.enqueue(appendAfter(&log, 1, clock, 30ms, false));
  auto b = queue.enqueue(appendAfter(&log, 2, clock, 10ms, true));
  auto c = queue.enqueue(appendAfter(&log, 3, clock, 10ms, false));
  // Run side by side, the 10 ms jobs would be over by now and 3 would be in the log. In sequence
  // the first job ends at 30 ms, the second fails at 40 and the third logs at 50.
  clock.advance(25ms);
  EXPECT_TRUE(log.empty()) << "the second job must not start before the first ends";
  clock.advance(100ms);
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  EXPECT_NO_THROW(runSync(std::move(a).join()));
  // The failure is kept for whoever joins this job and does not stop the next one.
  EXPECT_THROW(runSync(std::move(b).join()), std::runtime_error);
  EXPECT_NO_THROW(runSync(std::move(c).join()));

  // The queue is idle, so this job starts at once and clear cannot drop it. The next one is still
  // waiting, and joining it later throws CancelledError.
  auto d = queue.enqueue(appendAfter(&log, 4, clock, 10ms, false));
  auto e = queue.enqueue(appendAfter(&log, 5, clock, 10ms, false));
  queue.clear();
  clock.advance(50ms);
  EXPECT_EQ(log, (std::vector<int>{1, 3, 4})) << "clear drops only jobs not yet started";
  EXPECT_THROW(runSync(std::move(e).join()), CancelledError);
}

TEST(AsyncComposition, StaleEpochStopsAResumedMemberCoroutine) {
  // The guard idiom: a resumed coroutine sees the epoch moved on and leaves members alone.
  struct Owner {
    int epoch = 0;
    int applied = 0;
    Task<> work(Clock& clock) {
      // The local copy remembers which call this is. The first call keeps 1 and the second raises
      // epoch to 2, so when both wake at 100 ms the first sees 1 against 2 and returns, leaving
      // applied at 1.
      const int e = ++epoch;
      co_await sleepFor(100ms, clock);
      if (e != epoch) co_return;
      ++applied;
    }
  };
  ManualClock clock;
  Owner owner;
  TaskScope scope;
  spawn(scope, owner.work(clock), "first");
  spawn(scope, owner.work(clock), "second");
  clock.advance(100ms);
  EXPECT_EQ(owner.applied, 1);
}

}  // namespace

#include "async_test.moc"
