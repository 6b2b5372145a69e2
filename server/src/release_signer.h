#pragma once

#include <QString>
#include <QStringList>

namespace halvoren::cloud {

// `halvoren-cloud sign-release`: signs a releases file offline, on a machine that holds the
// release key, so that the application can tell the releases its makers published from
// anything the cloud or the path to it might serve. The key file holds the 64-byte Ed25519
// secret key in base64, readable by its owner only.
class ReleaseSigner {
 public:
  // Writes a fresh key to `keyFile` (which must not exist yet); returns the public key in
  // base64, the value for HALVOREN_UPDATE_KEYS. Throws std::runtime_error.
  static QString generateKey(const QString& keyFile);
  // Adds (or replaces) "signature" in every release entry of `releasesFile`, in place.
  // Returns the platforms signed. Throws std::runtime_error, leaving the file as it was.
  static QStringList signReleases(const QString& releasesFile, const QString& keyFile);

  // The subcommand: arguments after "sign-release". Returns the exit code.
  static int run(const QStringList& arguments);
};

}  // namespace halvoren::cloud
