#include "services/lan/lan_discovery.h"

#include "models/json_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace halvoren {

QByteArray LanDiscovery::reply(const QString& code, const QString& name, quint16 signalPort) {
  // QJsonObject writes its keys sorted, which is exactly the order the answer is read in.
  QJsonObject object;
  object.insert(QStringLiteral("app"), QStringLiteral("halvoren"));
  object.insert(QStringLiteral("code"), code);
  object.insert(QStringLiteral("name"), name);
  object.insert(QStringLiteral("port"), static_cast<int>(signalPort));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DiscoveredDevice> LanDiscovery::parseReply(const QByteArray& datagram,
                                                         const QHostAddress& from) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(datagram, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject object = doc.object();
  if (object.value(QStringLiteral("app")) != QJsonValue(QStringLiteral("halvoren"))) return std::nullopt;
  const std::optional<QString> code = jsonScalarText(object.value(QStringLiteral("code")));
  if (!code || code->isEmpty()) return std::nullopt;
  const QJsonValue port = object.value(QStringLiteral("port"));
  if (!port.isUndefined() && !port.isDouble()) return std::nullopt;

  // A host that sent no name is shown with the screens' word for an unnamed device.
  const QString name = jsonScalarText(object.value(QStringLiteral("name"))).value_or(QString());
  bool isV4 = false;
  const quint32 v4 = from.toIPv4Address(&isV4);
  const QString address = isV4 ? QHostAddress(v4).toString() : from.toString();
  return DiscoveredDevice{*code, name, address};
}

}  // namespace halvoren
