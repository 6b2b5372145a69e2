#include "platform/linux/wayland_backend_choice.h"

#include "platform/linux/gio_bus.h"

#include <QDebug>

namespace halvoren {

QString desktopBackendName(DesktopBackendKind kind) {
  switch (kind) {
    case DesktopBackendKind::x11:
      return QStringLiteral("x11");
    case DesktopBackendKind::mutter:
      return QStringLiteral("mutter-remote-desktop");
    case DesktopBackendKind::portal:
      return QStringLiteral("desktop-portal");
    case DesktopBackendKind::none:
      break;
  }
  return QStringLiteral("none");
}

bool DesktopSessionEnvironment::isWayland() const {
  return !waylandDisplay.isEmpty() || sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

DesktopSessionEnvironment DesktopSessionEnvironment::fromProcess(const QProcessEnvironment& env) {
  return {env.value(QStringLiteral("WAYLAND_DISPLAY")), env.value(QStringLiteral("XDG_SESSION_TYPE")),
          env.value(QStringLiteral("DISPLAY"))};
}

DesktopBackendChoice chooseDesktopBackend(const DesktopSessionEnvironment& env,
                                          const DesktopServiceProbe& probe) {
  DesktopBackendChoice choice;
  if (!env.isWayland()) {
    if (!env.x11Display.isEmpty()) {
      choice.kind = DesktopBackendKind::x11;
    } else {
      choice.refusals << QStringLiteral("x11: DISPLAY is not set");
    }
    return choice;
  }
  choice.refusals << QStringLiteral("x11: Wayland session, X11 reaches only XWayland clients");
  if (probe.mutterRemoteDesktop && probe.mutterScreenCast) {
    choice.kind = DesktopBackendKind::mutter;
    return choice;
  }
  QStringList missing;
  if (!probe.mutterRemoteDesktop) missing << QStringLiteral("org.gnome.Mutter.RemoteDesktop");
  if (!probe.mutterScreenCast) missing << QStringLiteral("org.gnome.Mutter.ScreenCast");
  choice.refusals
      << QStringLiteral("mutter-remote-desktop: %1 not on the session bus").arg(missing.join(u", "));
  if (probe.portalScreenCastVersion > 0 && probe.portalRemoteDesktopVersion > 0) {
    choice.kind = DesktopBackendKind::portal;
    return choice;
  }
  missing.clear();
  if (probe.portalScreenCastVersion == 0) missing << QStringLiteral("org.freedesktop.portal.ScreenCast");
  if (probe.portalRemoteDesktopVersion == 0)
    missing << QStringLiteral("org.freedesktop.portal.RemoteDesktop");
  choice.refusals << QStringLiteral("desktop-portal: %1 not offered").arg(missing.join(u", "));
  return choice;
}

DesktopServiceProbe probeSessionBus() {
  DesktopServiceProbe probe;
  GioBus bus = GioBus::openSession();
  if (!bus) return probe;
  probe.mutterRemoteDesktop = bus.nameAnswers("org.gnome.Mutter.RemoteDesktop");
  probe.mutterScreenCast = bus.nameAnswers("org.gnome.Mutter.ScreenCast");
  if (bus.nameAnswers("org.freedesktop.portal.Desktop")) {
    probe.portalScreenCastVersion =
        bus.uintProperty("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.ScreenCast", "version");
    probe.portalRemoteDesktopVersion =
        bus.uintProperty("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.RemoteDesktop", "version");
  }
  return probe;
}

void logDesktopBackendChoice(const DesktopBackendChoice& choice) {
  for (const QString& line : choice.refusals)
    qDebug().noquote() << QStringLiteral("[desktop] refused %1").arg(line);
  qDebug().noquote() << QStringLiteral("[desktop] backend: %1").arg(desktopBackendName(choice.kind));
}

}  // namespace halvoren
