#pragma once

#include "services/viewer/viewer_connection.h"
#include "services/viewer/viewer_desk.h"
#include "services/viewer/viewer_notice.h"
#include "services/viewer/viewer_phase.h"

#include <QString>

#include <optional>

namespace halvoren {

// What the viewer says to the user: connection states and their details, and the desk's limits
// and controls. Quoted exactly; "…" is one character.
class ViewerWording {
 public:
  // The status line of a phase, as the screens and the console show it.
  static QString phase(ViewerPhase phase);
  // A tab's status line: the session's progress while negotiating, else its phase.
  static QString statusLine(const ViewerConnectionView& view);
  // What a failed tab says under its status line; nothing while it is not failed.
  static std::optional<QString> detail(const ViewerConnectionView& view);
  static QString notice(const ViewerNotice& notice);
  static QString deskRefusal(DeskRefusal refusal);
  // A tab's title, with a word of its own for a tab that has none.
  static QString tabTitle(const QString& title);

  // Status line of a viewer tab.
  static QString connecting() { return QStringLiteral("连接中…"); }
  static QString reaching() { return QStringLiteral("正在连接…"); }
  static QString negotiating() { return QStringLiteral("协商中…"); }
  static QString connected() { return QStringLiteral("已连接"); }
  // The host answered the privacy switch with `code` instead of darkening its screens.
  static QString privacyUnavailable(const QString& code) {
    return code == QLatin1String("privacy_unsupported")
               ? QStringLiteral("对方系统不支持隐私黑屏，对方屏幕仍可见")
               : QStringLiteral("对方隐私黑屏未能开启，对方屏幕仍可见");
  }
  // What the host's refusal code means for the user ("control_not_allowed",
  // "clipboard_not_allowed", "files_not_allowed", "too_many_files", "insufficient_space");
  // nothing for any other code.
  static std::optional<QString> hostRefusal(const QString& code);
  static QString failed() { return QStringLiteral("失败"); }
  static QString rejected() { return QStringLiteral("被拒绝"); }
  static QString connectionFailed() { return QStringLiteral("连接失败"); }
  static QString ended() { return QStringLiteral("已断开"); }
  static QString networkLost() { return QStringLiteral("网络中断"); }
  static QString reconnecting() { return QStringLiteral("正在重连…"); }
  // Details.
  static QString linkFailedDetail() { return QStringLiteral("网络或打洞失败，可重新连接"); }
  static QString signallingLostDetail() { return QStringLiteral("信令已断开，网络恢复后可重新连接"); }
  // Notice: the signalling went away under a running session, which goes on.
  static QString signallingAwayNotice() { return QStringLiteral("信令连接已断开，会话继续，正在后台重连…"); }

  // The desk.
  static QString tabLimitReached() { return QStringLiteral("最多同时控制 4 台设备"); }
  static QString noMediaBackend() { return QStringLiteral("此版本缺少音视频组件，无法发起远程连接"); }
  static QString untitledRemote() { return QStringLiteral("远程桌面"); }
  static QString backHome() { return QStringLiteral("返回主页（保持连接）"); }
  static QString addConnection(int openTabs, int limit);
  static QString addLimitReached() { return QStringLiteral("已达 4 路上限"); }
  static QString gridNeedsTwo() { return QStringLiteral("再连一台后可宫格同时看"); }
  static QString showSingle() { return QStringLiteral("单屏查看"); }
  static QString showGrid() { return QStringLiteral("宫格同时看"); }
  static QString closeTab() { return QStringLiteral("断开这一路"); }
};

}  // namespace halvoren
