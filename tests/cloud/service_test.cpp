// The service without any transport: requests go straight to its handlers, password work
// runs on a runner the test controls, and time is a manual clock.
#include "cloud_service.h"
#include "cloud_test_support.h"
#include "sqlite_cloud_store.h"

#include "core/async/manual_clock.h"
#include "support/event_pump.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace halvoren::test {
namespace {

using cloud::ApiReply;
using cloud::ApiRequest;
using cloud::CloudConfig;
using cloud::CloudService;
using cloud::CloudStore;
using cloud::DeviceRecord;

// Password jobs run at once, or are held until the test lets them go.
class HeldJobs {
 public:
  // The returned function captures this object by pointer, so the HeldJobs must outlive whatever
  // service was given the runner.
  cloud::JobRunner runner() {
    return [this](std::function<void()> job) {
      if (_holding) {
        _held.push_back(std::move(job));
      } else {
        job();
      }
    };
  }
  void hold() { _holding = true; }
  // Runs the held jobs in the order they came. Holding is switched off and the list moved out
  // first, so a job that submits another runs it at once instead of growing the vector being
  // walked.
  void release() {
    _holding = false;
    std::vector<std::function<void()>> jobs = std::move(_held);
    // A moved-from vector is valid but its content is unspecified; clearing it makes sure no job
    // is left to run a second time.
    _held.clear();
    for (auto& job : jobs) job();
  }

 private:
  bool _holding = false;
  std::vector<std::function<void()>> _held;
};

// Every device insert is refused as a code collision until `collisions` runs out.
class CollidingCodes final : public CloudStore {
 public:
  // Takes ownership of the real store. Apart from device inserts, the calls go straight through to
  // it.
  CollidingCodes(std::unique_ptr<CloudStore> inner, int collisions)
      : _inner(std::move(inner)), _collisions(collisions) {}
  bool insertUser(const cloud::UserRecord& u) override { return _inner->insertUser(u); }
  std::optional<cloud::UserRecord> userByEmail(const QString& e) override { return _inner->userByEmail(e); }
  std::optional<cloud::UserRecord> userById(const QString& id) override { return _inner->userById(id); }
  bool setUserDisabled(const QString& e, bool d) override { return _inner->setUserDisabled(e, d); }
  void insertToken(const cloud::TokenRecord& t) override { _inner->insertToken(t); }
  std::optional<cloud::TokenRecord> tokenByDigest(const QString& d) override {
    return _inner->tokenByDigest(d);
  }
  void deleteToken(const QString& d) override { _inner->deleteToken(d); }
  void deleteExpiredTokens(qint64 now) override { _inner->deleteExpiredTokens(now); }
  // Returning false is how a store reports a code already in use. A refused insert never reaches
  // the inner store, so it leaves no row behind. With 3 collisions, the first three calls return
  // false and the fourth is passed on, which leaves draws at 4.
  bool insertDevice(const DeviceRecord& d) override {
    if (_collisions > 0) {
      --_collisions;
      ++draws;
      return false;
    }
    ++draws;
    return _inner->insertDevice(d);
  }
  std::optional<DeviceRecord> deviceById(const QString& id) override { return _inner->deviceById(id); }
  std::optional<DeviceRecord> deviceByCode(const QString& c) override { return _inner->deviceByCode(c); }
  QList<DeviceRecord> devicesOf(const QString& owner) override { return _inner->devicesOf(owner); }
  bool setDevicePasswordHash(const QString& id, const QString& h) override {
    return _inner->setDevicePasswordHash(id, h);
  }

  // Counts the insert calls, both the refused and the forwarded ones, so a test can bound how
  // often the service tried.
  int draws = 0;

 private:
  std::unique_ptr<CloudStore> _inner;
  int _collisions;
};

// Fixture that drives a CloudService by direct calls. A test calls makeService first, then sends
// requests with call, or with begin when the answer depends on a held job or on the clock being
// moved.
class ServiceWithoutTransport : public ::testing::Test {
 protected:
  // Has to run before any request, since service is null until then. The adjust callback sees the
  // config after the test defaults are set and before the store is opened, so it can override any
  // of them.
  void makeService(int maxHashJobs = CloudService::kMaxHashJobsInFlight, int codeCollisions = 0,
                   const std::function<void(CloudConfig&)>& adjust = {}) {
    ASSERT_TRUE(dir.isValid());
    CloudConfig config;
    config.dataDir = dir.path();
    // Small hashing costs keep the many password checks in these tests quick.
    config.hashOps = 1;
    config.hashMemKib = 8;
    if (adjust) adjust(config);
    auto store = std::make_unique<CollidingCodes>(CloudService::openSqlite(config), codeCollisions);
    // The raw pointer has to be taken here, because the next line moves the store into the service
    // and leaves the local pointer null.
    codes = store.get();
    service = std::make_unique<CloudService>(config, std::move(store), clock, jobs.runner(), maxHashJobs);
  }

