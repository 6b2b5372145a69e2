#include "wording/wayland_access_wording.h"

namespace halvoren {

QString WaylandAccessWording::panel(const DesktopAccess& access) {
  switch (access.backend) {
    case DesktopAccessBackend::gnomeCompositor:
      return QStringLiteral("本机权限（Wayland · GNOME 远程桌面）");
    case DesktopAccessBackend::desktopPortal:
      return QStringLiteral("本机权限（Wayland · 桌面门户）");
    default:
      return QStringLiteral("本机权限（Wayland）");
  }
}

QString WaylandAccessWording::hint(const DesktopAccess& access) {
  switch (access.backend) {
    case DesktopAccessBackend::gnomeCompositor:
      return QStringLiteral(
          "GNOME Wayland 桌面：屏幕共享与键鼠注入都经由 GNOME "
          "合成器自带的远程桌面接口，无需确认，无人值守也可使用。");
    case DesktopAccessBackend::desktopPortal:
      if (access.input == DesktopConsent::everySession)
        return QStringLiteral(
            "Wayland 桌面门户：第一次共享屏幕时请在弹出的窗口中选择显示器并点击「共享」，之后不再询问；"
            "远程控制在每次启动 Halvoren "
            "时都要在弹出的窗口中确认（本机系统不保留这项选择），无人在场时对方只能观看。");
      return QStringLiteral(
          "Wayland "
          "桌面门户：第一次使用时请在弹出的窗口中选择显示器、允许远程交互并点击「共享」，之后不再询问。");
    default:
      return QStringLiteral(
          "当前 Wayland 会话既没有 GNOME 合成器的远程桌面接口，也没有桌面门户（xdg-desktop-portal），"
          "无法共享屏幕或远程控制。请安装桌面门户，或改用 X11 会话。");
  }
}

namespace {

QString stateText(const DesktopAccess& access, DesktopConsent consent) {
  if (access.backend == DesktopAccessBackend::none) return QStringLiteral("不可用（没有可用的远程桌面接口）");
  switch (consent) {
    case DesktopConsent::notNeeded:
      return QStringLiteral("可用（GNOME 远程桌面，无需确认）");
    case DesktopConsent::once:
      return QStringLiteral("可用（桌面门户，确认一次后不再询问）");
    case DesktopConsent::everySession:
      return QStringLiteral("可用（桌面门户，每次启动需在本机确认）");
    case DesktopConsent::refused:
      break;
  }
  if (access.backend == DesktopAccessBackend::gnomeCompositor)
    return QStringLiteral("不可用（GNOME 合成器拒绝了远程桌面会话）");
  return QStringLiteral("不可用（本机系统拒绝，或确认窗口被取消、无人确认；重启 Halvoren 后再确认）");
}

}  // namespace

QString WaylandAccessWording::capture(const DesktopAccess& access) {
  return QStringLiteral("屏幕共享：") + stateText(access, access.capture);
}

QString WaylandAccessWording::input(const DesktopAccess& access) {
  return QStringLiteral("键鼠注入：") + stateText(access, access.input);
}

QString WaylandAccessWording::homeBanner(const DesktopAccess& access) {
  if (access.backend == DesktopAccessBackend::none)
    return QStringLiteral("本机 Wayland 会话没有可用的远程桌面接口：无法共享屏幕或远程控制。");
  if (access.capture == DesktopConsent::refused)
    return QStringLiteral(
        "本机系统拒绝了屏幕共享（或确认窗口无人确认）：对方将看不到画面，重启 Halvoren 后再确认。");
  if (access.input == DesktopConsent::refused)
    return QStringLiteral(
        "本机系统未允许远程控制（或确认窗口无人确认）：对方只能观看，重启 Halvoren 后再确认。");
  return QStringLiteral("本机系统每次启动都要求在本机确认远程控制：无人在场时对方只能观看。");
}

}  // namespace halvoren
