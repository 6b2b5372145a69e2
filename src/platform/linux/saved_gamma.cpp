#include "platform/linux/saved_gamma.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace halvoren {

namespace {

constexpr qsizetype kMaxRampEntries = 65536;

QString encodeRamp(const std::vector<quint16>& ramp) {
  QByteArray bytes(qsizetype(ramp.size()) * 2, Qt::Uninitialized);
  for (size_t i = 0; i < ramp.size(); ++i) qToLittleEndian(ramp[i], bytes.data() + i * 2);
  return QString::fromLatin1(bytes.toBase64());
}

std::optional<std::vector<quint16>> decodeRamp(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() % 2 != 0 || decoded.decoded.size() / 2 > kMaxRampEntries)
    return std::nullopt;
  std::vector<quint16> ramp(size_t(decoded.decoded.size() / 2));
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = qFromLittleEndian<quint16>(decoded.decoded.constData() + i * 2);
  return ramp;
}

}  // namespace

QByteArray SavedGamma::toJson() const {
  QJsonArray list;
  for (const Crtc& c : crtcs) {
    list.append(QJsonObject{{QStringLiteral("id"), QString::number(c.id)},
                            {QStringLiteral("red"), encodeRamp(c.red)},
                            {QStringLiteral("green"), encodeRamp(c.green)},
                            {QStringLiteral("blue"), encodeRamp(c.blue)}});
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("display"), display}, {QStringLiteral("crtcs"), list}})
      .toJson(QJsonDocument::Compact);
}

std::optional<SavedGamma> SavedGamma::fromJson(const QByteArray& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text);
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject root = doc.object();
  const QJsonValue display = root.value(QStringLiteral("display"));
  const QJsonValue crtcs = root.value(QStringLiteral("crtcs"));
  if (!display.isString() || !crtcs.isArray()) return std::nullopt;
  SavedGamma saved;
  saved.display = display.toString();
  for (const QJsonValue& entry : crtcs.toArray()) {
    if (!entry.isObject()) return std::nullopt;
    const QJsonObject o = entry.toObject();
    bool ok = false;
    const quint64 id = o.value(QStringLiteral("id")).toString().toULongLong(&ok);
    if (!ok) return std::nullopt;
    auto red = decodeRamp(o.value(QStringLiteral("red")));
    auto green = decodeRamp(o.value(QStringLiteral("green")));
    auto blue = decodeRamp(o.value(QStringLiteral("blue")));
    if (!red || !green || !blue || red->empty() || red->size() != green->size() ||
        red->size() != blue->size())
      return std::nullopt;
    saved.crtcs.push_back(Crtc{id, std::move(*red), std::move(*green), std::move(*blue)});
  }
  return saved;
}

}  // namespace halvoren
