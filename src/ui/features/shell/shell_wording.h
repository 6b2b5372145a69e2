#pragma once

#include <QString>

namespace halvoren {

// The window's own texts: the side rail, the about dialog, the close prompt and the tray.
class ShellWording {
 public:
  static QString appTitle() { return QStringLiteral("Halvoren"); }
  static QString brandShort() { return QStringLiteral("Halv"); }
  static QString railHome() { return QStringLiteral("远程"); }
  static QString railHistory() { return QStringLiteral("历史"); }
  static QString railSettings() { return QStringLiteral("设置"); }
  static QString railUpdate() { return QStringLiteral("更新"); }
  static QString railAbout() { return QStringLiteral("关于"); }
  static QString railWeb() { return QStringLiteral("官网"); }
  static QString railLogout() { return QStringLiteral("退出"); }
  static QString aboutTitle() { return QStringLiteral("关于 Halvoren"); }
  static QString close() { return QStringLiteral("关闭"); }

  static QString closePromptTitle() { return QStringLiteral("关闭 Halvoren"); }
  static QString closePromptText() {
    return QStringLiteral("确定要退出 Halvoren 吗？退出后将断开当前连接，且本机设备会掉线（无法再被控制）。");
  }
  static QString cancel() { return QStringLiteral("取消"); }
  static QString signOutTitle() { return QStringLiteral("退出登录"); }
  static QString signOutText() {
    return QStringLiteral("退出后本机将下线，不能再被远程控制；正在进行的远程连接也会断开。");
  }
  static QString signOut() { return QStringLiteral("退出登录"); }
  static QString quitApp() { return QStringLiteral("退出应用"); }

  static QString trayShow() { return QStringLiteral("显示 Halvoren"); }
  static QString trayQuit() { return QStringLiteral("退出"); }
  static QString trayTooltip() { return QStringLiteral("Halvoren · 点击显示，右键退出"); }
};

}  // namespace halvoren
