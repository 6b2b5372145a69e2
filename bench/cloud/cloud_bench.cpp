// cloud-bench: holds N agents online on a real halvoren-cloud process (each pinging every 15 s
// from its own connect), relays messages at a fixed rate from one viewer to one agent, and
// reads the service's CPU time and memory from /proc; then measures session starts (each one
// a full argon2id device-password check at the default cost).
//
// The clients are one epoll loop on plain sockets (a few hundred bytes each), so the client is
// never what limits the figures. Everything stays on 127.0.0.1.
//
// With --nodes N (N > 1) it starts its own PostgreSQL and Redis and N nodes on them, spreads the
// agents over the nodes, and puts the relayed session's viewer on another node than its agent;
// at the end it kills the first node (SIGKILL) under a session and reports how long the
// viewer on the last node waited to be told (failover_ms). --server-cpus 0,1 pins every node to
// those cores (for per-core figures); the client's own CPU during the relay is printed too.
#include "cloud_store.h"
#include "postgres_cloud_store.h"
#include "secret_tools.h"
#include "sqlite_cloud_store.h"

#include <QTcpServer>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace halvoren::cloud;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Options {
  int agents = 15000;
  int relaySeconds = 15;
  int rate = 2000;
  int starts = 40;
  int startClients = 2;
  int threads = 0;  // service network threads; 0 = its default
  int nodes = 1;
  // Cores every node is pinned to (taskset's list form, "0,1"); empty: not pinned.
  QString serverCpus;
};

// Listens on port 0 so the kernel picks an unused port, and returns 0 if that fails. The probe
// closes its listener on return, which is what lets the child process bind the same number.
quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// Reads a child's output until `line` shows up (or it ends); returns what it read.
QString waitForOutput(QProcess& p, const QRegularExpression& line, int limitMs) {
  // Output is collected and matched as a whole, so a line that arrives split over two reads is
  // still found.
  QString out;
  for (int waited = 0; waited < limitMs && p.state() != QProcess::NotRunning; waited += 100) {
    p.waitForReadyRead(100);
    out += QString::fromUtf8(p.readAllStandardOutput());
    if (line.match(out).hasMatch()) break;
  }
  return out;
}

// This process's own CPU time (user and system), so a report shows whether the client kept up.
double ownCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Steady clock, so a wall-clock adjustment cannot distort a latency. Sender and receiver are both
// in this process, so a stamp put into a message can be compared with a later call.
qint64 nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Raises the soft limit towards `want`, never below its current value and never above the hard
// limit. With soft 1024, hard 4096 and want 16024 the result is min(max(1024, 16024), 4096) =
// 4096. Nothing is reported back, so main reads the limit again with fdLimit().
void raiseFdLimit(rlim_t want) {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  l.rlim_cur = std::min(std::max(l.rlim_cur, want), l.rlim_max);
  setrlimit(RLIMIT_NOFILE, &l);
}

rlim_t fdLimit() {
  rlimit l{};
  getrlimit(RLIMIT_NOFILE, &l);
  return l.rlim_cur;
}

