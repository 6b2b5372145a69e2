// An office behind one address: many session starts at once with the right passwords are
// not refused for the attempts still in flight; the same number of failures locks the
// address all the same.
#include "backing_services.h"
#include "cloud_test_support.h"
#include "support/event_pump.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// Sends every start at once, each on a connection of its own, and returns the error codes.
QStringList startAllAtOnce(const QString& base, const QString& token, const std::vector<TestDevice>& devices,
                           bool rightPassword) {
  std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
  std::vector<QNetworkReply*> replies;
  for (const TestDevice& d : devices) {
    managers.push_back(std::make_unique<QNetworkAccessManager>());
    QNetworkRequest request(QUrl(base + "/api/v1/sessions"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    const QJsonObject body{{"deviceCode", d.code}, {"password", rightPassword ? d.password : "wrong-guess"}};
    replies.push_back(managers.back()->post(request, QJsonDocument(body).toJson()));
  }
  pumpUntil(
      [&] { return std::all_of(replies.begin(), replies.end(), [](auto* r) { return r->isFinished(); }); });
  QStringList errors;
  for (QNetworkReply* r : replies) {
    errors << QJsonDocument::fromJson(r->readAll()).object().value("error").toString();
    r->deleteLater();
  }
  return errors;
}

TEST(NatLockout, StartsInFlightCountAgainstTheAddressOnlyWhenTheyFail) {
  ScaleBackends& b = scaleBackends();
  ASSERT_TRUE(b.up);
  QTemporaryDir dir;
  // The real password cost, so that the checks are still running when the last start comes.
  CloudServiceProcess node(dir.path(), {"--database", b.postgres.url(), "--redis", b.redis.url(),
                                        "--hash-ops", "2", "--hash-mem-kib", "19456"});
  ASSERT_TRUE(node.start()) << node.output().toStdString();
  ApiClient api(node.baseUrl());
  const TestAccount owner = registerAccount(api, "office-host");
  const TestAccount viewer = registerAccount(api, "office-viewer");
  // Twice the address's twenty free attempts.
  std::vector<TestDevice> devices;
  for (int i = 0; i < 40; ++i) devices.push_back(createDevice(api, owner, "office-pass"));

  // Accepted passwords; no agent is online, which is the answer a right password gets.
  for (const QString& error : startAllAtOnce(node.baseUrl(), viewer.token, devices, true)) {
    EXPECT_EQ(error, "agent_offline");
  }
  // Failures count, in flight or not: the address is locked afterwards.
  const QStringList failed = startAllAtOnce(node.baseUrl(), viewer.token, devices, false);
  EXPECT_GE(failed.count("bad_device_password"), 20);
  EXPECT_EQ(api.post("/api/v1/sessions", {{"deviceCode", devices[0].code}, {"password", "office-pass"}},
                     viewer.token)
                .error(),
            "device_password_locked");
}

}  // namespace
}  // namespace halvoren::test
