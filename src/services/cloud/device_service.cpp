#include "services/cloud/device_service.h"

#include "services/cloud/cloud_reply.h"
#include "services/cloud/platform_name.h"

#include <QDebug>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>

#include <exception>

namespace halvoren {

namespace {

QString normalizedEmail(const std::optional<QString>& email) {
  return email.value_or(QString()).trimmed().toLower();
}

// A path segment built from a value the service handed us; encoded so it cannot change the path.
QString pathSegment(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

DeviceService::DeviceService(HalvorenClient& client, CloudPrefs& prefs, QString platform)
    : _client(client),
      _prefs(prefs),
      _platform(platform.isEmpty() ? runningPlatformName() : std::move(platform)) {}

QString DeviceService::randomPassword() {
  static const QString alphabet = QStringLiteral("abcdefghijkmnpqrstuvwxyz23456789");
  QString out;
  out.reserve(8);
  // 32 divides 2^32, so bounded() draws each letter uniformly.
  for (int i = 0; i < 8; ++i) out.append(alphabet.at(QRandomGenerator::system()->bounded(alphabet.size())));
  return out;
}

QString DeviceService::defaultMachineName() {
  const QString host = QSysInfo::machineHostName().trimmed();
  // The registry's name for a machine whose host name cannot be read: data the account shows, not
  // a status of this program.
  return host.isEmpty() ? QStringLiteral("这台电脑") : host;
}

Task<Device> DeviceService::create(QString name, QString password) {
  QJsonObject body;
  body.insert(QStringLiteral("name"), name);
  body.insert(QStringLiteral("password"), password);
  body.insert(QStringLiteral("platform"), _platform);
  const QJsonValue reply = co_await _client.post(QStringLiteral("/api/v1/devices"), body);
  const QJsonObject obj = cloud_reply::requireObject(reply);
  cloud_reply::requireOk(obj, QStringLiteral("create_failed"));
  const Device device =
      Device::fromJson(cloud_reply::requireObject(obj.value(QStringLiteral("device")), "device"));
  _prefs.setDeviceId(device.id);
  _prefs.setDeviceCode(device.deviceCode);
  _prefs.setDevicePassword(password);
  _prefs.setDeviceName(device.name);
  const std::optional<QString> email = _prefs.getEmail();
  if (email && !email->isEmpty()) _prefs.setDeviceOwnerEmail(*email);
  co_return device;
}

Task<QList<Device>> DeviceService::list() {
  const QJsonValue reply = co_await _client.get(QStringLiteral("/api/v1/devices"));
  const QJsonObject obj = cloud_reply::requireObject(reply);
  cloud_reply::requireOk(obj, QStringLiteral("list_failed"));
  QList<Device> devices;
  for (const QJsonObject& entry : cloud_reply::objectList(obj, QStringLiteral("devices")))
    devices.append(Device::fromJson(entry));
  co_return devices;
}

Task<> DeviceService::resetPassword(QString deviceId, QString password) {
  QJsonObject body;
  body.insert(QStringLiteral("password"), password);
  const QString path = QStringLiteral("/api/v1/devices/%1/password").arg(pathSegment(deviceId));
  const QJsonValue reply = co_await _client.post(path, body);
  const QJsonObject obj = cloud_reply::requireObject(reply);
  cloud_reply::requireOk(obj, QStringLiteral("reset_failed"));
  _prefs.setDevicePassword(password);
}

Task<LocalDeviceIdentity> DeviceService::ensureLocalDevice() {
  const QString account = normalizedEmail(_prefs.getEmail());
  const QString owner = normalizedEmail(_prefs.getDeviceOwnerEmail());

  QString id = _prefs.getDeviceId().value_or(QString());
  QString code = _prefs.getDeviceCode().value_or(QString());
  std::optional<QString> password = _prefs.getDevicePassword();
  QString name = _prefs.getDeviceName().value_or(defaultMachineName());

  bool clear = false;
  if (!account.isEmpty() && !owner.isEmpty() && account != owner) {
    qDebug() << "[device] stored identity belongs to another account; registering anew";
    clear = true;
  } else if (!account.isEmpty() && owner.isEmpty() && !id.isEmpty()) {
    qDebug() << "[device] stored identity was made while signed out; registering anew";
    clear = true;
  }
  if (clear) {
    _prefs.clearLocalDevice();
    id.clear();
    code.clear();
    password.reset();
    name = defaultMachineName();
  }

  if (!id.isEmpty() && !code.isEmpty()) {
    std::exception_ptr failure;
    QList<Device> devices;
    try {
      devices = co_await list();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      for (const Device& device : devices) {
        if (device.id != id) continue;
        if (!device.name.isEmpty()) name = device.name;
        if (!account.isEmpty()) _prefs.setDeviceOwnerEmail(account);
        _prefs.setDeviceCode(device.deviceCode);
        _prefs.setDeviceName(name);
        co_return LocalDeviceIdentity{device.deviceCode, id, name, password.value_or(QString())};
      }
      qDebug() << "[device] stored device is no longer registered; registering anew";
      _prefs.clearLocalDevice();
    } else {
      // Only a registry that answered with its list can say the device is gone. A busy,
      // rate-limited or failing registry, or an expired sign-in, must not cost this machine
      // the code that every saved entry elsewhere points at.
      if (password && !password->isEmpty()) {
        qDebug() << "[device] verifying the stored identity failed; going on with it";
        co_return LocalDeviceIdentity{code, id, name, *password};
      }
      qDebug() << "[device] verifying the stored identity failed; keeping it for the next try";
      std::rethrow_exception(failure);
    }
  }

  const QString fresh = randomPassword();
  const Device device = co_await create(defaultMachineName(), fresh);
  co_return LocalDeviceIdentity{device.deviceCode, device.id, device.name, fresh};
}

}  // namespace halvoren