  static ApiRequest request(const char* method, const char* path, const QJsonObject& body,
                            const QString& token = {}, const QString& address = "192.0.2.7") {
    ApiRequest r;
    r.method = QString::fromLatin1(method);
    r.path = QString::fromLatin1(path);
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (!token.isEmpty()) r.authorization = "Bearer " + token.toUtf8();
    r.address = address;
    return r;
  }

  // Starts a call; the slot fills in when the service answers.
  std::shared_ptr<std::optional<ApiReply>> begin(const ApiRequest& r) {
    // The slot is shared with the callback, so an answer that arrives after the caller has let go
    // of it still has somewhere to be written.
    auto slot = std::make_shared<std::optional<ApiReply>>();
    service->handle(r, [slot](const ApiReply& reply) { *slot = reply; });
    return slot;
  }

  // Waits for the answer by pumping events and does not move the manual clock. If none comes, the
  // check fails and a reply with status 0 is returned, so callers never read an empty slot.
  ApiReply call(const ApiRequest& r) {
    auto slot = begin(r);
    EXPECT_TRUE(pumpUntil([&] { return slot->has_value(); }));
    return slot->value_or(ApiReply{0, {}});
  }

  // The password is always "right-pass", which the login tests rely on later. Returns the token of
  // the new sign-in.
  QString registerUser(const QString& email) {
    const ApiReply r =
        call(request("POST", "/api/v1/auth/register", {{"email", email}, {"password", "right-pass"}}));
    EXPECT_EQ(r.status, 200) << QJsonDocument(r.body).toJson().constData();
    return r.body.value("token").toString();
  }

