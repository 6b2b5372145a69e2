#include "core/app_config.h"

#include "build_info.h"

namespace halvoren {

QString AppConfig::deriveWsBase(const QString& apiBase) {
  if (apiBase.startsWith(QLatin1String("https://"))) return QStringLiteral("wss://") + apiBase.mid(8);
  if (apiBase.startsWith(QLatin1String("http://"))) return QStringLiteral("ws://") + apiBase.mid(7);
  return apiBase;
}

AppConfig AppConfig::load(const QProcessEnvironment& env) {
  AppConfig config;
  config.apiBase = QStringLiteral(HALVOREN_DEFAULT_API_BASE);
  config.webBase = QStringLiteral(HALVOREN_DEFAULT_WEB_BASE);
  config.appVersion = QStringLiteral(HALVOREN_VERSION);
  const QString api = env.value(QStringLiteral("HALVOREN_API_BASE")).trimmed();
  const QString web = env.value(QStringLiteral("HALVOREN_WEB_BASE")).trimmed();
  // A variable holding only blanks is empty after trimming and keeps the default.
  if (!api.isEmpty()) config.apiBase = api;
  if (!web.isEmpty()) config.webBase = web;
  return config;
}

QList<std::pair<QString, QString>> AppConfig::environmentOverrides() const {
  QList<std::pair<QString, QString>> out;
  if (apiBase != QLatin1String(HALVOREN_DEFAULT_API_BASE))
    out.append({QStringLiteral("HALVOREN_API_BASE"), apiBase});
  if (webBase != QLatin1String(HALVOREN_DEFAULT_WEB_BASE))
    out.append({QStringLiteral("HALVOREN_WEB_BASE"), webBase});
  return out;
}

}  // namespace halvoren
