#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <utility>

namespace halvoren {

// Process-wide configuration: fixed at build time, with environment overrides for people
// who run their own cloud service.
struct AppConfig {
  QString apiBase;
  QString webBase;
  QString appVersion;

  // The signalling base, derived from apiBase on every read.
  QString wsBase() const { return deriveWsBase(apiBase); }

  static QString deriveWsBase(const QString& apiBase);

  // Build defaults, then HALVOREN_API_BASE / HALVOREN_WEB_BASE when set and not empty.
  static AppConfig load(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

  // The variables that give a later start of the program the addresses this configuration
  // differs from the build's defaults in (a self-hosted service); empty when it does not.
  QList<std::pair<QString, QString>> environmentOverrides() const;
};

}  // namespace halvoren