  QTemporaryDir dir;
  ManualClock clock;
  HeldJobs jobs;
  // Borrowed from the service, which owns the store; valid only while that service lives.
  CollidingCodes* codes = nullptr;
  // Declared last so that it is destroyed first, while the clock, the job runner and the data
  // directory it uses still exist.
  std::unique_ptr<CloudService> service;
};

TEST_F(ServiceWithoutTransport, ShedRequestsAreNotChargedToAnyLimit) {
  // With room for a single password job, one held job is enough to make the service busy. The
  // registrations below still work because nothing is held yet.
  makeService(1);
  const QString owner = registerUser("owner@example.test");
  const QString viewer = registerUser("viewer@example.test");
  const ApiReply created =
      call(request("POST", "/api/v1/devices", {{"name", "pc"}, {"password", "devpass"}}, owner));
  ASSERT_EQ(created.status, 200);
  const QString deviceId = created.body.value("device").toObject().value("id").toString();

  // One password check holds the only worker place.
  jobs.hold();
  // The address has no account, yet its login still takes a password job: the reply stays open
  // while jobs are held. It uses begin, since call would wait for an answer that cannot come
  // before release.
  auto blocker =
      begin(request("POST", "/api/v1/auth/login", {{"email", "nobody@example.test"}, {"password", "x"}}));
  ASSERT_FALSE(blocker->has_value());

  struct Shed {
    const char* name;
    ApiRequest request;
  };
  // One request for each route here that needs password work. The login and the session use wrong
  // passwords on purpose: if they were checked or charged, they would count against the owner's
  // account and the device tested at the end.
  const std::vector<Shed> shed = {
      {"register",
       request("POST", "/api/v1/auth/register", {{"email", "new@example.test"}, {"password", "pw1234"}})},
      {"login",
       request("POST", "/api/v1/auth/login", {{"email", "owner@example.test"}, {"password", "wrong"}})},
      {"create device", request("POST", "/api/v1/devices", {{"name", "b"}, {"password", "p"}}, owner)},
      {"reset device password",
       request("POST", QStringLiteral("/api/v1/devices/%1/password").arg(deviceId).toLatin1().constData(),
               {{"password", "other"}}, owner)},
      {"start session",
       request("POST", "/api/v1/sessions", {{"deviceId", deviceId}, {"password", "wrong"}}, viewer)},
  };
  // More shed tries than any limit allows free attempts: had they been charged, the right
  // passwords below would be locked out.
  for (int round = 0; round < 25; ++round) {
    // Using call is fine while jobs are held, because a shed request is answered without waiting
    // for a job. The rounds make 25 times 5, or 125, refused requests.
    for (const Shed& s : shed) {
      const ApiReply r = call(s.request);
      EXPECT_EQ(r.status, 503) << s.name;
      EXPECT_EQ(r.body.value("error").toString(), "server_busy") << s.name;
    }
  }

  // Runs the blocker's job, so its login gets a real verdict and its worker place is given back.
  jobs.release();
  ASSERT_TRUE(pumpUntil([&] { return blocker->has_value(); }));
  EXPECT_EQ((*blocker)->body.value("error").toString(), "invalid_credentials");
  EXPECT_EQ(service->hashJobsInFlight(), 0);
  // The right password is accepted although 25 wrong ones were sent for the same account from the
  // same address.
  EXPECT_EQ(call(request("POST", "/api/v1/auth/login",
                         {{"email", "owner@example.test"}, {"password", "right-pass"}}))
                .status,
            200);
  // The device password still works, so nothing locked it (the agent is simply not online).
  EXPECT_EQ(
      call(request("POST", "/api/v1/sessions", {{"deviceId", deviceId}, {"password", "devpass"}}, viewer))
          .body.value("error")
          .toString(),
      "agent_offline");
}

// One row of the table: how many inserts are refused before one may pass, and the status and error
// the caller should then see.
struct CodeDrawCase {
  const char* name;
  int collisions;
  int status;
  const char* error;  // "" for success
};

class DeviceCodeDraws : public ServiceWithoutTransport, public ::testing::WithParamInterface<CodeDrawCase> {};

TEST_P(DeviceCodeDraws, CollisionsAreRetriedThenReported) {
  makeService(CloudService::kMaxHashJobsInFlight, GetParam().collisions);
  const QString owner = registerUser("codes@example.test");
  const ApiReply r =
      call(request("POST", "/api/v1/devices", {{"name", "pc"}, {"password", "devpass"}}, owner));
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.body.value("error").toString(), QString::fromLatin1(GetParam().error));
  const QJsonArray listed =
      call(request("GET", "/api/v1/devices", {}, owner)).body.value("devices").toArray();
  // A creation that ran out of codes must leave no device behind in the owner's list.
  EXPECT_EQ(listed.size(), GetParam().status == 200 ? 1 : 0);
  // Draws stop at the first free code, and never go on for ever.
  EXPECT_LE(codes->draws, 16);
}

