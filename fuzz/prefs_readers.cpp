// The stored preferences read back after something else wrote them: a damaged or hostile
// preferences file and credentials file, read through every getter, then written over; and the
// gamma ramps the privacy black-out keeps in the profile while dark.
#include "fuzz_app.h"

#include "core/async/manual_clock.h"
#include "core/local_prefs.h"
#include "core/secret_store.h"
#include "models/app_update_info.h"
#include "models/cloud_user.h"
#include "models/device.h"
#include "models/recent_remote.h"
#include "platform/linux/file_secret_store.h"
#include "platform/linux/saved_gamma.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fuzzer/FuzzedDataProvider.h>

HALVOREN_FUZZ_APP()

namespace {

void writeFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  file.write(bytes.data(), qint64(bytes.size()));
}

// Reading a damaged store may be refused with the errors the readers document; any other
// outcome (a crash, another exception) is a fault.
template <class F>
void documented(F&& read) {
  try {
    read();
  } catch (const halvoren::ScreenshotFormatError&) {
  } catch (const halvoren::RecordFormatError&) {
  } catch (const halvoren::SecretStoreUnavailable&) {
  } catch (const halvoren::PreferencesStoreError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvoren;
  FuzzedDataProvider in(data, size);
  const std::string ini = in.ConsumeRandomLengthString(4096);
  const std::string secrets = in.ConsumeRandomLengthString(2048);
  const QString code = QString::fromStdString(in.ConsumeRandomLengthString(16));
  const std::string gamma = in.ConsumeRandomLengthString(2048);
  // What is read back must write out as itself.
  if (const auto saved = SavedGamma::fromJson(QByteArray::fromStdString(gamma))) {
    if (SavedGamma::fromJson(saved->toJson()) != saved) std::abort();
  }
  const QString iniPath = fuzzApp().home.filePath(QStringLiteral("prefs.ini"));
  const QString secretsPath = fuzzApp().home.filePath(QStringLiteral("secrets.json"));
  writeFile(iniPath, ini);
  writeFile(secretsPath, secrets);

  ManualClock clock;
  FileSecretStore store(secretsPath);
  {
    LocalPrefs prefs(iniPath, store, clock);
    documented([&] { (void)prefs.getToken(); });
    (void)prefs.tokenForRequest();
    documented([&] { (void)prefs.getEmail(); });
    documented([&] { (void)prefs.getDeviceId(); });
    documented([&] { (void)prefs.getDeviceCode(); });
    documented([&] { (void)prefs.getDevicePassword(); });
    documented([&] { (void)prefs.getDeviceName(); });
    documented([&] { (void)prefs.getDeviceOwnerEmail(); });
    documented([&] { (void)prefs.getShareQuality(); });
    documented([&] { (void)prefs.getPreferredSourceId(); });
    documented([&] { (void)prefs.getLaunchAtStartup(); });
    documented([&] { (void)prefs.getConnectionHistory(); });
    documented([&] { (void)prefs.getRecentRemotes(); });
    documented([&] { (void)prefs.getScreenshots(code); });
    documented([&] { (void)prefs.rememberRemote(code, QStringLiteral("pw")); });
    documented([&] { (void)prefs.updateRemoteRemark(code, QStringLiteral("r")); });
    documented([&] { (void)prefs.addScreenshot(code, QStringLiteral("/tmp/s.png")); });
    documented([&] { (void)store.records(); });
  }

  // The same bytes as the texts the readers decode on their own.
  const QString text = QString::fromUtf8(QByteArray::fromStdString(ini));
  (void)LocalPrefs::parseRemoteList(text);
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(ini)).object();
  documented([&] { (void)RecentRemote::fromJson(object).title(); });
  (void)Device::fromJson(object);
  (void)CloudUser::fromJson(object);
  (void)AppUpdateInfo::fromJson(object);
  return 0;
}
