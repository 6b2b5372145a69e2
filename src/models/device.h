#pragma once

#include <QJsonObject>
#include <QString>

namespace halvoren {

// One entry of the cloud device registry.
struct Device {
  QString id;
  QString deviceCode;
  QString name;

  static Device fromJson(const QJsonObject& device);
  bool operator==(const Device&) const = default;
};

// This machine's registry identity as the agent host uses it.
struct LocalDeviceIdentity {
  QString code;
  QString id;
  QString name;
  QString password;

  bool operator==(const LocalDeviceIdentity&) const = default;
};

}  // namespace halvoren