// Three collisions are fewer than the allowed draws, so the fourth insert succeeds. A thousand is
// far beyond the 16 draws the test permits, so there the service has to give up. The case name
// becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Codes, DeviceCodeDraws,
                         ::testing::Values(CodeDrawCase{"FewCollisions", 3, 200, ""},
                                           CodeDrawCase{"EveryCodeTaken", 1000, 503,
                                                        "device_code_exhausted"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What everyone's failures on one device or account together cost the next caller: a delay
// that doubles from a quarter second up to three, never a refusal. The per-caller limits are
// lifted here so that one caller can stand for many.
TEST_F(ServiceWithoutTransport, FailuresFromEveryoneOnlySlowTheAnswersDown) {
  // Each kind below makes 18 attempts, so limits of 1000 cannot be reached and only the shared
  // delay remains to be seen.
  makeService(CloudService::kMaxHashJobsInFlight, 0, [](CloudConfig& c) {
    c.devicePasswordAttemptsPerCaller = c.devicePasswordAttemptsPerAddress = 1000;
    c.loginAttemptsPerCaller = c.loginAttemptsPerAddress = 1000;
  });
  const QString owner = registerUser("slow-owner@example.test");
  const QString stranger = registerUser("slow-stranger@example.test");
  const ApiReply created =
      call(request("POST", "/api/v1/devices", {{"name", "pc"}, {"password", "devpass"}}, owner));
  ASSERT_EQ(created.status, 200);
  const QString deviceId = created.body.value("device").toObject().value("id").toString();

  // The flag passed to attempt picks the right password and also another address, so the last
  // caller shares nothing with the failing one but the target. For the device, "agent_offline"
  // means the password was accepted, as no agent is connected; a successful login has no error at
  // all.
  struct Kind {
    const char* name;
    std::function<ApiRequest(bool right)> attempt;
    const char* wrongError;
    const char* rightError;
  } kinds[] = {
      {"device password",
       [&](bool right) {
         return request("POST", "/api/v1/sessions",
                        {{"deviceId", deviceId}, {"password", right ? "devpass" : "x"}},
                        right ? owner : stranger, right ? "198.51.100.1" : "203.0.113.5");
       },
       "bad_device_password", "agent_offline"},
      {"login",
       [&](bool right) {
         return request("POST", "/api/v1/auth/login",
                        {{"email", "slow-owner@example.test"}, {"password", right ? "right-pass" : "x"}}, {},
                        right ? "198.51.100.1" : "203.0.113.5");
       },
       "invalid_credentials", ""},
  };
  // Ten free failures, then the delay of each further attempt; the last one is the owner's.
  const std::vector<qint64> delays = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 250, 500, 1000, 2000, 3000, 3000, 3000};
  for (const Kind& k : kinds) {
    for (size_t i = 0; i < delays.size(); ++i) {
      // Index 16 of the 17 entries is the owner's. It still waits the full 3000 ms despite the
      // right password and a fresh address, because the delay belongs to the account or device and
      // not to the caller.
      const bool owners = i + 1 == delays.size();
      // The answer may be waiting on the manual clock, so the call is only started here and the
      // clock is moved below.
      auto answer = begin(k.attempt(owners));
      if (delays[i] > 0) {
        // Checks the delay to the millisecond: for 250 the clock moves 249, where no answer may
        // exist yet, then 1 more. Entries of 0 skip this, since they would move the clock by -1.
        clock.advance(Ms(delays[i] - 1));
        EXPECT_FALSE(answer->has_value()) << k.name << " attempt " << i << " answered early";
        clock.advance(Ms(1));
      }
      ASSERT_TRUE(pumpUntil([&] { return answer->has_value(); })) << k.name << " attempt " << i;
      EXPECT_EQ((*answer)->body.value("error").toString(),
                QLatin1String(owners ? k.rightError : k.wrongError))
          << k.name << " attempt " << i;
    }
    // The owner's success starts the count again.
    auto next = begin(k.attempt(false));
    // The clock is not moved here, so an answer arriving at all shows that the delay went back to
    // zero.
    ASSERT_TRUE(pumpUntil([&] { return next->has_value(); })) << k.name;
    EXPECT_EQ((*next)->body.value("error").toString(), QLatin1String(k.wrongError)) << k.name;
  }
}

TEST_F(ServiceWithoutTransport, RegistrationsAreLimitedPerAddressAndIpv6Prefix) {
  makeService(CloudService::kMaxHashJobsInFlight, 0, [](CloudConfig& c) { c.registrationsPerAddress = 3; });
  // The rows run in order on one service and one clock, so each depends on those before it;
  // advanceMs is added just before the row's request. The first three addresses share the prefix
  // 2001:db8:9:9, while 9:a is another /64 with its own allowance. After the refusal, 999 ms is
  // still too early and 1000 ms admits one more.
  struct Attempt {
    qint64 advanceMs;
    const char* address;
    int status;
  } attempts[] = {
      {0, "2001:db8:9:9::1", 200},
      {0, "2001:db8:9:9:ffff::2", 200},
      {0, "2001:db8:9:9::1", 200},
      // The same /64 has had its three.
      {0, "2001:db8:9:9::3", 429},
      {0, "2001:db8:9:a::1", 200},
      {0, "192.0.2.50", 200},
      {999, "2001:db8:9:9::1", 429},
      {1, "2001:db8:9:9::1", 200},
  };
  int n = 0;
  for (const Attempt& a : attempts) {
    clock.advance(Ms(a.advanceMs));
    // Every attempt registers a new email, so a refusal can only come from the limit and not from
    // a duplicate account.
    const ApiReply r =
        call(request("POST", "/api/v1/auth/register",
                     {{"email", QStringLiteral("reg%1@example.test").arg(n)}, {"password", "right-pass"}}, {},
                     QString::fromLatin1(a.address)));
    EXPECT_EQ(r.status, a.status) << "attempt " << n << " from " << a.address;
    if (a.status == 429) {
      EXPECT_EQ(r.body.value("error").toString(), "rate_limited");
    }
    ++n;
  }
}

}  // namespace
}  // namespace halvoren::test