// The service's CPU time (user + system, in clock ticks) and resident memory, from /proc.
long long cpuTicks(qint64 pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or ')', so the fields are
  // counted from the last ')'. For "12 (a b) S 1 ..." the rest starts at "S", which is field 3. An
  // unreadable file leaves `all` empty and gives 0.
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the name: state is 3; utime 14 and stime 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// Scans for a line such as "VmRSS:   5120 kB"; stoll skips the leading blanks and stops at the
// unit, giving 5120. Returns 0 when the process is gone or has no such line.
long long rssKb(qint64 pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// Returns a loopback TCP socket that the caller must close, or -1. A non-blocking socket is
// usually still connecting on return; ClientLoop learns the outcome from its first EPOLLOUT.
int connectTo(quint16 port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  // Turns off Nagle's algorithm. Otherwise small frames could wait for earlier data to be
  // acknowledged, and that delay would show up as relay latency.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EINPROGRESS is the normal result for a non-blocking connect, so it counts as success here.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One masked text frame, as a client must send it.
std::string textFrame(const std::string& payload) {
  // The frame is the opcode byte, the length in one of three forms, the 4-byte mask and the masked
  // payload. The 15-byte ping text becomes 0x81 0x8f, four mask bytes and 15 payload bytes, 21 in
  // all.
  std::string f;
  // 0x81 is the final-fragment bit plus opcode 1, text.
  f.push_back(char(0x81));
  const size_t n = payload.size();
  if (n < 126) {
    f.push_back(char(0x80 | n));
  } else if (n < 65536) {
    // 126 announces a 16-bit big-endian length: 300 is sent as 0x01 0x2c. The 0x80 bit says that a
    // mask follows.
    f.push_back(char(0x80 | 126));
    f.push_back(char(n >> 8));
    f.push_back(char(n & 0xff));
  } else {
    // 127 announces a 64-bit length, sent highest byte first.
    f.push_back(char(0x80 | 127));
    for (int i = 7; i >= 0; --i) f.push_back(char((uint64_t(n) >> (8 * i)) & 0xff));
  }
  // One generator is shared by all calls without a lock, so frames must be built on one thread.
  // The session-start threads use httpPost, which does not come here.
  static std::mt19937 rng(12345);
  const uint32_t mask = rng();
  const char m[4] = {char(mask), char(mask >> 8), char(mask >> 16), char(mask >> 24)};
  f.append(m, 4);
  // XOR with the mask repeated every four bytes; the receiver applies the same XOR to get the text
  // back.
  for (size_t i = 0; i < n; ++i) f.push_back(payload[i] ^ m[i % 4]);
  return f;
}

// A WebSocket client connection driven by the epoll loop.
struct Client {
  int fd = -1;
  // Connecting becomes Handshake at the first writable event, and Open once the 101 response is
  // complete. Closed can follow any of them and is final.
  enum class State { Connecting, Handshake, Open, Closed } state = State::Connecting;
  std::string request;  // the upgrade request still to send
  // Received bytes not parsed yet; an incomplete response header or frame stays here until more
  // arrives.
  std::string in;
  // Bytes the socket has not accepted yet; flush() removes them from the front as they are sent.
  std::string out;
  // Set by main when the service's "ready" message arrives, which is later than state Open.
  bool ready = false;
  int pongs = 0;
  // Index into main's ping wheel, 0 to 1499, or -1 while the client is not on it.
  int pingSlot = -1;
};

// Drives many client sockets from one thread. A client's id is its index in _clients, and closed
// clients keep their entry, so ids stay valid for the life of the loop. open() may move the
// vector's elements, so no Client reference may be kept across it, and an onText callback must not
// call it, because poll() and readFrom() hold such references.
class ClientLoop {
 public:
  ClientLoop() : _ep(epoll_create1(0)) {}
  ~ClientLoop() {
    for (auto& c : _clients) {
      if (c.fd >= 0) ::close(c.fd);
    }
    ::close(_ep);
  }

  // Starts the connection and returns its id, or -1 if no socket could be set up. The upgrade
  // request is only stored here; poll() sends it once the socket turns writable.
  int open(quint16 port, const std::string& target) {
    Client c;
    c.fd = connectTo(port, false);
    if (c.fd < 0) return -1;
    c.request = "GET " + target +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    _clients.push_back(std::move(c));
    const int id = int(_clients.size()) - 1;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    // The event carries the id rather than a pointer, since growing _clients moves its elements.
    ev.data.u32 = uint32_t(id);
    epoll_ctl(_ep, EPOLL_CTL_ADD, _clients[id].fd, &ev);
    return id;
  }

  Client& at(int id) { return _clients[size_t(id)]; }
  size_t size() const { return _clients.size(); }

  // Drops the text silently unless the client is Open. Otherwise the frame is queued behind unsent
  // bytes, which keeps the order, and as much as possible goes out at once.
  void send(int id, const std::string& text) {
    Client& c = at(id);
    if (c.state != Client::State::Open) return;
    c.out += textFrame(text);
    flush(id);
  }

  // Runs ready events for up to timeoutMs; onText(id, text) for every message.
  template <class OnText>
  void poll(int timeoutMs, OnText&& onText) {
    // Handles at most 512 events per call. The sockets are level-triggered, so whatever is left
    // over is reported again by the next call.
    epoll_event events[512];
    const int n = epoll_wait(_ep, events, 512, timeoutMs);
    for (int i = 0; i < n; ++i) {
      const int id = int(events[i].data.u32);
      Client& c = at(id);
      // onText may send on another client and so shut it, while an event for it is still waiting
      // in this batch.
      if (c.state == Client::State::Closed) continue;
      if (events[i].events & EPOLLOUT) {
        // The first EPOLLOUT means the connect has ended. If it failed, the send in flush() fails
        // too and shuts the client.
        if (c.state == Client::State::Connecting) {
          c.state = Client::State::Handshake;
          c.out = std::move(c.request);
        }
        flush(id);
        // Stop asking for writability once nothing is queued. An idle socket is nearly always
        // writable, so epoll_wait would otherwise return at once every time and the loop would
        // spin.
        if (c.out.empty()) watch(id, false);
      }
      if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) readFrom(id, onText);
    }
  }

 private:
  // EPOLL_CTL_MOD replaces the whole event mask, so the read events have to be named again along
  // with the optional EPOLLOUT.
  void watch(int id, bool writable) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (writable ? uint32_t(EPOLLOUT) : 0u);
    ev.data.u32 = uint32_t(id);
    epoll_ctl(_ep, EPOLL_CTL_MOD, at(id).fd, &ev);
  }

  // Sends until the queue is empty or the kernel buffer is full. In the second case it asks for
  // EPOLLOUT and poll() resumes here later; any other failure shuts the client.
  void flush(int id) {
    Client& c = at(id);
    while (!c.out.empty()) {
      // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of ending the
      // benchmark with SIGPIPE.
      const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (w > 0) {
        c.out.erase(0, size_t(w));
        continue;
      }
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        watch(id, true);
        return;
      }
      shut(id);
      return;
    }
  }

  // Releases the socket but leaves the entry in place so that other ids do not shift. fd = -1
  // tells the destructor there is nothing left to close.
  void shut(int id) {
    Client& c = at(id);
    c.state = Client::State::Closed;
    epoll_ctl(_ep, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
  }

  template <class OnText>
  void readFrom(int id, OnText& onText) {
    Client& c = at(id);
    char buf[16384];
    // Read until the socket has nothing more, then parse all that was collected in one pass.
    while (true) {
      const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
      if (r > 0) {
        c.in.append(buf, size_t(r));
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      shut(id);
      return;
    }
    if (c.state == Client::State::Handshake) {
      // The response header can arrive in pieces; return and wait until its closing blank line is
      // there.
      const auto end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return;
      if (c.in.compare(0, 12, "HTTP/1.1 101") != 0) {
        shut(id);
        return;
      }
      // Frames may follow the header in the same read, so only the header is removed and the rest
      // goes on to the frame parser.
      c.in.erase(0, end + 4);
      c.state = Client::State::Open;
    }
    // Server frames are unmasked and, from this service, never fragmented.
    size_t pos = 0;
    // `pos` steps over whole frames only. A break leaves the unfinished one in `in`, to be parsed
    // again from its first byte after the next read.
    while (c.in.size() - pos >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(c.in.data() + pos);
      const int opcode = p[0] & 0x0f;
      // The low seven bits hold the length itself up to 125; 126 and 127 mean that 2 or 8
      // big-endian length bytes follow. Bytes 0x01 0x2c after a 126 give 1 * 256 + 44 = 300.
      uint64_t len = p[1] & 0x7f;
      size_t header = 2;
      if (len == 126) {
        if (c.in.size() - pos < 4) break;
        len = (uint64_t(p[2]) << 8) | p[3];
        header = 4;
      } else if (len == 127) {
        if (c.in.size() - pos < 10) break;
        len = 0;
        for (int k = 0; k < 8; ++k) len = (len << 8) | p[2 + k];
        header = 10;
      }
      if (c.in.size() - pos < header + len) break;
      const std::string payload = c.in.substr(pos + header, size_t(len));
      pos += header + size_t(len);
      if (opcode == 0x8) {
        shut(id);
        return;
      }
      // Opcode 1 is text; other kinds, apart from the close frame above, are skipped.
      if (opcode == 0x1) onText(id, payload);
    }
    // Parsed frames are removed together, so the remaining bytes are moved once rather than after
    // each frame.
    c.in.erase(0, pos);
  }

  int _ep;
  std::vector<Client> _clients;
};

// A blocking JSON call on its own connection; returns the status (0 when no answer).
int httpPost(quint16 port, const std::string& path, const std::string& body, const std::string& token,
             std::string* reply) {
  // Uses no shared state, so the session-start threads can call it at the same time. It blocks
  // until the peer closes, which "Connection: close" asks for, and therefore needs no parsing of
  // the reply's length.
  const int fd = connectTo(port, true);
  if (fd < 0) return 0;
  const std::string req = "POST " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nAuthorization: Bearer " +
                          token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[4096];
  ssize_t r;
  while ((r = ::recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, size_t(r));
  ::close(fd);
  if (in.size() < 12) return 0;
  if (reply) *reply = in.substr(std::min(in.size(), in.find("\r\n\r\n") + 4));
  // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
  return std::atoi(in.c_str() + 9);
}

// A text search, not a JSON parser: it finds the first `"key":"` and returns everything up to the
// next quote, or an empty string if there is no match. Only string values match, so in a relayed
// message the outer "candidate":{ is passed over and the inner "candidate":" is found.
std::string jsonField(const std::string& json, const std::string& key) {
  const auto k = json.find("\"" + key + "\":\"");
  if (k == std::string::npos) return {};
  // The 4 covers the key's two quotes, the colon and the value's opening quote.
  const auto start = k + key.size() + 4;
  return json.substr(start, json.find('"', start) - start);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options opt;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    const int v = args[i + 1].toInt();
    if (args[i] == "--agents") opt.agents = v;
    if (args[i] == "--relay-seconds") opt.relaySeconds = v;
    if (args[i] == "--rate") opt.rate = v;
    if (args[i] == "--starts") opt.starts = v;
    if (args[i] == "--start-clients") opt.startClients = std::max(1, v);
    if (args[i] == "--threads") opt.threads = v;
    if (args[i] == "--nodes") opt.nodes = std::max(1, v);
    if (args[i] == "--server-cpus") opt.serverCpus = args[i + 1];
  }
  // Each agent costs one descriptor here and one in the service (which inherits the limit).
  raiseFdLimit(static_cast<rlim_t>(opt.agents) + 1024);
  if (fdLimit() < static_cast<rlim_t>(opt.agents) + 256) {
    opt.agents = static_cast<int>(fdLimit()) - 256;
    std::printf("fd limit %llu: agents lowered to %d\n", static_cast<unsigned long long>(fdLimit()),
                opt.agents);
  }

  // Several nodes share a PostgreSQL and a Redis of their own, on free loopback ports.
  QTemporaryDir dir;
  QProcess postgres;
  QProcess redis;
  QStringList sharedArgs;
  QString pgDir;
  std::unique_ptr<PostgresTarget> pgTarget;
  if (opt.nodes > 1) {
    // Outside the private temporary directory: as root the server runs as `nobody`.
    QByteArray pattern = "/tmp/halvoren-bench-pg.XXXXXX";
    pgDir = QString::fromLocal8Bit(::mkdtemp(pattern.data()));
    const quint16 pgPort = freePort();
    postgres.setProcessChannelMode(QProcess::MergedChannels);
    postgres.start(HALVOREN_SOURCE_DIR "/scripts/pg-local",
                   {"--dir", pgDir, "--port", QString::number(pgPort)});
    waitForOutput(postgres, QRegularExpression("ready to accept connections"), 60000);
    const quint16 redisPort = freePort();
    redis.start("redis-server", {"--port", QString::number(redisPort), "--bind", "127.0.0.1", "--save", "",
                                 "--appendonly", "no"});
    waitForOutput(redis, QRegularExpression("Ready to accept connections"), 10000);
    const QString pgUrl = QStringLiteral("postgresql://halvoren@127.0.0.1:%1/halvoren").arg(pgPort);
    pgTarget = std::make_unique<PostgresTarget>(parsePostgresUrl(pgUrl));
    sharedArgs =
        QStringList{"--database", pgUrl, "--redis", QStringLiteral("redis://127.0.0.1:%1").arg(redisPort)};
  }
  auto stopBackends = [&] {
    if (postgres.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(postgres.processId()), SIGINT);
      postgres.waitForFinished(10000);
    }
    redis.terminate();
    redis.waitForFinished(10000);
    if (!pgDir.isEmpty()) QDir(pgDir).removeRecursively();
  };

  // Seed the registry directly: one account, `agents` devices sharing one default-cost verifier.
  const QString token = newToken();
  const std::string devicePassword = "bench-pass";
  std::vector<DeviceRecord> devices;
  const QString userId = newId("usr_");
  {
    const auto t0 = SteadyClock::now();
    std::unique_ptr<CloudStore> opened;
    if (pgTarget) {
      opened = std::make_unique<PostgresCloudStore>(*pgTarget);
    } else {
      opened = std::make_unique<SqliteCloudStore>(dir.filePath("halvoren-cloud.sqlite"));
    }
    CloudStore& store = *opened;
    PasswordHasher hasher(2, 19 * 1024);  // the service's default cost
    const QString verifier = hasher.hash(QString::fromStdString(devicePassword));
    store.insertUser(UserRecord{userId, "bench@example.test", "bench", verifier, false, 0});
    store.insertToken(
        TokenRecord{tokenDigest(token), userId, QDateTime::currentMSecsSinceEpoch() + 86400000});
    // Codes are random; a rare collision just draws again.
    while (static_cast<int>(devices.size()) < opt.agents + 1) {
      DeviceRecord d{newId("dev_"), newDeviceCode(), userId, "bench", "linux", verifier, 0};
      if (store.insertDevice(d)) devices.push_back(d);
    }
    std::printf("seeded %zu devices in %lld ms\n", devices.size(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count()));
  }

  std::vector<std::unique_ptr<QProcess>> servers;
  std::vector<quint16> ports;
  std::vector<qint64> pids;
  for (int n = 0; n < opt.nodes; ++n) {
    auto server = std::make_unique<QProcess>();
    // The service logs every request; the benchmark does not want it.
    server->setStandardErrorFile(QProcess::nullDevice());
    const QString dataDir = dir.filePath(QStringLiteral("node-%1").arg(n));
    QStringList serverArgs =
        QStringList{"--listen", "127.0.0.1:0", "--data-dir", opt.nodes > 1 ? dataDir : dir.path()} +
        sharedArgs;
    if (opt.threads > 0) serverArgs << "--threads" << QString::number(opt.threads);
    // Every agent connects from this one address.
    serverArgs << "--max-connections-per-address" << QString::number(opt.agents + 64);
    if (opt.serverCpus.isEmpty()) {
      server->start(HALVOREN_CLOUD_BINARY, serverArgs);
    } else {
      // taskset runs the service in its own process, so every thread it makes stays there.
      server->start("taskset", QStringList{"-c", opt.serverCpus, HALVOREN_CLOUD_BINARY} + serverArgs);
    }
    static const QRegularExpression re("listening on [^\\s]+:(\\d+)");
    const auto m = re.match(waitForOutput(*server, re, 20000));
    if (!m.hasMatch()) {
      std::fprintf(stderr, "cloud-bench: the service did not start\n");
      stopBackends();
      return 1;
    }
    ports.push_back(static_cast<quint16>(m.captured(1).toUInt()));
    pids.push_back(server->processId());
    servers.push_back(std::move(server));
  }
  const quint16 port = ports[0];
  // The session's viewer and REST calls go to the last node, its agent to the first.
  const quint16 viewerPort = ports.back();
  auto totalCpuTicks = [&] {
    long long t = 0;
    for (qint64 p : pids) t += cpuTicks(p);
    return t;
  };
  auto totalRssKb = [&] {
    long long kb = 0;
    for (qint64 p : pids) kb += rssKb(p);
    return kb;
  };
  const std::string wsBase = "/ws?token=" + token.toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long long rssIdleKb = totalRssKb();

  // 1. Agents online. A 15-second wheel of 10 ms slots: each agent pings whenever the wheel
  // passes the slot of the moment it became ready, as the client does.
  ClientLoop loop;
  constexpr int kSlots = 1500;
  std::vector<std::vector<int>> wheel(kSlots);
  const auto epoch = SteadyClock::now();
  auto slotNow = [&] {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - epoch).count() /
               10);
  };
  int lastSlot = slotNow();
  const std::string ping = R"({"type":"ping"})";
  auto tickPings = [&] {
    const int now = slotNow();
    for (int s = lastSlot + 1; s <= now; ++s) {
      for (int id : wheel[size_t(s % kSlots)]) loop.send(id, ping);
    }
    lastSlot = now;
  };

  int viewerId = -1;
  int targetId = -1;
  std::string sid;
  // The session whose agent's node is killed at the end, and when its viewer heard of it.
  std::string failoverSid;
  std::optional<SteadyClock::time_point> failoverToldAt;
  std::vector<double> latencies;
  latencies.reserve(size_t(opt.rate) * size_t(opt.relaySeconds));
  auto onText = [&](int id, const std::string& text) {
    Client& c = loop.at(id);
    if (text.find("\"pong\"") != std::string::npos) {
      ++c.pongs;
      return;
    }
    if (!c.ready && text.find("\"ready\"") != std::string::npos) {
      c.ready = true;
      if (id != viewerId) {
        c.pingSlot = slotNow() % kSlots;
        wheel[size_t(c.pingSlot)].push_back(id);
      }
      return;
    }
    if (id == targetId && text.find("session.incoming") != std::string::npos) {
      loop.send(id, R"({"type":"session.accept","sessionId":")" + jsonField(text, "sessionId") + "\"}");
      return;
    }
    if (id == viewerId && failoverSid.size() > 0 && text.find("session.ended") != std::string::npos &&
        jsonField(text, "sessionId") == failoverSid) {
      failoverToldAt = SteadyClock::now();
      return;
    }
    if (id == targetId && text.find("session.ice_candidate") != std::string::npos) {
      const qint64 sent = std::atoll(jsonField(text, "candidate").c_str());
      latencies.push_back(double(nowNs() - sent) / 1e6);
    }
  };

  const auto connectStart = SteadyClock::now();
  const int kInFlight = 256;
  int opened = 0;
  int readyCount = 0;
  while (true) {
    readyCount = 0;
    int pending = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
      const Client& c = loop.at(int(i));
      readyCount += c.ready;
      pending += !c.ready && c.state != Client::State::Closed;
    }
    if (opened == opt.agents && pending == 0) break;
    if (SteadyClock::now() - connectStart > std::chrono::seconds(120)) break;
    while (opened < opt.agents && pending < kInFlight) {
      loop.open(ports[size_t(opened) % ports.size()],
                wsBase + "&role=agent&deviceId=" + devices[size_t(opened) + 1].id.toStdString());
      ++opened;
      ++pending;
    }
    loop.poll(5, onText);
    tickPings();
  }
  const double connectSeconds = std::chrono::duration<double>(SteadyClock::now() - connectStart).count();
  std::printf("connected %d/%d agents in %lld ms\n", readyCount, opt.agents,
              static_cast<long long>(connectSeconds * 1000));
  const double agentsOnlinePerS = readyCount / std::max(0.001, connectSeconds);

  // 2. Relay: a viewer and one more agent in one session; viewer -> agent candidates.
  targetId = loop.open(port, wsBase + "&role=agent&deviceId=" + devices[0].id.toStdString());
  viewerId = loop.open(viewerPort, wsBase + "&role=viewer");
  for (int i = 0; i < 2000 && !(loop.at(targetId).ready && loop.at(viewerId).ready); ++i) {
    loop.poll(5, onText);
    tickPings();
  }
  std::string reply;
  const int status = httpPost(
      viewerPort, "/api/v1/sessions",
      R"({"deviceId":")" + devices[0].id.toStdString() + R"(","password":")" + devicePassword + "\"}",
      token.toStdString(), &reply);
  sid = jsonField(reply, "id");
  if (status != 200 || sid.empty()) std::printf("session start failed: %d %s\n", status, reply.c_str());
  loop.send(viewerId, R"({"type":"session.viewer_ready","sessionId":")" + sid + "\"}");
  for (int i = 0; i < 60; ++i) {
    loop.poll(5, onText);
    tickPings();
  }

  const int total = opt.rate * opt.relaySeconds;
  int sent = 0;
  const long long cpuBefore = totalCpuTicks();
  const double clientCpuBefore = ownCpuSeconds();
  const auto relayStart = SteadyClock::now();
  while (sent < total) {
    const auto elapsedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - relayStart).count();
    const long long due = std::min<long long>(total, elapsedUs * opt.rate / 1000000);
    while (sent < due) {
      loop.send(viewerId, R"({"type":"session.ice_candidate","sessionId":")" + sid +
                              R"(","candidate":{"candidate":")" + std::to_string(nowNs()) +
                              R"(","sdpMid":"0","sdpMLineIndex":0}})");
      ++sent;
    }
    loop.poll(1, onText);
    tickPings();
  }
  const auto relayEnd = SteadyClock::now();
  const long long cpuAfter = totalCpuTicks();
  const double clientCpuAfter = ownCpuSeconds();
  for (int i = 0; i < 400 && int(latencies.size()) < total; ++i) {
    loop.poll(5, onText);
    tickPings();
  }
  const long long rssLoadedKb = totalRssKb();
  const double relaySeconds = std::chrono::duration<double>(relayEnd - relayStart).count();
  const double cpuPct = 100.0 * double(cpuAfter - cpuBefore) / double(sysconf(_SC_CLK_TCK)) / relaySeconds;
  const double clientCpuPct = 100.0 * (clientCpuAfter - clientCpuBefore) / relaySeconds;
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    if (latencies.empty()) return -1.0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * double(latencies.size())))];
  };
  std::printf("relayed %zu/%d messages at %d/s\n", latencies.size(), total, opt.rate);

  // Held means still served: every agent pings once more and must be answered.
  std::vector<int> pongsBefore(loop.size());
  for (size_t i = 0; i < loop.size(); ++i) {
    pongsBefore[i] = loop.at(int(i)).pongs;
    if (int(i) != viewerId && int(i) != targetId && loop.at(int(i)).ready) loop.send(int(i), ping);
  }
  auto answered = [&] {
    int n = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
      const Client& c = loop.at(int(i));
      if (int(i) == viewerId || int(i) == targetId) continue;
      n += c.state == Client::State::Open && c.pongs > pongsBefore[i];
    }
    return n;
  };
  const auto answerDeadline = SteadyClock::now() + std::chrono::seconds(30);
  int online = 0;
  while ((online = answered()) < readyCount && SteadyClock::now() < answerDeadline) loop.poll(5, onText);

  // 3. Session starts: each checks the device password (argon2id at the default cost) and rings.
  std::atomic<int> okStarts{0};
  std::atomic<int> next{0};
  const auto startsBegin = SteadyClock::now();
  std::vector<std::thread> starters;
  for (int k = 0; k < opt.startClients; ++k) {
    starters.emplace_back([&] {
      for (int i = next++; i < opt.starts; i = next++) {
        const DeviceRecord& d = devices[1 + size_t(i) % size_t(std::max(1, opt.agents))];
        const int s =
            httpPost(ports[size_t(i) % ports.size()], "/api/v1/sessions",
                     R"({"deviceId":")" + d.id.toStdString() + R"(","password":")" + devicePassword + "\"}",
                     token.toStdString(), nullptr);
        okStarts += s == 200;
      }
    });
  }
  for (auto& t : starters) t.join();
  const double startsSeconds = std::chrono::duration<double>(SteadyClock::now() - startsBegin).count();
  std::printf("%d/%d session starts succeeded\n", okStarts.load(), opt.starts);

  // 4. Fail-over (several nodes): a session whose agent is on the first node and whose viewer
  // is on the last; the first node is killed, and the time until the viewer is told counts.
  double failoverMs = -1;
  if (opt.nodes > 1) {
    std::string failoverReply;
    const int failoverStatus = httpPost(
        viewerPort, "/api/v1/sessions",
        R"({"deviceId":")" + devices[0].id.toStdString() + R"(","password":")" + devicePassword + "\"}",
        token.toStdString(), &failoverReply);
    failoverSid = jsonField(failoverReply, "id");
    if (failoverStatus == 200 && !failoverSid.empty()) {
      // The target agent accepts on its own; the viewer speaks for the session, and its
      // acceptance coming back means it is bound.
      loop.send(viewerId, R"({"type":"session.viewer_ready","sessionId":")" + failoverSid + "\"}");
      for (int i = 0; i < 200; ++i) loop.poll(5, onText);
      const auto killedAt = SteadyClock::now();
      ::kill(static_cast<pid_t>(pids[0]), SIGKILL);
      while (!failoverToldAt && SteadyClock::now() - killedAt < std::chrono::seconds(60))
        loop.poll(5, onText);
      if (failoverToldAt) {
        failoverMs = std::chrono::duration<double, std::milli>(*failoverToldAt - killedAt).count();
      }
    } else {
      std::printf("fail-over session start failed: %d %s\n", failoverStatus, failoverReply.c_str());
    }
  }

  for (auto& server : servers) {
    server->terminate();
    server->waitForFinished(10000);
  }
  stopBackends();
  const double kbPerAgent = online > 0 ? double(rssLoadedKb - rssIdleKb) / online : -1.0;
  std::printf("server rss idle %lld KB, loaded %lld KB\n", rssIdleKb, rssLoadedKb);
  std::printf("client cpu during the relay %.1f %%\n", clientCpuPct);
  std::string failover;
  if (opt.nodes > 1) failover = " failover_ms=" + std::to_string(static_cast<long long>(failoverMs));
  std::printf(
      "agents_online=%d relay_p50_ms=%.3f relay_p99_ms=%.3f server_cpu_pct=%.1f server_kb_per_agent=%.1f "
      "session_starts_per_s=%.1f%s agents_online_per_s=%.0f%s\n",
      online, pct(0.50), pct(0.99), cpuPct, kbPerAgent, okStarts.load() / std::max(0.001, startsSeconds),
      opt.nodes > 1 ? " cross_node=1" : "", agentsOnlinePerS, failover.c_str());
  return 0;
}
