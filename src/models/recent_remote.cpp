/*
 * Holds one connection record and converts it to and from JSON. fromJson accepts loosely typed
 * text fields through textOf but insists on a numeric time stamp; toJsonText writes the members by
 * hand to fix their order, with jsonString escaping each text. The constructor keeps the code as
 * given, and displayCodeOf removes and regroups spacing only for display.
 */
#include "models/recent_remote.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QVariant>

#include <cmath>
#include <limits>

namespace halvoren {

namespace {

QString textOf(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return {};
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
      // Shortest round-trip form: 123456789 stays "123456789", 1.5 stays "1.5".
      return value.toVariant().toString();
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  }
  return {};
}

// The upper test uses >= because 2^63, the nearest double to the qint64 maximum, is itself one too
// large. Fractions go toward zero: 1.9 gives 1 and -1.9 gives -1.
qint64 truncateToInt64(double d) {
  const double t = std::trunc(d);
  // Out-of-range doubles would be undefined behaviour in the cast; clamp instead.
  if (t >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (t <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(t);
}

QByteArray jsonString(const QString& s) {
  // QJsonDocument does the escaping; strip the surrounding array brackets.
  const QByteArray wrapped = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
  // For a"b the array text is ["a\"b"]; dropping the first and last byte leaves a complete quoted
  // JSON string.
  return wrapped.mid(1, wrapped.size() - 2);
}

}  // namespace

RecentRemote::RecentRemote(QString deviceCode, QString password, qint64 lastUsedAt, QString remark,
                           QString note)
    : _deviceCode(std::move(deviceCode)),
      _password(std::move(password)),
      _lastUsedAt(lastUsedAt),
      _remark(std::move(remark)),
      _note(std::move(note)) {}

QJsonObject RecentRemote::toJson() const {
  return QJsonObject{{QStringLiteral("deviceCode"), _deviceCode},
                     {QStringLiteral("password"), _password},
                     {QStringLiteral("lastUsedAt"), _lastUsedAt},
                     {QStringLiteral("remark"), _remark},
                     {QStringLiteral("note"), _note}};
}

QByteArray RecentRemote::toJsonText() const {
  QByteArray out;
  out += "{\"deviceCode\":" + jsonString(_deviceCode);
  out += ",\"password\":" + jsonString(_password);
  // Written as an integer, so the full qint64 is spelled out without passing through a double.
  out += ",\"lastUsedAt\":" + QByteArray::number(_lastUsedAt);
  out += ",\"remark\":" + jsonString(_remark);
  out += ",\"note\":" + jsonString(_note);
  out += '}';
  return out;
}

RecentRemote RecentRemote::fromJson(const QJsonObject& json) {
  const QJsonValue last = json.value(QStringLiteral("lastUsedAt"));
  qint64 lastUsedAt = 0;
  // A missing or null time stamp leaves 0; a numeric string such as "5" throws.
  if (last.isDouble()) {
    lastUsedAt = truncateToInt64(last.toDouble());
  } else if (!last.isNull() && !last.isUndefined()) {
    throw RecordFormatError("lastUsedAt is not a number");
  }
  return RecentRemote(
      textOf(json.value(QStringLiteral("deviceCode"))), textOf(json.value(QStringLiteral("password"))),
      lastUsedAt, textOf(json.value(QStringLiteral("remark"))), textOf(json.value(QStringLiteral("note"))));
}

QString RecentRemote::normalizeCode(const QString& code) {
  QString out;
  out.reserve(code.size());
  for (QChar c : code)
    if (!c.isSpace()) out += c;
  return out;
}

QString RecentRemote::displayCodeOf(const QString& code) {
  const QString compact = normalizeCode(code);
  // Counted after white space is gone, so "123456 789" has nine characters and becomes "123 456
  // 789".
  if (compact.size() != 9) return compact;
  return compact.left(3) + QLatin1Char(' ') + compact.mid(3, 3) + QLatin1Char(' ') + compact.mid(6, 3);
}

QString RecentRemote::displayCode() const {
  return displayCodeOf(_deviceCode);
}

QString RecentRemote::title() const {
  // Only the returned title is trimmed; the stored remark keeps its spaces.
  const QString r = _remark.trimmed();
  return r.isEmpty() ? displayCode() : r;
}

RecentRemote RecentRemote::copyWith(std::optional<QString> remark, std::optional<QString> note) const {
  // An absent argument keeps the current text, while a present empty string clears it; code,
  // password and time stamp carry over.
  return RecentRemote(_deviceCode, _password, _lastUsedAt, remark ? std::move(*remark) : _remark,
                      note ? std::move(*note) : _note);
}

}  // namespace halvoren
