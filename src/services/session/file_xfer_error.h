#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <stdexcept>

namespace halvoren {

// The error a cancelled send ends with.
class FileXferCancelled : public std::runtime_error {
 public:
  FileXferCancelled() : std::runtime_error("file_cancelled") {}
};

// An error raised by the transfer engine itself: its message is the bare failure code.
class FileXferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace file_xfer {

inline const QString kType = QStringLiteral("type");
inline const QString kId = QStringLiteral("id");
inline const QString kError = QStringLiteral("error");
inline const QString kIndex = QStringLiteral("index");
// In "file_chunk_ack", beside "index": the chunks this receiver takes in flight. A sender that
// does not know the field keeps its base window.
inline const QString kWindow = QStringLiteral("window");

inline const QString kTooManyFiles = QStringLiteral("too_many_files");
inline const QString kInsufficientSpace = QStringLiteral("insufficient_space");
inline const QString kFilesNotAllowed = QStringLiteral("files_not_allowed");

// Refusals a retry would only meet again: the sender stops at the first.
inline bool isFinalRefusal(const QString& code) {
  return code == kTooManyFiles || code == kInsufficientSpace || code == kFilesNotAllowed;
}

// A whole number from a peer's message, written as a number or as a string.
inline std::optional<qint64> intField(const QJsonObject& message, const QString& key) {
  const QJsonValue v = message.value(key);
  if (v.isDouble()) {
    // A number a peer can write but no 64-bit index or size can hold (1e300, say) is no value
    // at all; converting it would be undefined.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    const double d = v.toDouble();
    if (!(d >= -limit && d < limit)) return std::nullopt;
    return qint64(d);
  }
  if (v.isString()) {
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

}  // namespace file_xfer

}  // namespace halvoren
