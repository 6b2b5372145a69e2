#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace halvoren {

// A stored record that cannot be turned into a value (for example a non-numeric time stamp).
struct RecordFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One remote machine this viewer has connected to. Immutable: edits go through copyWith.
class RecentRemote {
 public:
  RecentRemote() = default;
  RecentRemote(QString deviceCode, QString password, qint64 lastUsedAt, QString remark = {},
               QString note = {});

  const QString& deviceCode() const { return _deviceCode; }
  const QString& password() const { return _password; }
  qint64 lastUsedAt() const { return _lastUsedAt; }
  const QString& remark() const { return _remark; }
  const QString& note() const { return _note; }

  // The five fields as an object. QJsonObject orders its keys alphabetically; use toJsonText
  // where the stored key order matters.
  QJsonObject toJson() const;
  // Compact JSON text with the keys in their stored order: deviceCode, password, lastUsedAt,
  // remark, note.
  QByteArray toJsonText() const;
  // Text fields take the text form of whatever value is there ("" when missing or null);
  // lastUsedAt is truncated to an integer. Throws RecordFormatError when lastUsedAt is present
  // but not a number.
  static RecentRemote fromJson(const QJsonObject& json);

  // Nine characters are shown as three groups of three; anything else (a LAN address, say)
  // is shown without white space but otherwise unchanged.
  QString displayCode() const;
  // The trimmed remark, or the display code when the remark is blank.
  QString title() const;

  RecentRemote copyWith(std::optional<QString> remark = {}, std::optional<QString> note = {}) const;

  bool operator==(const RecentRemote&) const = default;

  // Every run of white space removed, then trimmed: the form in which codes are stored and compared.
  static QString normalizeCode(const QString& code);
  static QString displayCodeOf(const QString& code);

 private:
  QString _deviceCode;
  QString _password;
  qint64 _lastUsedAt = 0;
  QString _remark;
  QString _note;
};

}  // namespace halvoren
