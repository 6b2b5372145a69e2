#pragma once

#include <QProcess>
#include <QString>

namespace halvoren::test {

// A throw-away PostgreSQL server (scripts/pg-local) on a free loopback port.
class PostgresLocal {
 public:
  PostgresLocal() = default;
  ~PostgresLocal();
  PostgresLocal(const PostgresLocal&) = delete;
  PostgresLocal& operator=(const PostgresLocal&) = delete;

  // Waits until it accepts connections; false (with log()) when it does not come up.
  bool start();
  // A fast shutdown (every client's connection is ended), then the same cluster, port and
  // data again.
  void stop();
  bool startAgain();
  // Freezes the server and every backend serving a connection (SIGSTOP), or lets them go on:
  // connections stay open, answers stop coming.
  void pause(bool paused);
  QString url() const;
  QString log() const { return _log; }

 private:
  QProcess _process;
  QString _dir;
  quint16 _port = 0;
  QString _log;
  bool _paused = false;
};

// A throw-away Redis server on a free loopback port, keeping nothing on disk.
class RedisLocal {
 public:
  RedisLocal() = default;
  ~RedisLocal();
  RedisLocal(const RedisLocal&) = delete;
  RedisLocal& operator=(const RedisLocal&) = delete;

  bool start();
  // Stops the server; `keepData` saves its data first, which startAgain() then loads.
  void stop(bool keepData);
  // The same port and folder again.
  bool startAgain();
  // Freezes the server (SIGSTOP) or lets it go on.
  void pause(bool paused);
  QString url() const;
  QString log() const { return _log; }

 private:
  QProcess _process;
  QString _dir;
  quint16 _port = 0;
  QString _log;
  bool _paused = false;
};

// Sends `signal` to the process and to every process descended from it.
void signalProcessTree(qint64 pid, int signal);

// A loopback TCP port nobody listens on right now.
quint16 freeTcpPort();

// The PostgreSQL and Redis every test of this binary shares, started on first use and
// stopped after the last node that uses them.
struct ScaleBackends {
  PostgresLocal postgres;
  RedisLocal redis;
  bool up = false;
};
ScaleBackends& scaleBackends();

}  // namespace halvoren::test
