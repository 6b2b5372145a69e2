// A whole session between `halvoren --agent --no-lan` and `halvoren --view`, in a network
// namespace of the test's own, sends nothing onto the network but the session itself: no
// search for a gateway (the ICE stack's own UPnP sends SSDP M-SEARCH to 239.255.255.250:1900 on
// every interface), and with public STUN turned off not one DNS query.
#include "agent_host_support.h"
#include "netns_pair.h"

#include "platform/linux/file_secret_store.h"
#include "support/program_run.h"
#include "support/xvfb_display.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <vector>

namespace halvoren::test {
namespace {

constexpr quint16 kSsdpPort = 1900;
constexpr quint16 kDnsPort = 53;
const QByteArray kSentinel = "halvoren-quiet-network-sentinel";

// Every UDP datagram to port 1900 or 53 that anything in the calling thread's network namespace
// sends, on every interface of it (loopback included), as a packet socket sees it leave. The
// kernel keeps only those, so the session's own traffic cannot crowd them out of the queue.
class OutgoingUdpTap {
 public:
  struct Datagram {
    QString destination;
    quint16 port = 0;
    QByteArray payload;
  };

  ~OutgoingUdpTap() {
    if (_fd >= 0) ::close(_fd);
  }

  bool open() {
    _fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (_fd < 0) return false;
    // Offsets count from the network header. IPv4: UDP, a first fragment, the destination port
    // found through the header length; IPv6: UDP right after the fixed header.
    sock_filter code[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, static_cast<__u32>(SKF_AD_OFF + SKF_AD_PROTOCOL)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 8),
        /* 2 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 13),
        /* 4 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 11, 0),
        /* 6 */ BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        /* 7 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSsdpPort, 7, 0),
        /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kDnsPort, 6, 7),
        /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IPV6, 0, 6),
        /* 11 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 6),
        /* 12 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 4),
        /* 13 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 42),
        /* 14 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSsdpPort, 1, 0),
        /* 15 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kDnsPort, 0, 1),
        /* 16 */ BPF_STMT(BPF_RET | BPF_K, 0xffff),
        /* 17 */ BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    const int buffer = 4 << 20;
    return ::setsockopt(_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0 &&
           ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) == 0;
  }

  // Takes in what has arrived so far.
  void drain() {
    char packet[65536];
    for (;;) {
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n =
          ::recvfrom(_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0) return;
      // A datagram on loopback is seen twice, leaving and arriving; keep the leaving copy.
      if (from.sll_pkttype != PACKET_OUTGOING) continue;
      const auto* bytes = reinterpret_cast<const unsigned char*>(packet);
      Datagram d;
      qsizetype udp = 0;
      if (ntohs(from.sll_protocol) == ETH_P_IP && n >= 20) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, bytes + 16, text, sizeof text);
        d.destination = QString::fromLatin1(text);
        udp = (bytes[0] & 0x0f) * 4;
      } else if (ntohs(from.sll_protocol) == ETH_P_IPV6 && n >= 40) {
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, bytes + 24, text, sizeof text);
        d.destination = QString::fromLatin1(text);
        udp = 40;
      } else {
        continue;
      }
      if (n < udp + 8) continue;
      d.port = quint16((bytes[udp + 2] << 8) | bytes[udp + 3]);
      d.payload = QByteArray(packet + udp + 8, qsizetype(n) - udp - 8);
      _seen.push_back(d);
    }
  }

  // What the network saw apart from the test's own sentinels.
  std::vector<Datagram> sentTo(quint16 port) const {
    std::vector<Datagram> out;
    for (const Datagram& d : _seen)
      if (d.port == port && d.payload != kSentinel) out.push_back(d);
    return out;
  }
  bool sawSentinel(quint16 port) const {
    for (const Datagram& d : _seen)
      if (d.port == port && d.payload == kSentinel) return true;
    return false;
  }

 private:
  int _fd = -1;
  std::vector<Datagram> _seen;
};

// How many, and where the first few went with their first lines.
std::string describe(const std::vector<OutgoingUdpTap::Datagram>& datagrams) {
  QString out = QStringLiteral(" %1 datagram(s)").arg(datagrams.size());
  for (size_t i = 0; i < std::min<size_t>(datagrams.size(), 3); ++i) {
    const auto& d = datagrams[i];
    QByteArray head = d.payload.left(200).replace("\r\n", " | ");
    for (char& c : head)
      if (c < 0x20 || c > 0x7e) c = '.';
    out += QStringLiteral("\n  to %1:%2: %3").arg(d.destination).arg(d.port).arg(QString::fromLatin1(head));
  }
  return out.toStdString();
}

// One datagram from this namespace, as a later message that must come after anything the
// programs sent: once the tap has it, the tap has everything before it.
bool sendSentinel(const QString& address, quint16 port, const QString& via) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  in_addr interfaceAddress{};
  ::inet_pton(AF_INET, via.toLatin1().constData(), &interfaceAddress);
  (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr);
  const bool sent = ::sendto(fd, kSentinel.constData(), size_t(kSentinel.size()), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to) == kSentinel.size();
  ::close(fd);
  return sent;
}

// One profile: a home of its own, credentials in the private file (no Secret Service).
struct Profile {
  QTemporaryDir home;
  QString config() const { return home.filePath("config"); }

