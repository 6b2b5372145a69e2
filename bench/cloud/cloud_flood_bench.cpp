// cloud-flood-bench: an honest client's /healthz and sign-in latency on a real halvoren-cloud
// process, first alone, then while one other address (127.0.0.2) holds many idle connections,
// and again while it also opens a new one for every one the service closes. The service runs with a
// descriptor limit of its own (1 024 by default, a common soft limit) so that the flood is larger than what
// the process could hold.
//
// Everything stays on loopback. The last line:
//   flood_conns=N service_fd_limit=L healthz_quiet_p50_ms=.. healthz_hold_p50_ms=..
//   healthz_hold_p99_ms=.. healthz_churn_p50_ms=.. healthz_churn_p99_ms=.. login_hold_p50_ms=..
//   honest_failed=F
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Options {
  int flood = 1100;
  int requests = 300;
  int logins = 20;
  int serviceFdLimit = 1024;
};

// A blocking connection from `from` with one-second send and receive limits; -1 on failure.
int connectFrom(const char* from, quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a fresh connection from 127.0.0.1, as a client that connects per call does.
// Milliseconds until the whole answer is in, or -1 when it failed or took over five seconds.
double timedRequest(quint16 port, const std::string& request, int* status = nullptr) {
  const auto start = SteadyClock::now();
  const int fd = connectFrom("127.0.0.1", port);
  if (fd < 0) return -1;
  std::string in;
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  while (ok) {
    if (SteadyClock::now() - start > std::chrono::seconds(5)) {
      ok = false;
      break;
    }
    char buf[4096];
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (r <= 0) break;
    in.append(buf, size_t(r));
    const auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const auto lenAt = in.find("Content-Length: ");
    const size_t body = lenAt == std::string::npos ? 0 : std::stoul(in.substr(lenAt + 16));
    if (in.size() >= end + 4 + body) break;
  }
  ::close(fd);
  if (!ok || in.compare(0, 9, "HTTP/1.1 ") != 0) return -1;
  if (status) *status = std::atoi(in.c_str() + 9);
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::string post(const std::string& path, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options opt;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    const int v = args[i + 1].toInt();
    if (args[i] == "--flood") opt.flood = v;
    if (args[i] == "--requests") opt.requests = v;
    if (args[i] == "--logins") opt.logins = v;
    if (args[i] == "--service-fd-limit") opt.serviceFdLimit = v;
  }
  // The flood's sockets are this process's descriptors too.
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(own.rlim_cur, rlim_t(opt.flood) + 256), own.rlim_max);
  setrlimit(RLIMIT_NOFILE, &own);

  QTemporaryDir dir;
  QProcess server;
  server.setStandardErrorFile(QProcess::nullDevice());
  const rlim_t serviceLimit = rlim_t(opt.serviceFdLimit);
  server.setChildProcessModifier([serviceLimit] {
    const rlimit l{serviceLimit, serviceLimit};
    setrlimit(RLIMIT_NOFILE, &l);
  });
  server.start(HALVOREN_CLOUD_BINARY, {"--listen", "127.0.0.1:0", "--data-dir", dir.path()});
  static const QRegularExpression re("listening on [^\\s]+:(\\d+)");
  QString out;
  for (int waited = 0; waited < 20000 && !re.match(out).hasMatch(); waited += 100) {
    server.waitForReadyRead(100);
    out += QString::fromUtf8(server.readAllStandardOutput());
  }
  const auto m = re.match(out);
  if (!m.hasMatch()) {
    std::fprintf(stderr, "cloud-flood-bench: the service did not start\n");
    return 1;
  }
  const quint16 port = quint16(m.captured(1).toUInt());

  const std::string account = R"({"email":"honest@example.test","password":"honest-pass","name":"h"})";
  int status = 0;
  if (timedRequest(port, post("/api/v1/auth/register", account), &status) < 0 || status != 200) {
    std::fprintf(stderr, "cloud-flood-bench: registration failed (%d)\n", status);
    return 1;
  }
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string login =
      post("/api/v1/auth/login", R"({"email":"honest@example.test","password":"honest-pass"})");

  auto measure = [&](int count, const std::string& request, int* failed) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
      const double t = timedRequest(port, request, &status);
      if (t < 0 || status != 200) {
        ++*failed;
      } else {
        ms.push_back(t);
      }
    }
    return ms;
  };
  int quietFailed = 0;
  const std::vector<double> quiet = measure(opt.requests, health, &quietFailed);

  // The flood: `flood` idle connections from 127.0.0.2, opened once and held ("hold"), or with
  // a new one opened for each the service closes ("churn", a connect flood on top).
  struct Phase {
    std::vector<double> health;
    int failed = 0;
    std::vector<double> logins;
    long long connects = 0;
  };
  auto underFlood = [&](bool churn) {
    Phase phase;
    std::atomic<bool> flooding{true};
    std::atomic<bool> opened{false};
    std::atomic<long long> connects{0};
    std::thread attacker([&] {
      std::vector<int> fds(size_t(opt.flood), -1);
      for (int& fd : fds) {
        fd = connectFrom("127.0.0.2", port);
        connects += fd >= 0;
      }
      opened = true;
      while (flooding) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!churn) continue;
        for (int& fd : fds) {
          if (fd >= 0) {
            char byte;
            const ssize_t r = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
              ::close(fd);
              fd = -1;
            }
          }
          if (fd < 0 && flooding) {
            fd = connectFrom("127.0.0.2", port);
            connects += fd >= 0;
          }
        }
      }
      for (int fd : fds) {
        if (fd >= 0) ::close(fd);
      }
    });
    while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    phase.health = measure(opt.requests, health, &phase.failed);
    int loginFailed = 0;
    phase.logins = measure(opt.logins, login, &loginFailed);
    phase.failed += loginFailed;
    flooding = false;
    attacker.join();
    phase.connects = connects;
    return phase;
  };
  const Phase hold = underFlood(false);
  const Phase churn = underFlood(true);

  server.terminate();
  server.waitForFinished(10000);
  std::printf("quiet failures %d; attacker connects: hold %lld, churn %lld\n", quietFailed, hold.connects,
              churn.connects);
  std::printf(
      "flood_conns=%d service_fd_limit=%d healthz_quiet_p50_ms=%.3f healthz_hold_p50_ms=%.3f "
      "healthz_hold_p99_ms=%.3f healthz_churn_p50_ms=%.3f healthz_churn_p99_ms=%.3f login_hold_p50_ms=%.1f "
      "honest_failed=%d\n",
      opt.flood, opt.serviceFdLimit, percentile(quiet, 0.5), percentile(hold.health, 0.5),
      percentile(hold.health, 0.99), percentile(churn.health, 0.5), percentile(churn.health, 0.99),
      percentile(hold.logins, 0.5), hold.failed + churn.failed);
  return 0;
}
