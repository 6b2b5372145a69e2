/*
 * Runs a real PostgreSQL and a real Redis as child processes in throwaway directories on local
 * ports, and lets tests stop, freeze and restart them. Each server is started by start(), which
 * picks the directory and port that url(), stop() and startAgain() then rely on, so a restarted
 * server is found at the address its clients already hold. Every start ends in waitForLine(),
 * which returns once the server's own output says it takes connections. One shared pair is created
 * on first use by scaleBackends(), and sharedCloudSetup() turns it into launch arguments for the
 * nodes.
 */
#include "backing_services.h"

#include "cloud_test_support.h"
#include "redis_client.h"
#include "support/event_pump.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace halvoren::test {

namespace {

// Reads the process's output until `ready` shows up in what it writes from now on, or the
// process ends; a hang guard only.
bool waitForLine(QProcess& p, QString& log, const QString& ready) {
  // Searching from here skips the ready line of an earlier run: the log is kept across restarts,
  // so a search from 0 would succeed at once after startAgain().
  const qsizetype from = log.size();
  QDeadlineTimer deadline(kHangLimitMs * 3);
  while (!deadline.hasExpired()) {
    if (p.state() == QProcess::NotRunning) break;
    p.waitForReadyRead(100);
    log += QString::fromUtf8(p.readAll());
    if (log.indexOf(ready, from) >= 0) {
      // Drops the handler left by an earlier start, so they don't pile up with each restart. The
      // new one keeps emptying the pipe into the log while the test's event loop runs.
      QObject::disconnect(&p, &QProcess::readyRead, nullptr, nullptr);
      QObject::connect(&p, &QProcess::readyRead, &p, [&p, &log] { log += QString::fromUtf8(p.readAll()); });
      return true;
    }
  }
  // Collects the last words of a process that ended or timed out, so callers can print the log as
  // the reason.
  log += QString::fromUtf8(p.readAll());
  return false;
}

// mkdtemp() replaces the six X's in place and creates the directory, so the buffer must be
// writable. An empty result means failure.
QString privateDir(const char* tag) {
  QByteArray pattern = QByteArray("/tmp/halvoren-") + tag + ".XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  return made ? QString::fromLocal8Bit(made) : QString();
}

// Asks with the given signal first and falls back to SIGKILL after kHangLimitMs. A process halted
// by SIGSTOP would not act on SIGINT or SIGTERM, which is why callers resume it beforehand.
void stopProcess(QProcess& p, int signal) {
  if (p.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(p.processId()), signal);
  if (!p.waitForFinished(kHangLimitMs)) {
    p.kill();
    p.waitForFinished(kHangLimitMs);
  }
}

}  // namespace

// Port 0 lets the kernel choose. The probe closes on return, which frees the port for the server;
// 0 is returned on failure.
quint16 freeTcpPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

void signalProcessTree(qint64 pid, int signal) {
  // kill() with pid 0 would signal the test's own process group, and QProcess reports 0 when
  // nothing runs.
  if (pid <= 0) return;
  // Parents first, from /proc: children forked meanwhile are caught by a second look.
  QList<qint64> tree{pid};
  // Names sort as text, so child 100 is listed before its parent 99 and is missed by the first
  // pass; the second finds it.
  for (int pass = 0; pass < 2; ++pass) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool numeric = false;
      const qint64 child = entry.toLongLong(&numeric);
      if (!numeric || tree.contains(child)) continue;
      QFile stat("/proc/" + entry + "/stat");
      if (!stat.open(QIODevice::ReadOnly)) continue;
      // pid (comm) state ppid ...: the command may hold spaces, so read after its ')'.
      const QByteArray line = stat.readAll();
      // For "42 (a b) S 7 1" the text after ") " splits into S, 7, 1, so rest[1] is the parent, 7.
      const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
      if (rest.size() > 1 && tree.contains(rest[1].toLongLong())) tree << child;
    }
  }
  for (qint64 p : tree) ::kill(static_cast<pid_t>(p), signal);
}

PostgresLocal::~PostgresLocal() {
  pause(false);
  // Fast shutdown: SIGTERM would wait for every client to leave.
  stopProcess(_process, SIGINT);
  if (!_dir.isEmpty()) QDir(_dir).removeRecursively();
}

bool PostgresLocal::start() {
  _dir = privateDir("pg");
  _port = freeTcpPort();
  if (_dir.isEmpty() || _port == 0) return false;
  _process.setProcessChannelMode(QProcess::MergedChannels);
  _process.start(QStringLiteral(HALVOREN_SOURCE_DIR "/scripts/pg-local"),
                 {"--dir", _dir, "--port", QString::number(_port)});
  return waitForLine(_process, _log, "ready to accept connections");
}

// The directory stays, so startAgain() finds the same cluster; only the destructor removes it.
void PostgresLocal::stop() {
  pause(false);
  stopProcess(_process, SIGINT);
}