  QProcessEnvironment environment(const XvfbDisplay& x, const QString& cloudBase) const {
    QProcessEnvironment env = x.environment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", config());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    env.insert("HALVOREN_API_BASE", cloudBase);
    env.insert("HALVOREN_WEB_BASE", cloudBase);
    env.remove("HALVOREN_PASSWORD");
    env.remove("HALVOREN_DEVICE_PASSWORD");
    return env;
  }
};

const QString kEmail = QStringLiteral("quiet@example.com");
const QString kAccountPassword = QStringLiteral("quiet-pass-1");

class QuietNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.ready()) {
      // A run that is meant to prove this must not pass without it.
      if (qEnvironmentVariableIsSet("CI")) FAIL() << net.whyNot().toStdString();
      GTEST_SKIP() << "needs private network namespaces: " << net.whyNot().toStdString();
    }
    // Side A is the machine both programs run on; side B is the rest of its network. Multicast
    // and every address that is not on the pair go out onto the pair, so that a search for a
    // gateway or a DNS query is sent, and seen, instead of failing before it leaves.
    ASSERT_TRUE(net.addRoute(NetnsPair::Side::A, {"224.0.0.0/4"}));
    ASSERT_TRUE(net.addRoute(NetnsPair::Side::A, {"default", "via", NetnsPair::address(NetnsPair::Side::B)}));
    // Everything from here on (the tap, the display, the cloud, both programs) lives on side A.
    ASSERT_TRUE(net.enter(NetnsPair::Side::A));
    ASSERT_TRUE(tap.open()) << "a packet socket needs CAP_NET_RAW";
    ASSERT_TRUE(x.start(640, 480)) << x.error().toStdString();
    cloud = std::make_unique<CloudServiceProcess>(cloudData.path());
    ASSERT_TRUE(cloud->start()) << cloud->output().toStdString();
  }

  void TearDown() override {
    cloud.reset();
    net.leave();
  }

  NetnsPair net;
  OutgoingUdpTap tap;
  XvfbDisplay x;
  QTemporaryDir cloudData;
  std::unique_ptr<CloudServiceProcess> cloud;
};

TEST_F(QuietNetworkTest, ASessionSearchesForNoGatewayAndWithoutPublicStunAsksNoDns) {
  CloudAccount owner(cloud->baseUrl());
  runSync(owner.auth->registerAccount(kEmail, kAccountPassword), kAgentWatchdog);

  Profile hostProfile;
  ProgramRun host;
  QProcessEnvironment hostEnv = hostProfile.environment(x, cloud->baseUrl());
  hostEnv.insert("HALVOREN_PASSWORD", kAccountPassword);
  host.start(hostEnv, {"--agent", "--no-lan", "--no-public-stun", "--email", kEmail});
  const QRegularExpression online = ProgramRun::hostOnline();
  ASSERT_TRUE(host.waitFor(online)) << host.out.toStdString() << host.err.toStdString();
  const auto identity = ProgramRun::identityLine().match(host.out);
  ASSERT_TRUE(identity.hasMatch()) << host.out.toStdString();

  // The viewer's profile signed in to the same account, as its sign-in screen leaves it.
  Profile viewerProfile;
  CloudAccount viewerLogin(cloud->baseUrl());
  runSync(viewerLogin.auth->login(kEmail, kAccountPassword), kAgentWatchdog);
  {
    const std::optional<QString> token = viewerLogin.prefs->getToken();
    ASSERT_TRUE(token);
    FileSecretStore store(viewerProfile.config() + "/halvoren/" + FileSecretStore::defaultFileName());
    LocalPrefs prefs(viewerProfile.config() + "/halvoren/preferences.ini", store, systemClock());
    prefs.setToken(*token);
    prefs.setEmail(kEmail);
  }

  // A whole session: ringing, ICE, the picture decoded, the hang-up.
  ProgramRun viewer;
  QProcessEnvironment viewerEnv = viewerProfile.environment(x, cloud->baseUrl());
  viewerEnv.insert("HALVOREN_DEVICE_PASSWORD", identity.captured(2));
  const QString shot = viewerProfile.home.filePath("shot.png");
  viewer.start(viewerEnv, {"--view", identity.captured(1), "--no-public-stun", "--snapshot", shot,
                           "--timeout-ms", "60000"});
  EXPECT_EQ(viewer.finish(false, 90000), 0) << viewer.out.toStdString() << viewer.err.toStdString();
  EXPECT_TRUE(QFileInfo(shot).size() > 0) << "no picture: the session did not run";
  EXPECT_EQ(host.finish(true), 0) << host.err.toStdString();

  const QString self = NetnsPair::address(NetnsPair::Side::A);
  ASSERT_TRUE(sendSentinel("239.255.255.250", kSsdpPort, self));
  ASSERT_TRUE(sendSentinel(NetnsPair::address(NetnsPair::Side::B), kDnsPort, self));
  ASSERT_TRUE(pumpUntil([&] {
    tap.drain();
    return tap.sawSentinel(kSsdpPort) && tap.sawSentinel(kDnsPort);
  })) << "the tap saw not even the test's own datagrams";

  EXPECT_TRUE(tap.sentTo(kSsdpPort).empty()) << "SSDP sent:" << describe(tap.sentTo(kSsdpPort));
  EXPECT_TRUE(tap.sentTo(kDnsPort).empty()) << "DNS queries sent:" << describe(tap.sentTo(kDnsPort));
}

}  // namespace
}  // namespace halvoren::test
