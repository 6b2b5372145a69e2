#pragma once

#include "core/app_config.h"
#include "core/async/clock.h"
#include "core/halvoren_client.h"
#include "core/http_failure.h"
#include "memory_cloud_prefs.h"
#include "support/event_pump.h"
#include "core/async/run_sync.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>

namespace halvoren::test {

inline constexpr Ms kWatchdog{10000};

// Runs a task that must fail and returns its failure.
template <class T>
std::exception_ptr failureOf(Task<T> task) {
  try {
    runSync(std::move(task), kWatchdog);
  } catch (...) {
    return std::current_exception();
  }
  ADD_FAILURE() << "the task completed but was expected to fail";
  return nullptr;
}

// Awaits a task and records how it ended: "ok", or the text of its failure.
template <class T>
Task<> recordOutcome(Task<T> task, std::optional<QString>* out) {
  try {
    (void)co_await std::move(task);
    *out = QStringLiteral("ok");
  } catch (const std::exception& e) {
    *out = QString::fromUtf8(e.what());
  }
}

inline QString messageOf(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromStdString(ex.what());
  }
  return QString();
}

// The status of an HttpFailure's response; -1 for any other failure, 0 without a response.
inline int statusOf(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const HttpFailure& f) {
    return f.response ? f.response->status : 0;
  } catch (...) {
  }
  return -1;
}

// A scripted server, stored values in memory and the shared client pointed at the server.
class ScriptedCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listen());
    config.apiBase = server.baseUrl();
    config.webBase = server.baseUrl();
    config.appVersion = QStringLiteral("1.2.3");
    makeClient();
  }
  void makeClient() {
    client = createHalvorenClient(config, [this] { return prefs.tokenNow(); });
  }

  ScriptedHttpServer server;
  MemoryCloudPrefs prefs;
  AppConfig config;
  std::unique_ptr<HalvorenClient> client;
};

}  // namespace halvoren::test
