#pragma once

#include <QString>

namespace halvoren {

// The platform this build runs on, as the cloud names it ("linux", "macos", "windows").
// Device registration and the update check send it, so the registry and the installer match
// the machine.
inline QString runningPlatformName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

}  // namespace halvoren
