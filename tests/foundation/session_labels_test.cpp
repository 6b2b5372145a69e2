/*
 * Pins the Chinese wording shown for session states, failure reasons and connection modes. One
 * parameterised test runs over a table whose rows carry the function to call, its input and the
 * exact text expected back. Separate tests cover what a table of plain strings can't express:
 * typed statuses, which are turned into text first, and an absent mode.
 */
#include "wording/session_labels.h"

#include "services/session/session_status.h"

#include <gtest/gtest.h>

#include <functional>

namespace halvoren {
namespace {

// One table row. The function travels with the data, so a single test body serves all five wording
// functions; the name in the row only labels failures and doesn't select what is called. Both
// texts are UTF-8 literals.
struct LabelCase {
  const char* what;
  std::function<QString(const QString&)> fn;
  const char* input;
  const char* expected;
};

// GoogleTest finds this overload through the namespace of LabelCase and uses it to show a row as,
// for example, ice(closed). Without it the row would be printed as raw bytes, so it has to stay in
// the same namespace as the struct.
void PrintTo(const LabelCase& c, std::ostream* os) {
  *os << c.what << "(" << c.input << ")";
}

class SessionLabelsTest : public ::testing::TestWithParam<LabelCase> {};

// Runs once per row. Instances are numbered by position because the table is given no name
// generator, so inserting a row in the middle renumbers the ones after it.
TEST_P(SessionLabelsTest, Wording) {
  const LabelCase& c = GetParam();
  // The input goes through fromUtf8 since some rows pass Chinese text, and the result is compared
  // as a UTF-8 std::string, which a failure message can print readably.
  EXPECT_EQ(c.fn(QString::fromUtf8(c.input)).toStdString(), c.expected) << c.what << "(" << c.input << ")";
}

// These wrappers give the five functions the one signature that LabelCase stores. For mode this
// matters because it also accepts std::nullopt, while the rows pass only strings.
const auto ice = [](const QString& s) { return SessionLabels::ice(s); };
const auto status = [](const QString& s) { return SessionLabels::status(s); };
const auto agent = [](const QString& s) { return SessionLabels::agentStatus(s); };
const auto fail = [](const QString& s) { return SessionLabels::failReason(s); };
const auto mode = [](const QString& s) { return SessionLabels::mode(s); };

// The functions treat unknown input differently, and the rows fix that. With ice, "gathering"
// gives the general "连接中…"; status and failReason return an unknown code unchanged, as with
// "source_switched" and "weird_reason"; agentStatus falls back to "正在被远程控制"; mode reports "模式未知".
// Letter case is ignored for ice states, so "FAILED" matches, but not for status codes, so
// "Remote_Track" comes back as it was. An empty failure reason gives "连接失败" instead of an empty
// line.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionLabelsTest,
    ::testing::Values(
        // ice: substring order matters ("disconnected" contains "connected").
        LabelCase{"ice", ice, "disconnected", "连接已中断"},
        LabelCase{"ice", ice, "RTCIceConnectionState.disconnected", "连接已中断"},
        LabelCase{"ice", ice, "FAILED", "网络连接失败"}, LabelCase{"ice", ice, "closed", "连接已关闭"},
        LabelCase{"ice", ice, "checking", "正在建立连接…"}, LabelCase{"ice", ice, "completed", "已连接"},
        LabelCase{"ice", ice, "connected", "已连接"}, LabelCase{"ice", ice, "new", "准备连接…"},
        LabelCase{"ice", ice, "", "连接中…"}, LabelCase{"ice", ice, "gathering", "连接中…"},
        // status
        LabelCase{"status", status, "ice:failed", "网络连接失败"},
        LabelCase{"status", status, "ice:disconnected", "连接已中断"},
        LabelCase{"status", status, "remote_track", "已收到画面"},
        LabelCase{"status", status, "screen_sharing", "正在共享屏幕"},
        LabelCase{"status", status, "screen_capture_denied", "屏幕录制未授权，请在系统设置中开启"},
        LabelCase{"status", status, "video_stalled", "画面卡住，正在恢复…"},
        LabelCase{"status", status, "video_recover", "正在恢复画面…"},
        LabelCase{"status", status, "video_recover_hard", "正在恢复画面…"},
        LabelCase{"status", status, "video_recover_failed", "画面恢复失败，请重连"},
        LabelCase{"status", status, "等待主控就绪…", "等待主控就绪…"},
        LabelCase{"status", status, "正在被远程控制", "正在被远程控制"},
        LabelCase{"status", status, "RTCIceConnectionStateChecking", "正在建立连接…"},
        LabelCase{"status", status, "IceConnection closed", "连接已关闭"},
        LabelCase{"status", status, "source_switched", "source_switched"},
        LabelCase{"status", status, "quality_adapt:mid", "quality_adapt:mid"},
        LabelCase{"status", status, "Remote_Track", "Remote_Track"},
        // agentStatus
        LabelCase{"agentStatus", agent, "ice:failed", "连接失败"},
        LabelCase{"agentStatus", agent, "ice:Disconnected", "对方已断开"},
        LabelCase{"agentStatus", agent, "ice:closed", "会话已结束"},
        LabelCase{"agentStatus", agent, "ice:checking", "正在建立连接…"},
        LabelCase{"agentStatus", agent, "ice:new", "正在建立连接…"},
        LabelCase{"agentStatus", agent, "ice:completed", "正在被远程控制"},
        LabelCase{"agentStatus", agent, "ice:connected", "正在被远程控制"},
        LabelCase{"agentStatus", agent, "ice:gathering", "正在建立连接…"},
        LabelCase{"agentStatus", agent, "remote_track", "正在被远程控制"},
        LabelCase{"agentStatus", agent, "screen_sharing", "正在被远程控制"},
        LabelCase{"agentStatus", agent, "screen_capture_denied", "屏幕录制未授权"},
        LabelCase{"agentStatus", agent, "video_recover", "正在恢复画面…"},
        LabelCase{"agentStatus", agent, "video_recover_hard", "正在恢复画面…"},
        LabelCase{"agentStatus", agent, "quality_adapt:high", "正在被远程控制"},
        LabelCase{"agentStatus", agent, "video_stalled", "画面卡住，正在恢复…"},
        // The session goes on through these; the host's line never shows a code.
        LabelCase{"agentStatus", agent, "source_switched", "正在被远程控制"},
        LabelCase{"agentStatus", agent, "source_switch_failed", "正在被远程控制"},
        LabelCase{"agentStatus", agent, "video_recover_failed", "正在被远程控制"},
        LabelCase{"agentStatus", agent, "signal_offer_ignored:bad sdp", "正在被远程控制"},
        // failReason
        LabelCase{"failReason", fail, "agent_offline", "被控离线"},
        LabelCase{"failReason", fail, "bad_device_password", "验证码错误"},
        LabelCase{"failReason", fail, "device_password_locked", "验证码错误次数过多，请稍后再试"},
        LabelCase{"failReason", fail, "ice_failed", "网络打洞失败"},
        LabelCase{"failReason", fail, "rejected", "对方已拒绝"},
        LabelCase{"failReason", fail, "hangup", "对方已挂断"},
        LabelCase{"failReason", fail, "agent_start_failed", "被控端未能开始会话，请重试"},
        LabelCase{"failReason", fail, "rate_limited", "请求过于频繁，请稍后再试"},
        LabelCase{"failReason", fail, "device_busy", "设备正忙（若无人控制，请稍候再试，旧连接会自动释放）"},
        LabelCase{"failReason", fail, "ring_timeout", "对方未接听"},
        LabelCase{"failReason", fail, "connect_timeout", "建连超时"},
        LabelCase{"failReason", fail, "viewer_disconnected", "主控已断开"},
        LabelCase{"failReason", fail, "agent_disconnected", "被控已断开"},
        LabelCase{"failReason", fail, "agent_reconnected", "被控端已重新上线"},
        LabelCase{"failReason", fail, "superseded", "已有新的连接请求"},
        LabelCase{"failReason", fail, "user_disabled", "账号已被禁用"},
        LabelCase{"failReason", fail, "admin_kicked", "会话已被管理员结束"},
        LabelCase{"failReason", fail, "device_not_found", "未找到该识别码"},
        LabelCase{"failReason", fail, "", "连接失败"},
        LabelCase{"failReason", fail, "weird_reason", "weird_reason"},
        // mode
        LabelCase{"mode", mode, "p2p", "直连 P2P"}, LabelCase{"mode", mode, "RELAY", "中继 TURN"},
        LabelCase{"mode", mode, "host", "模式未知"}, LabelCase{"mode", mode, "", "模式未知"}));

// The typed statuses read the wording through their single-text form.
TEST(SessionLabelsStatusTest, TypedStatusesAreWordedThroughTheirText) {
  // The same typed status is worded twice, because the two sides use different texts for one
  // failure: "网络连接失败" from status and "连接失败" from agentStatus.
  EXPECT_EQ(SessionLabels::status(SessionStatus::iceState("failed").text()), "网络连接失败");
  EXPECT_EQ(SessionLabels::agentStatus(SessionStatus::iceState("failed").text()), "连接失败");
  // Here the status is built from a code plus a detail, "low", and the detail must not show up in
  // the wording.
  EXPECT_EQ(SessionLabels::agentStatus(SessionStatus{status_code::qualityAdapt, "low"}.text()),
            "正在被远程控制");
}

// An absent mode is a different input from the empty string in the table, yet both must give the
// same text.
TEST(SessionLabelsModeTest, AbsentModeIsUnknown) {
  EXPECT_EQ(SessionLabels::mode(std::nullopt), "模式未知");
}

}  // namespace
}  // namespace halvoren