// Covers the whole tree because PostgreSQL serves each connection from a child process. Repeated
// calls with the same value do nothing.
void PostgresLocal::pause(bool paused) {
  if (paused == _paused) return;
  _paused = paused;
  signalProcessTree(_process.processId(), paused ? SIGSTOP : SIGCONT);
}

bool PostgresLocal::startAgain() {
  // The cluster pg-local made, run as it ran it: PostgreSQL refuses root.
  QString postgres;
  for (const QString& v :
       QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString candidate = QStringLiteral("/usr/lib/postgresql/%1/bin/postgres").arg(v);
    // No break: the last match by name wins, so 16 is taken over 15.
    if (QFileInfo::exists(candidate)) postgres = candidate;
  }
  if (postgres.isEmpty()) return false;
  QStringList args{postgres, "-D", _dir + "/data"};
  QString program = args.takeFirst();
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return false;
    // As root the command becomes setpriv, its options, the postgres path, then -D and the data
    // directory. setpriv replaces itself with the server, so stop() still signals PostgreSQL
    // directly.
    args = QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                       QStringLiteral("--regid=%1").arg(nobody->pw_gid), "--clear-groups", program} +
           args;
    program = "setpriv";
  }
  _process.start(program, args);
  return waitForLine(_process, _log, "ready to accept connections");
}

QString PostgresLocal::url() const {
  return QStringLiteral("postgresql://halvoren@127.0.0.1:%1/halvoren").arg(_port);
}

RedisLocal::~RedisLocal() {
  pause(false);
  stopProcess(_process, SIGTERM);
  if (!_dir.isEmpty()) QDir(_dir).removeRecursively();
}

bool RedisLocal::start() {
  _dir = privateDir("redis");
  _port = freeTcpPort();
  if (_dir.isEmpty() || _port == 0) return false;
  _process.setProcessChannelMode(QProcess::MergedChannels);
  _process.start("redis-server", {"--port", QString::number(_port), "--bind", "127.0.0.1", "--save", "",
                                  "--appendonly", "no", "--dir", _dir});
  return waitForLine(_process, _log, "Ready to accept connections");
}

void RedisLocal::stop(bool keepData) {
  if (keepData) {
    // SAVE writes a snapshot into --dir, which startAgain() passes again, so Redis loads it. The
    // other branch removes any snapshot left by an earlier stop(true), which would otherwise bring
    // old data back.
    cloud::RedisClient(cloud::parseRedisUrl(url())).command({"SAVE"});
  } else {
    QFile::remove(_dir + "/dump.rdb");
  }
  stopProcess(_process, SIGTERM);
}

bool RedisLocal::startAgain() {
  _process.start("redis-server", {"--port", QString::number(_port), "--bind", "127.0.0.1", "--save", "",
                                  "--appendonly", "no", "--dir", _dir});
  return waitForLine(_process, _log, "Ready to accept connections");
}

void RedisLocal::pause(bool paused) {
  if (paused == _paused) return;
  _paused = paused;
  if (_process.state() != QProcess::NotRunning)
    ::kill(static_cast<pid_t>(_process.processId()), paused ? SIGSTOP : SIGCONT);
}

QString RedisLocal::url() const {
  return QStringLiteral("redis://127.0.0.1:%1").arg(_port);
}

namespace {

std::shared_ptr<ScaleBackends>& backendsHolder() {
  static std::shared_ptr<ScaleBackends> holder;
  return holder;
}

class BackendsEnvironment : public ::testing::Environment {
 public:
  // The shared nodes hold a reference too, so the servers outlive them whichever
  // environment tears down first.
  void TearDown() override { backendsHolder().reset(); }
};

const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new BackendsEnvironment);
  return true;
}();

}  // namespace

// Starts the servers once per test process. A failed start is remembered too: later calls return
// the same object with up false and don't try again. Redis is not tried when PostgreSQL failed.
ScaleBackends& scaleBackends() {
  (void)registered;
  std::shared_ptr<ScaleBackends>& holder = backendsHolder();
  if (!holder) {
    holder = std::make_shared<ScaleBackends>();
    // A machine without the servers must fail here, not pass quietly.
    EXPECT_FALSE(QStandardPaths::findExecutable("redis-server").isEmpty()) << "redis-server is not installed";
    holder->up = holder->postgres.start();
    EXPECT_TRUE(holder->up) << "PostgreSQL did not start: " << holder->postgres.log().toStdString();
    if (holder->up) {
      holder->up = holder->redis.start();
      EXPECT_TRUE(holder->up) << "Redis did not start: " << holder->redis.log().toStdString();
    }
  }
  return *holder;
}

SharedCloudSetup sharedCloudSetup() {
  ScaleBackends& backends = scaleBackends();
  SharedCloudSetup setup;
  setup.args =
      QStringList{"--database", backends.postgres.url(), "--redis", backends.redis.url(), "--lease", "2"};
  setup.separateAgentNode = true;
  // Must come after scaleBackends() above, which fills the holder; before that it is null and
  // would keep nothing alive.
  setup.keepAlive = backendsHolder();
  return setup;
}

}  // namespace halvoren::test
