// One address holding a great many idle or half-sent connections, from outside the real
// executable: it pushes out only its own connections, and everyone else is still served.
#include "cloud_test_support.h"

#include "support/event_pump.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace halvoren::test {
namespace {

// A plain TCP connection from a loopback address of the test's choosing (the whole of
// 127.0.0.0/8 is local), so one test can be several clients.
class RawTcp {
 public:
  RawTcp() = default;
  RawTcp(RawTcp&& o) noexcept : _fd(std::exchange(o._fd, -1)) {}
  ~RawTcp() {
    if (_fd >= 0) ::close(_fd);
  }

  bool open(const char* from, quint16 port) {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_fd < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }

  bool send(const std::string& data) {
    return ::send(_fd, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size());
  }

  // Without waiting: true once the service has closed its end (whatever it sent before is
  // kept in `received`).
  bool closedByPeer() {
    char buf[4096];
    while (true) {
      const ssize_t r = ::recv(_fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        received.append(buf, size_t(r));
        continue;
      }
      if (r == 0) return true;
      return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
  }

  std::string received;

 private:
  int _fd = -1;
};

int closedCount(std::vector<RawTcp>& conns, size_t from = 0, size_t to = SIZE_MAX) {
  int n = 0;
  for (size_t i = from; i < std::min(to, conns.size()); ++i) n += conns[i].closedByPeer();
  return n;
}

struct FloodCase {
  const char* name;
  QStringList args;
  int attackers;
  int attackerKeeps;  // the most of the attacker's connections left open
};

void PrintTo(const FloodCase& c, std::ostream* os) {
  *os << c.name;
}

class CloudConnectionFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(CloudConnectionFlood, OtherAddressesAreStillServed) {
  const FloodCase& c = GetParam();
  QTemporaryDir dir;
  CloudServiceProcess cloud(dir.filePath("data"), c.args);
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();

  // The attacker at 127.0.0.2 connects and sends nothing.
  std::vector<RawTcp> flood(size_t(c.attackers));
  for (RawTcp& t : flood) ASSERT_TRUE(t.open("127.0.0.2", cloud.port()));
  // Each connection over the cap pushed out one of the attacker's own oldest.
  ASSERT_TRUE(pumpUntil([&] { return closedCount(flood) >= c.attackers - c.attackerKeeps; }))
      << closedCount(flood) << " of " << c.attackers << " closed";
  EXPECT_EQ(closedCount(flood, 0, flood.size() / 2), int(flood.size() / 2)) << "the oldest go first";

  // Someone else, meanwhile: health, registration, sign-in, signalling.
  ApiClient api(cloud.baseUrl());
  EXPECT_EQ(api.get("/healthz").status, 200);
  const TestAccount honest = registerAccount(api, "honest");
  const ApiReply login =
      api.post("/api/v1/auth/login", {{"email", honest.email}, {"password", honest.password}});
  EXPECT_EQ(login.status, 200) << login.raw.constData();
  WsPeer viewer;
  EXPECT_TRUE(viewer.open(viewerUrl(cloud.wsUrl(), honest)));
  EXPECT_TRUE(viewer.waitFor("ready"));
  EXPECT_LE(c.attackers - closedCount(flood), c.attackerKeeps);
  viewer.close();
  EXPECT_EQ(cloud.stop(), 0) << cloud.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Floods, CloudConnectionFlood,
    ::testing::Values(FloodCase{"PerAddressCap", {"--max-connections-per-address", "20"}, 200, 20},
                      // Past the cap for the whole service, the address holding the most gives way.
                      FloodCase{"OverallCap", {"--max-connections", "40"}, 200, 40}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

struct SilentCase {
  const char* name;
  const char* sent;
  const char* answerStart;  // what comes back before the close; "" for nothing
};

void PrintTo(const SilentCase& c, std::ostream* os) {
  *os << c.name;
}

class CloudSilentConnection : public ::testing::TestWithParam<SilentCase> {
 protected:
  static void SetUpTestSuite() {
    dir = new QTemporaryDir;
    cloud = new CloudServiceProcess(dir->filePath("data"),
                                    {"--header-timeout", "0.3", "--handshake-timeout", "0.3"});
    ASSERT_TRUE(cloud->start()) << cloud->output().toStdString();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(cloud->stop(), 0) << cloud->output().toStdString();
    delete cloud;
    delete dir;
  }
  static inline QTemporaryDir* dir = nullptr;
  static inline CloudServiceProcess* cloud = nullptr;
};

TEST_P(CloudSilentConnection, IsClosedOnceTheHeaderTimeOutRunsOut) {
  const SilentCase& c = GetParam();
  RawTcp t;
  ASSERT_TRUE(t.open("127.0.0.1", cloud->port()));
  if (*c.sent) {
    ASSERT_TRUE(t.send(c.sent));
  }
  EXPECT_TRUE(pumpUntil([&] { return t.closedByPeer(); })) << "still open";
  EXPECT_EQ(t.received.substr(0, std::strlen(c.answerStart)), c.answerStart);
  // A whole request on a fresh connection is still answered.
  EXPECT_EQ(ApiClient(cloud->baseUrl()).get("/healthz").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, CloudSilentConnection,
    ::testing::Values(SilentCase{"SendsNothing", "", ""}, SilentCase{"HalfARequestLine", "GET /heal", ""},
                      SilentCase{"HeadersNeverEnd", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n", ""},
                      SilentCase{"UpgradeNeverEnds",
                                 "GET /ws?role=viewer HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\n",
                                 ""},
                      // Answered, then kept alive with no next request.
                      SilentCase{"KeptAliveAfterAnAnswer", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                 "HTTP/1.1 200"}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvoren::test
