#pragma once

#include "core/async/task.h"
#include "core/halvoren_client.h"
#include "models/device.h"
#include "services/cloud/cloud_prefs.h"

#include <QList>
#include <QString>

namespace halvoren {

// This machine's place in the cloud device registry: creates the identity when needed, keeps
// it in the stored values across restarts, lists the account's devices and changes the
// device password.
class DeviceService {
 public:
  // `platform` is what registration reports; the default is the platform this build runs on.
  DeviceService(HalvorenClient& client, CloudPrefs& prefs, QString platform = QString());

  Task<Device> create(QString name, QString password);
  Task<QList<Device>> list();
  Task<> resetPassword(QString deviceId, QString password);
  // The identity the agent host goes online with; creates one when the stored one is missing,
  // belongs to another account or is gone from the registry.
  Task<LocalDeviceIdentity> ensureLocalDevice();

  // 8 characters from "abcdefghijkmnpqrstuvwxyz23456789", drawn by the system's secure generator.
  static QString randomPassword();
  // The host name, trimmed; the this-computer wording when there is none.
  static QString defaultMachineName();

  const QString& platform() const { return _platform; }

 private:
  HalvorenClient& _client;
  CloudPrefs& _prefs;
  QString _platform;
};

}  // namespace halvoren
