#pragma once

#include "services/host/agent_host_state.h"

#include <QString>

namespace halvoren {

// The host's own status line, as the home screen and `halvoren --agent` show it.
class AgentWording {
 public:
  // The line for a published status.
  static QString statusLine(const AgentHostStatus& status);

  static QString notOnline() { return QStringLiteral("未上线"); }
  static QString preparingIdentity() { return QStringLiteral("准备本机识别码…"); }
  static QString goingOnline() { return QStringLiteral("上线中…"); }
  static QString reachable() { return QStringLiteral("可被连接"); }
  static QString accepting() { return QStringLiteral("正在接入…"); }
  static QString waitingForViewer() { return QStringLiteral("等待主控就绪…"); }
  static QString controlled() { return QStringLiteral("正在被远程控制"); }
  static QString connectionLost() { return QStringLiteral("网络中断，正在重连…"); }
  static QString reconnectIn(int seconds) { return QStringLiteral("网络中断，%1s 后重连…").arg(seconds); }
  static QString goingOnlineAgain() { return QStringLiteral("重新上线…"); }
  static QString retrying() { return QStringLiteral("上线失败，将自动重试…"); }
  static QString startFailed(const QString& error) { return QStringLiteral("上线失败：") + error; }
  static QString offline() { return QStringLiteral("已离线"); }
  // The user must act: the keyring that holds this machine's credentials is locked. The host
  // goes online by itself once it is unlocked.
  static QString keyringLocked() { return QStringLiteral("钥匙串已锁定：解锁后自动上线"); }
};

}  // namespace halvoren
