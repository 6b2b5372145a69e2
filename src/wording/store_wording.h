#pragma once

#include <QString>

namespace halvoren {

// What the user is told when values kept between runs cannot be read or written.
class StoreWording {
 public:
  // A screen's notice when the keyring holds the value but is locked.
  static QString keyringLocked() { return QStringLiteral("钥匙串已锁定，请先解锁钥匙串"); }
  // A screen's notice when the credential storage failed (not a locked keyring).
  static QString credentialsFailed() { return QStringLiteral("无法读写本机保存的凭据"); }
  // A screen's notice when the preferences file cannot be written.
  static QString preferencesFailed() { return QStringLiteral("无法写入设置文件"); }
  // In place of the recent connections while the keyring that holds them is locked.
  static QString recentsLocked() { return QStringLiteral("钥匙串已锁定：解锁后显示最近连接"); }
  // `halvoren --agent`'s reason before it exits.
  static QString agentKeyringLocked() {
    return QStringLiteral("钥匙串已锁定，读不到本机保存的凭据；请解锁钥匙串后重新运行");
  }
};

}  // namespace halvoren
