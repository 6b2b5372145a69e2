#pragma once

#include "backing_services.h"
#include "cloud_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace halvoren::test {

QJsonObject sessionMessage(const char* type, const QString& sessionId);

// Rings the device from `api`'s node, accepts it on `agent` and binds `viewer` to it.
QString connectSession(ApiClient& api, const TestAccount& viewerAccount, const TestDevice& device,
                       WsPeer& agent, WsPeer& viewer);

// Sends ICE candidates from one side until the other side receives one: true once it did.
// For the moments after an outage, when the bus links come back on their own time.
bool relaysAgain(WsPeer& from, WsPeer& to, const QString& sessionId);

// Two nodes on a PostgreSQL and a Redis of this test's own, which it may stop, restart or
// empty, and a session across them: its agent on node 0, its viewer and REST on node 1.
class CrossNodeSession : public ::testing::Test {
 protected:
  void SetUp() override;
  // The nodes' logs go with a failure.
  void TearDown() override;
  CloudServiceProcess& node(int i) { return *nodes[i]; }
  ApiClient& rest(int i) { return *apis[i]; }
  ApiReply startAgain(int restNode);

  PostgresLocal postgres;
  RedisLocal redis;
  QTemporaryDir dir;
  std::unique_ptr<CloudServiceProcess> nodes[2];
  std::unique_ptr<ApiClient> apis[2];
  TestAccount owner;
  TestAccount viewerAccount;
  TestDevice device;
  WsPeer agent;
  WsPeer viewer;
  QString sid;
};

}  // namespace halvoren::test
