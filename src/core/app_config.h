#pragma once

#include <QProcessEnvironment>
#include <QString>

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
};

}  // namespace halvoren
