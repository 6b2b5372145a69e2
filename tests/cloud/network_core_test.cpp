// What the service's network core must do under pressure, seen from outside the real
// executable: a reader that stops reading is cut off instead of buffered, connections leave
// nothing behind, and a stop says goodbye to every open connection.
#include "cloud_test_support.h"

#include "support/event_pump.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvoren::test {
namespace {

int openFds(qint64 pid) {
  return static_cast<int>(
      QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot).size());
}

qint64 rssKb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

// A bare WebSocket client on a plain socket, so a test can hold thousands of them, stop
// reading on purpose, and see the exact frames the service sends.
class RawWs {
 public:
  RawWs() = default;
  RawWs(RawWs&& o) noexcept : _fd(std::exchange(o._fd, -1)), _in(std::move(o._in)) {}
  ~RawWs() { reset(); }

  // Connects and finishes the upgrade; `receiveBufferBytes` > 0 shrinks the socket's buffer.
  bool open(quint16 port, const QString& pathAndQuery, int receiveBufferBytes = 0) {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_fd < 0) return false;
    if (receiveBufferBytes > 0)
      ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    const std::string request =
        "GET " + pathAndQuery.toStdString() +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!writeAll(request)) return false;
    while (_in.find("\r\n\r\n") == std::string::npos) {
      if (!readSome()) return false;
    }
    const bool upgraded = _in.rfind("HTTP/1.1 101", 0) == 0;
    _in.erase(0, _in.find("\r\n\r\n") + 4);
    return upgraded;
  }

  // A masked close frame with code 1000.
  bool sendClose() {
    return writeAll(std::string{char(0x88), char(0x82), 0, 0, 0, 0, char(0x03), char(0xe8)});
  }

  bool sendText(const std::string& payload) {
    std::string f;
    f.push_back(char(0x81));
    const size_t n = payload.size();
    if (n < 126) {
      f.push_back(char(0x80 | n));
    } else {
      f.push_back(char(0x80 | 126));
      f.push_back(char(n >> 8));
      f.push_back(char(n & 0xff));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (size_t i = 0; i < n; ++i) f.push_back(char(payload[i] ^ mask[i % 4]));
    return writeAll(f);
  }

  // The next frame: opcode and payload; opcode -1 when the connection ended first.
  std::pair<int, std::string> nextFrame() {
    while (true) {
      if (_in.size() >= 2) {
        const auto* p = reinterpret_cast<const unsigned char*>(_in.data());
        size_t len = p[1] & 0x7f;
        size_t header = 2;
        if (len == 126 && _in.size() >= 4) {
          len = (size_t(p[2]) << 8) | p[3];
          header = 4;
        }
        if (len != 126 && _in.size() >= header + len) {
          std::pair<int, std::string> frame{p[0] & 0x0f, _in.substr(header, len)};
          _in.erase(0, header + len);
          return frame;
        }
      }
      if (!readSome()) return {-1, {}};
    }
  }

  // Reads frames until a text frame contains `needle`; false if the connection ends first.
  bool waitForText(const std::string& needle) {
    while (true) {
      const auto [op, payload] = nextFrame();
      if (op < 0) return false;
      if (op == 1 && payload.find(needle) != std::string::npos) return true;
    }
  }

  void reset() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }

 private:
  bool writeAll(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t w = ::send(_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (w <= 0) return false;
      done += size_t(w);
    }
    return true;
  }
  // Keeps the event loop turning while it waits (the service's log is drained by it), and
  // gives up only on a hang: the watchdog never measures speed.
  bool readSome() {
    QElapsedTimer watchdog;
    watchdog.start();
    pollfd p{_fd, POLLIN, 0};
    while (::poll(&p, 1, 5) == 0) {
      QCoreApplication::processEvents();
      if (watchdog.elapsed() > 20000) return false;
    }
    char buf[8192];
    const ssize_t r = ::recv(_fd, buf, sizeof buf, 0);
    if (r <= 0) return false;
    _in.append(buf, size_t(r));
    return true;
  }

  int _fd = -1;
  std::string _in;
};

QString viewerPath(const TestAccount& a) {
  return "/ws?token=" + a.token + "&role=viewer";
}

class NetworkCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process holds a thousand client sockets at once, more than the soft descriptor
    // limit a user's session commonly starts with (1024).
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // In a build with AddressSanitizer every freed block waits in a quarantine (256 MB for the
    // process and 1 MB a thread) and every allocation's call stack is stored, so the child's
    // RSS would grow with the sanitizer's bookkeeping, not with the service's memory. These
    // tests judge the service by its RSS, so their child keeps neither. Leaks are still
    // found: LeakSanitizer checks the child when TearDown stops it. Other builds ignore this.
    environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? "" : ":") +
                           "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:malloc_context_size=0");
  }
  // A clean exit, so a sanitizer's finding in the service fails the test that caused it.
  void TearDown() override {
    if (cloud && cloud->running()) {
      EXPECT_EQ(cloud->stop(), 0) << cloud->output().toStdString();
    }
  }

  // The service, with `extraArgs` on its command line.
  void startCloud(const QStringList& extraArgs = {}) {
    cloud.emplace(dir.filePath("data"), extraArgs);
    cloud->setEnvironment(environment);
    ASSERT_TRUE(cloud->start()) << cloud->output().toStdString();
    pid = cloud->pid();
    api = std::make_unique<ApiClient>(cloud->baseUrl());
  }

  QTemporaryDir dir;
  QProcessEnvironment environment;
  std::optional<CloudServiceProcess> cloud;
  qint64 pid = 0;
  std::unique_ptr<ApiClient> api;
};

