#pragma once

#include <QString>

namespace halvoren {

// Why a second host on one profile does not start: the desktop application and
// `halvoren --agent` say the same things, each naming the profile folder.
class HostLockWording {
 public:
  static QString title() { return QStringLiteral("Halvoren 已在运行"); }
  static QString heldByDesktop(const QString& profileDir) {
    return QStringLiteral(
               "Halvoren 桌面程序已在运行，本机已由它接受远程控制（配置目录 %1）。请先退出它，再启动。")
        .arg(profileDir);
  }
  static QString heldByAgent(const QString& profileDir) {
    return QStringLiteral(
               "halvoren --agent 已在运行，本机已由它接受远程控制（配置目录 %1）。请先停止它，再启动。")
        .arg(profileDir);
  }
  static QString heldByOther(const QString& profileDir) {
    return QStringLiteral("另一个 Halvoren 已在使用这个配置目录（%1）接受远程控制。请先退出它，再启动。")
        .arg(profileDir);
  }
  static QString desktopNotAnswering(const QString& profileDir) {
    return QStringLiteral(
               "Halvoren 已在运行（配置目录 %1），但没有响应，无法把它的窗口调到前面。请先退出它，再启动。")
        .arg(profileDir);
  }
};

}  // namespace halvoren
