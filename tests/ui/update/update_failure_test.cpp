#include "ui/features/update/update_failure.h"

#include "core/async/async_errors.h"
#include "core/http_failure.h"
#include "platform/system_opener.h"
#include "services/cloud/cloud_error.h"
#include "ui/features/update/update_wording.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

TEST(UpdateFailure, ThreeOutcomesAndTheHeldInstaller) {
  QTemporaryDir dir;
  const QString present = dir.filePath("2.0.0_halvoren.deb");
  QFile f(present);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("installer");
  f.close();
  const QString absent = dir.filePath("missing.deb");

  struct Case {
    const char* name;
    std::exception_ptr error;
    QString file;
    bool quiet;
    QString text;
    bool held;
  };
  const Case cases[] = {
      {"cancelled download",
       std::make_exception_ptr(HttpFailure(HttpFailureKind::Cancelled, std::nullopt, {})),
       absent,
       true,
       {},
       false},
      {"cancelled task", std::make_exception_ptr(CancelledError()), absent, true, {}, false},
      {"network",
       std::make_exception_ptr(HttpFailure(HttpFailureKind::ConnectionError, std::nullopt, "refused")),
       present, false, UpdateWording::downloadFailed(), false},
      {"digest", std::make_exception_ptr(CloudError("sha256_mismatch")), absent, false,
       UpdateWording::digestFailed(), false},
      {"unsigned release", std::make_exception_ptr(CloudError("sha256_unsigned")), absent, false,
       UpdateWording::digestFailed(), false},
      {"install failed", std::make_exception_ptr(OpenFailure("/usr/bin/xdg-open", {present}, "no handler")),
       present, false, UpdateWording::installFailed(), true},
      {"other", std::make_exception_ptr(std::runtime_error("disk full")), absent, false,
       UpdateWording::updateFailed("disk full"), false},
      // An opener that said nothing is worded here, not by the opener.
      {"silent opener", std::make_exception_ptr(OpenFailure("/usr/bin/xdg-open", {absent}, "")), absent,
       false, QStringLiteral("更新失败：无法打开安装包"), false},
  };
  for (const Case& c : cases) {
    const UpdateFailure got = UpdateFailure::classify(c.error, c.file);
    EXPECT_EQ(got.quiet, c.quiet) << c.name;
    EXPECT_EQ(got.errorText, c.text) << c.name;
    EXPECT_EQ(got.heldFile.has_value(), c.held) << c.name;
    if (c.held) {
      EXPECT_EQ(*got.heldFile, present) << c.name;
    }
  }
}

}  // namespace
}  // namespace halvoren::test
