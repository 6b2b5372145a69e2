// The cloud's REST intake in-process: any method, path, credentials and body, answered
// exactly once with a status in range.
#include "cloud_rig.h"
#include "fuzz_app.h"

#include <QJsonDocument>

#include <fuzzer/FuzzedDataProvider.h>

HALVOREN_FUZZ_APP()

namespace halvoren::fuzz {
namespace {

struct IntakeRig {
  IntakeRig() { signIn(); }
  // A fresh account with a device; again after the fuzzer signed the last one out.
  void signIn() {
    std::tie(token, userId) = cloud.account(QStringLiteral("fuzz-owner-%1@example.com").arg(accounts++));
    deviceId = cloud.device(token);
  }
  CloudRig cloud;
  int accounts = 0;
  QString token;
  QString userId;
  QString deviceId;
};

IntakeRig* rig = nullptr;

}  // namespace
}  // namespace halvoren::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvoren;
  using fuzz::rig;
  if (!rig) rig = new fuzz::IntakeRig;
  FuzzedDataProvider in(data, size);
  const char* const methods[] = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};
  const QString paths[] = {QStringLiteral("/api/v1/auth/register"),
                           QStringLiteral("/api/v1/auth/login"),
                           QStringLiteral("/api/v1/auth/me"),
                           QStringLiteral("/api/v1/auth/logout"),
                           QStringLiteral("/api/v1/devices"),
                           QStringLiteral("/api/v1/devices/%1/password").arg(rig->deviceId),
                           QStringLiteral("/api/v1/sessions"),
                           QStringLiteral("/api/v1/sessions/x/end"),
                           QStringLiteral("/api/v1/runtime"),
                           QStringLiteral("/api/v1/site/app/update"),
                           QStringLiteral("/healthz"),
                           QStringLiteral("/ws")};
  cloud::ApiRequest request;
  request.method = QString::fromLatin1(methods[in.ConsumeIntegralInRange<size_t>(0, std::size(methods) - 1)]);
  request.path = in.ConsumeIntegralInRange(0, 7) == 0
                     ? QString::fromStdString(in.ConsumeRandomLengthString(128))
                     : paths[in.ConsumeIntegralInRange<size_t>(0, std::size(paths) - 1)];
  request.query = QUrlQuery(QString::fromStdString(in.ConsumeRandomLengthString(64)));
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      request.authorization = "Bearer " + rig->token.toUtf8();
      break;
    case 1:
      request.authorization = QByteArray::fromStdString(in.ConsumeRandomLengthString(96));
      break;
    default:
      break;
  }
  request.address = QStringLiteral("10.0.0.%1").arg(in.ConsumeIntegralInRange(1, 4));
  request.body = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());
  const cloud::ApiReply reply = rig->cloud.call(request);
  // A refusal always says why.
  if (reply.status >= 400 && reply.body.value(QStringLiteral("error")).toString().isEmpty()) std::abort();
  rig->cloud.clock.advance(Ms(1000));
  // A sign-out of the rig's own account would leave the rest of the run unauthenticated.
  if (request.path.endsWith(QStringLiteral("/logout")) && reply.status == 200) rig->signIn();
  return 0;
}
