// The words the screens and the command-line modes give the engine's typed states. The engine
// publishes phases and codes only; these tables pin what a person reads for each.
#include "core/secret_store.h"
#include "services/cloud/cloud_error.h"
#include "wording/agent_wording.h"
#include "wording/api_errors.h"
#include "wording/store_wording.h"
#include "wording/viewer_wording.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace halvoren {
namespace {

TEST(AgentWordingTable, EveryStatusLineOfTheHost) {
  using L = AgentHostLine;
  const struct Row {
    AgentHostStatus status;
    const char* text;
  } rows[] = {
      {AgentHostStatus::of(L::notOnline), "未上线"},
      {AgentHostStatus::of(L::preparingIdentity), "准备本机识别码…"},
      {AgentHostStatus::of(L::goingOnline), "上线中…"},
      {AgentHostStatus::of(L::goingOnlineAgain), "重新上线…"},
      {AgentHostStatus::of(L::reachable), "可被连接"},
      {AgentHostStatus::of(L::accepting), "正在接入…"},
      {AgentHostStatus::of(L::waitingForViewer), "等待主控就绪…"},
      {AgentHostStatus::of(L::controlled), "正在被远程控制"},
      {AgentHostStatus::of(L::connectionLost), "网络中断，正在重连…"},
      {AgentHostStatus::reconnectIn(4), "网络中断，4s 后重连…"},
      {AgentHostStatus::of(L::retrying), "上线失败，将自动重试…"},
      {AgentHostStatus::of(L::offline), "已离线"},
      {AgentHostStatus::of(L::keyringLocked), "钥匙串已锁定：解锁后自动上线"},
      // The session's own statuses, never as their raw codes.
      {{.line = L::session, .session = SessionStatus::iceState("checking")}, "正在建立连接…"},
      {{.line = L::session, .session = {status_code::sourceSwitchFailed, {}}}, "正在被远程控制"},
      {{.line = L::session, .session = {status_code::screenCaptureDenied, {}}}, "屏幕录制未授权"},
      // A store's failure by its kind; anything else by its own text.
      {{.line = L::startFailed, .failure = std::make_exception_ptr(SecretStoreUnavailable("dbus said no"))},
       "上线失败：无法读写本机保存的凭据"},
      {{.line = L::startFailed, .failure = std::make_exception_ptr(std::runtime_error("registry down"))},
       "上线失败：registry down"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(AgentWording::statusLine(row.status), QString::fromUtf8(row.text)) << row.text;
}

ViewerConnectionView failedView(ViewerPhase phase, const char* failure) {
  ViewerConnectionView view;
  view.phase = phase;
  view.failed = isOver(phase);
  view.failure = QString::fromLatin1(failure);
  return view;
}

TEST(ViewerWordingTable, StatusLineAndDetailOfATab) {
  const struct Row {
    ViewerConnectionView view;
    const char* status;
    const char* detail;  // nullptr: none
  } rows[] = {
      {failedView(ViewerPhase::connecting, ""), "连接中…", nullptr},
      {failedView(ViewerPhase::reaching, ""), "正在连接…", nullptr},
      {failedView(ViewerPhase::negotiating, ""), "协商中…", nullptr},
      {failedView(ViewerPhase::connected, ""), "已连接", nullptr},
      {failedView(ViewerPhase::reconnecting, ""), "正在重连…", nullptr},
      {failedView(ViewerPhase::rejected, "bad_device_password"), "被拒绝", "验证码错误"},
      {failedView(ViewerPhase::ended, "hangup"), "已断开", "对方已挂断"},
      {failedView(ViewerPhase::linkFailed, "link_failed"), "连接失败", "网络或打洞失败，可重新连接"},
      {failedView(ViewerPhase::linkFailed, "ice_failed"), "连接失败", "网络打洞失败"},
      {failedView(ViewerPhase::networkLost, "signalling_lost"), "网络中断",
       "信令已断开，网络恢复后可重新连接"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ViewerWording::statusLine(row.view), QString::fromUtf8(row.status)) << row.status;
    const std::optional<QString> detail = ViewerWording::detail(row.view);
    if (row.detail) {
      EXPECT_EQ(detail, QString::fromUtf8(row.detail)) << row.status;
    } else {
      EXPECT_FALSE(detail) << row.status;
    }
  }

  // While negotiating, the session's progress stands in for the phase.
  ViewerConnectionView negotiating = failedView(ViewerPhase::negotiating, "");
  negotiating.progress = SessionStatus::iceState("checking");
  EXPECT_EQ(ViewerWording::statusLine(negotiating), QStringLiteral("正在建立连接…"));

  // A failed start is worded from what failed.
  ViewerConnectionView start = failedView(ViewerPhase::startFailed, "start_failed");
  start.startError = std::make_exception_ptr(CloudError("lan_connect_failed"));
  EXPECT_EQ(ViewerWording::statusLine(start), QStringLiteral("失败"));
  EXPECT_EQ(ViewerWording::detail(start), QStringLiteral("无法连接到局域网设备"));
}

TEST(ViewerWordingTable, NoticesRefusalsAndTitles) {
  using K = ViewerNotice::Kind;
  EXPECT_EQ(ViewerWording::notice({.kind = K::privacyUnavailable, .code = "privacy_unsupported"}),
            QStringLiteral("对方系统不支持隐私黑屏，对方屏幕仍可见"));
  EXPECT_EQ(ViewerWording::notice({.kind = K::hostRefusal, .code = "files_not_allowed"}),
            QStringLiteral("对方已关闭“允许对方发送文件”，文件未发送"));
  EXPECT_EQ(ViewerWording::notice({.kind = K::sessionStatus, .status = {status_code::videoStalled, {}}}),
            QStringLiteral("画面卡住，正在恢复…"));
  EXPECT_EQ(ViewerWording::notice({.kind = K::signallingAway}),
            QStringLiteral("信令连接已断开，会话继续，正在后台重连…"));
  EXPECT_EQ(ViewerWording::deskRefusal(DeskRefusal::tabLimit), QStringLiteral("最多同时控制 4 台设备"));
  EXPECT_EQ(ViewerWording::deskRefusal(DeskRefusal::noMediaBackend),
            QStringLiteral("此版本缺少音视频组件，无法发起远程连接"));
  EXPECT_EQ(ViewerWording::tabTitle(QString()), QStringLiteral("远程桌面"));
  EXPECT_EQ(ViewerWording::tabTitle(QStringLiteral("Office")), QStringLiteral("Office"));
  // Every refusal the engine recognises has words of its own.
  for (const char* code : {"control_not_allowed", "clipboard_not_allowed", "files_not_allowed",
                           "too_many_files", "insufficient_space"}) {
    EXPECT_TRUE(isHostRefusal(QString::fromLatin1(code))) << code;
    EXPECT_TRUE(ViewerWording::hostRefusal(QString::fromLatin1(code))) << code;
  }
  EXPECT_FALSE(isHostRefusal(QStringLiteral("privacy_failed")));
}

}  // namespace
}  // namespace halvoren