TEST_F(NetworkCore, ReaderThatStopsReadingIsClosedNotBuffered) {
  ASSERT_NO_FATAL_FAILURE(startCloud());
  const TestAccount owner = registerAccount(*api, "slow-owner");
  const TestAccount viewerAccount = registerAccount(*api, "fast-viewer");
  const TestDevice device = createDevice(*api, owner);
  RawWs agent;
  ASSERT_TRUE(
      agent.open(cloud->port(), "/ws?token=" + owner.token + "&role=agent&deviceId=" + device.id, 4096));
  ASSERT_TRUE(agent.waitForText("\"ready\""));
  const ApiReply started = api->post(
      "/api/v1/sessions", {{"deviceId", device.id}, {"password", device.password}}, viewerAccount.token);
  ASSERT_EQ(started.status, 200) << started.raw.constData();
  const std::string sid = started.body.value("session").toObject().value("id").toString().toStdString();
  RawWs viewer;
  ASSERT_TRUE(viewer.open(cloud->port(), viewerPath(viewerAccount)));
  ASSERT_TRUE(viewer.waitForText("\"ready\""));
  const qint64 rssBefore = rssKb(pid);

  // From here the agent reads nothing. 64 MB of candidates are relayed at it, far more than
  // any socket buffer holds.
  const std::string padding(60 * 1024, 'c');
  const std::string candidate = R"({"type":"session.ice_candidate","sessionId":")" + sid +
                                R"(","candidate":{"candidate":")" + padding + R"(","sdpMid":"0"}})";
  for (int i = 0; i < 1100; ++i) {
    if (!viewer.sendText(candidate)) break;
  }
  // The service gave up on the agent and told the viewer why.
  EXPECT_TRUE(viewer.waitForText("agent_disconnected"));
  const qint64 rssAfter = rssKb(pid);
  EXPECT_LT(rssAfter - rssBefore, 16 * 1024) << "service memory grew by " << (rssAfter - rssBefore) << " KB";
  // The agent's connection is really gone: it ends after whatever was already in flight.
  while (true) {
    const auto [op, payload] = agent.nextFrame();
    if (op < 0 || op == 8) break;
  }
}

TEST_F(NetworkCore, ThousandsOfConnectionsLeaveNoDescriptorOrMemoryBehind) {
  // Each network thread keeps its own cache of freed blocks, and it fills only as connections
  // come and go on that thread: with one thread per core the service's RSS grows with the
  // number of cores before it settles (2 MB over 5 000 connections on 15 cores; on 64 still
  // 0.5 KB a connection after 12 000). A fixed number of threads makes the figure the same on
  // every machine; more than one, so connections are still spread across threads and handed
  // between them.
  ASSERT_NO_FATAL_FAILURE(startCloud({"--threads", "4"}));
  const TestAccount a = registerAccount(*api, "churn");
  // Opens `total` connections, a batch at a time, each upgraded and greeted, then gone: half
  // closed with a proper goodbye, half simply cut off.
  auto churn = [&](int total) {
    constexpr int kBatch = 100;
    for (int done = 0; done < total; done += kBatch) {
      std::vector<RawWs> open(kBatch);
      for (auto& c : open) {
        ASSERT_TRUE(c.open(cloud->port(), viewerPath(a)));
        ASSERT_TRUE(c.waitForText("\"ready\""));
      }
      for (size_t i = 0; i < open.size(); i += 2) {
        ASSERT_TRUE(open[i].sendClose());
        // The service answers the goodbye with its own close frame.
        EXPECT_EQ(open[i].nextFrame().first, 8);
      }
    }
  };
  // A first round, of the same batches, fills those caches and the service's pools to what
  // the batches need; the next 5 000 connections must find room in them.
  ASSERT_NO_FATAL_FAILURE(churn(2000));
  const int fdsBefore = openFds(pid);
  const qint64 rssBefore = rssKb(pid);
  ASSERT_NO_FATAL_FAILURE(churn(5000));
  // Closed connections are released once the service has seen them go.
  EXPECT_TRUE(pumpUntil([&] { return openFds(pid) <= fdsBefore; }))
      << openFds(pid) << " descriptors open, " << fdsBefore << " before";
  const qint64 rssAfter = rssKb(pid);
  // A leak of even 400 bytes a connection would show as 2 MB.
  EXPECT_LT(rssAfter - rssBefore, 2 * 1024) << "service memory grew by " << (rssAfter - rssBefore) << " KB";
  EXPECT_EQ(api->get("/healthz").status, 200);
}

TEST_F(NetworkCore, StopClosesEveryOpenConnectionWithACloseFrame) {
  ASSERT_NO_FATAL_FAILURE(startCloud());
  const TestAccount a = registerAccount(*api, "stopping");
  std::vector<RawWs> open(1000);
  for (auto& c : open) {
    ASSERT_TRUE(c.open(cloud->port(), viewerPath(a)));
    ASSERT_TRUE(c.waitForText("\"ready\""));
  }
  // None of these clients answers the close frame: the service must not wait on them for
  // longer than its own short grace.
  EXPECT_EQ(cloud->stop(), 0) << cloud->output().toStdString();
  int goingAway = 0;
  for (auto& c : open) {
    const auto [op, payload] = c.nextFrame();
    // 1001 "going away", then the reason.
    if (op == 8 && payload.size() >= 2 && static_cast<unsigned char>(payload[0]) == 0x03 &&
        static_cast<unsigned char>(payload[1]) == 0xe9)
      ++goingAway;
  }
  EXPECT_EQ(goingAway, 1000);
  EXPECT_TRUE(cloud->output().contains("[cloud] stopped"));
}

}  // namespace
}  // namespace halvoren::test
