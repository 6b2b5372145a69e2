#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace halvoren {

// The update descriptor the cloud returns for this platform and version.
struct AppUpdateInfo {
  bool updateAvailable = false;
  QString latest;
  std::optional<QString> current;
  QString url;
  QString notes;
  bool force = false;
  std::optional<QString> sha256;  // trimmed and lower-cased; none when blank
  std::optional<QString> minSupported;
  // The release entry's Ed25519 signature (base64); none when the cloud sent none.
  std::optional<QString> signature;

  static AppUpdateInfo fromJson(const QJsonObject& reply);

  // Forced when the descriptor says so, or when the running version (the descriptor's
  // `current`, else `appVersion`) is below `minSupported`.
  bool isForced(const QString& appVersion) const;
};

}  // namespace halvoren

namespace halvoren {

// Compares two version texts: one leading "v" dropped, split at ".", "+" and "-", each piece
// an integer (0 when it is not one), missing pieces 0. Returns -1, 0 or 1.
int compareSemver(const QString& a, const QString& b);

}  // namespace halvoren
