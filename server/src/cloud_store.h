#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace halvoren::cloud {

struct UserRecord {
  QString id;
  QString email;  // normalised: trimmed, lower case
  QString name;
  QString passwordHash;  // argon2id string
  bool disabled = false;
  qint64 createdAtMs = 0;
};

struct TokenRecord {
  QString digest;  // hash of the bearer token; the token itself is never stored
  QString userId;
  qint64 expiresAtMs = 0;
};

struct DeviceRecord {
  QString id;
  QString code;  // nine digits
  QString ownerId;
  QString name;
  QString platform;
  QString passwordHash;  // argon2id string
  qint64 createdAtMs = 0;
};

// Everything the service keeps across restarts. One implementation per database; the
// service only ever talks to this interface.
class CloudStore {
 public:
  virtual ~CloudStore() = default;

  // False when the e-mail is already taken.
  virtual bool insertUser(const UserRecord& user) = 0;
  virtual std::optional<UserRecord> userByEmail(const QString& email) = 0;
  virtual std::optional<UserRecord> userById(const QString& id) = 0;
  // False when no such account exists.
  virtual bool setUserDisabled(const QString& email, bool disabled) = 0;

  virtual void insertToken(const TokenRecord& token) = 0;
  virtual std::optional<TokenRecord> tokenByDigest(const QString& digest) = 0;
  virtual void deleteToken(const QString& digest) = 0;
  virtual void deleteExpiredTokens(qint64 nowMs) = 0;

  // False when the id or the code is already taken.
  virtual bool insertDevice(const DeviceRecord& device) = 0;
  virtual std::optional<DeviceRecord> deviceById(const QString& id) = 0;
  virtual std::optional<DeviceRecord> deviceByCode(const QString& code) = 0;
  virtual QList<DeviceRecord> devicesOf(const QString& ownerId) = 0;
  virtual bool setDevicePasswordHash(const QString& deviceId, const QString& hash) = 0;
};

// Thrown when the database itself fails (disk full, corrupt file): the request then fails
// with a 500 instead of pretending success.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The database or Redis cannot be reached right now (down, restarting, refused). Requests
// that need it are answered 503 "service_unavailable" at once, so clients retry later
// instead of reading it as a fault of theirs or of the service.
struct StoreUnavailable : StoreError {
  using StoreError::StoreError;
};

// Too many requests already wait for the database or Redis: answered 503 "server_busy" at
// once, so a slow backing service sheds load instead of queueing without end.
struct BackingBusy : StoreError {
  using StoreError::StoreError;
};

}  // namespace halvoren::cloud
