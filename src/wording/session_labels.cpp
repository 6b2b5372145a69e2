/*
 * Translates session codes, connection states and failure reasons into short Chinese labels.
 * Lookups run from exact codes to looser matches, and the host's view falls back to the general
 * one for codes it does not word itself. Status and failure codes that nothing matches come back
 * unchanged, which lets callers pass text that is already worded and lets ApiErrors detect a code
 * without a label. The tables are static and never change once built.
 */
#include "wording/session_labels.h"

#include <QHash>

#include <array>
#include <utility>

namespace halvoren {

namespace {

using Pair = std::pair<const char*, const char*>;

// Returns the label of the first row whose key occurs anywhere in the text, so row order matters
// when one key contains another. The keys are lower case, and the caller must lower the text
// first.
QString pick(const QString& lower, const Pair* table, size_t n, const char* fallback) {
  for (size_t i = 0; i < n; ++i)
    if (lower.contains(QLatin1String(table[i].first))) return QString::fromUtf8(table[i].second);
  return QString::fromUtf8(fallback);
}

}  // namespace

QString SessionLabels::ice(const QString& state) {
  // "disconnected" before "connected", which it contains.
  static constexpr Pair kTable[] = {
      {"disconnected", "连接已中断"}, {"failed", "网络连接失败"}, {"closed", "连接已关闭"},
      {"checking", "正在建立连接…"},  {"completed", "已连接"},    {"connected", "已连接"},
      {"new", "准备连接…"},
  };
  // Substring matching accepts bare states and longer names alike: "failed" and
  // "RTCIceConnectionStateFailed" both give "网络连接失败". A state with no matching row reads as still
  // connecting.
  return pick(state.toLower(), kTable, std::size(kTable), "连接中…");
}

QString SessionLabels::status(const QString& code) {
  static const QLatin1String kIcePrefix("ice:");
  // Only the part after the prefix is looked up: "ice:checking" passes "checking" on.
  if (code.startsWith(kIcePrefix)) return ice(code.mid(kIcePrefix.size()));

  // Built on the first call and reused afterwards. Keys match whole and case-sensitively, unlike
  // the substring tables.
  static const QHash<QString, QString> kExact = {
      {QStringLiteral("remote_track"), QStringLiteral("已收到画面")},
      {QStringLiteral("screen_sharing"), QStringLiteral("正在共享屏幕")},
      {QStringLiteral("screen_capture_denied"), QStringLiteral("屏幕录制未授权，请在系统设置中开启")},
      {QStringLiteral("video_stalled"), QStringLiteral("画面卡住，正在恢复…")},
      {QStringLiteral("video_recover"), QStringLiteral("正在恢复画面…")},
      {QStringLiteral("video_recover_hard"), QStringLiteral("正在恢复画面…")},
      {QStringLiteral("video_recover_failed"), QStringLiteral("画面恢复失败，请重连")},
  };
  if (auto it = kExact.constFind(code); it != kExact.constEnd()) return *it;

  // Texts that callers already pass worded; shown as they are.
  static const std::array<QString, 10> kReadyMade = {
      QStringLiteral("连接中…"),       QStringLiteral("正在连接…"),      QStringLiteral("协商中…"),
      QStringLiteral("已连接"),        QStringLiteral("被拒绝"),         QStringLiteral("已断开"),
      QStringLiteral("可被连接"),      QStringLiteral("正在被远程控制"), QStringLiteral("正在接入…"),
      QStringLiteral("等待主控就绪…"),
  };
  for (const QString& label : kReadyMade)
    if (code == label) return code;

  const QString lower = code.toLower();
  // Catches connection state names that arrive without the "ice:" prefix. The whole string can be
  // passed on because ice() searches inside it.
  if (lower.contains(QLatin1String("rtcic")) || lower.contains(QLatin1String("iceconnection")))
    return ice(code);
  return code;
}

QString SessionLabels::agentStatus(const QString& code) {
  static const QLatin1String kIcePrefix("ice:");
  // Handled here rather than left to status(), because the host words the same states differently:
  // "ice:closed" is "会话已结束" here and "连接已关闭" there. A prefixed state always returns from this
  // branch.
  if (code.startsWith(kIcePrefix)) {
    static constexpr Pair kTable[] = {
        {"disconnected", "对方已断开"},  {"failed", "连接失败"},   {"closed", "会话已结束"},
        {"checking", "正在建立连接…"},   {"new", "正在建立连接…"}, {"completed", "正在被远程控制"},
        {"connected", "正在被远程控制"},
    };
    return pick(code.mid(kIcePrefix.size()).toLower(), kTable, std::size(kTable), "正在建立连接…");
  }
  static const QHash<QString, QString> kExact = {
      {QStringLiteral("remote_track"), QStringLiteral("正在被远程控制")},
      {QStringLiteral("screen_sharing"), QStringLiteral("正在被远程控制")},
      {QStringLiteral("screen_capture_denied"), QStringLiteral("屏幕录制未授权")},
      {QStringLiteral("video_recover"), QStringLiteral("正在恢复画面…")},
      {QStringLiteral("video_recover_hard"), QStringLiteral("正在恢复画面…")},
      // The session goes on through these; the viewer hears of them on its own.
      {QStringLiteral("source_switched"), QStringLiteral("正在被远程控制")},
      {QStringLiteral("source_switch_failed"), QStringLiteral("正在被远程控制")},
      {QStringLiteral("video_recover_failed"), QStringLiteral("正在被远程控制")},
  };
  if (auto it = kExact.constFind(code); it != kExact.constEnd()) return *it;
  // Matched by prefix because the rest of the code varies; whatever follows, the host still shows
  // that it is being controlled.
  if (code.startsWith(QLatin1String("quality_adapt:")) || code.startsWith(QLatin1String("signal_")))
    return QStringLiteral("正在被远程控制");
  // Codes the host has no wording of its own for take the general label, such as "video_stalled".
  // An unprefixed state name also gets there, and so reads "已连接" when connected.
  return status(code);
}

QString SessionLabels::failReason(const QString& code) {
  static const QHash<QString, QString> kLabels = {
      {QStringLiteral("agent_offline"), QStringLiteral("被控离线")},
      {QStringLiteral("bad_device_password"), QStringLiteral("验证码错误")},
      {QStringLiteral("device_password_locked"), QStringLiteral("验证码错误次数过多，请稍后再试")},
      {QStringLiteral("ice_failed"), QStringLiteral("网络打洞失败")},
      {QStringLiteral("rejected"), QStringLiteral("对方已拒绝")},
      {QStringLiteral("hangup"), QStringLiteral("对方已挂断")},
      {QStringLiteral("rate_limited"), QStringLiteral("请求过于频繁，请稍后再试")},
      {QStringLiteral("device_busy"), QStringLiteral("设备正忙（若无人控制，请稍候再试，旧连接会自动释放）")},
      {QStringLiteral("ring_timeout"), QStringLiteral("对方未接听")},
      {QStringLiteral("connect_timeout"), QStringLiteral("建连超时")},
      {QStringLiteral("viewer_disconnected"), QStringLiteral("主控已断开")},
      {QStringLiteral("agent_disconnected"), QStringLiteral("被控已断开")},
      {QStringLiteral("agent_reconnected"), QStringLiteral("被控端已重新上线")},
      {QStringLiteral("superseded"), QStringLiteral("已有新的连接请求")},
      {QStringLiteral("user_disabled"), QStringLiteral("账号已被禁用")},
      {QStringLiteral("admin_kicked"), QStringLiteral("会话已被管理员结束")},
      {QStringLiteral("device_not_found"), QStringLiteral("未找到该识别码")},
      {QStringLiteral("session_not_found"), QStringLiteral("会话已结束")},
      {QStringLiteral("not_logged_in"), QStringLiteral("未登录")},
      {QStringLiteral("unauthorized"), QStringLiteral("登录已失效，请重新登录")},
      {QStringLiteral("agent_start_failed"), QStringLiteral("被控端未能开始会话，请重试")},
  };
  // Without this, an empty code would come back as an empty label and the user would see no
  // reason.
  if (code.isEmpty()) return QStringLiteral("连接失败");
  // The code is its own default. ApiErrors compares the result with the code to tell whether a
  // label exists, so a general text here would end up in its messages as if it were a real label.
  return kLabels.value(code, code);
}

QString SessionLabels::mode(const std::optional<QString>& mode) {
  // A missing mode becomes an empty string and so ends as unknown. Case is ignored, but the whole
  // word must match: "P2P" is direct, "p2p-udp" is unknown.
  const QString lower = mode.value_or(QString()).toLower();
  if (lower == QLatin1String("p2p")) return QStringLiteral("直连 P2P");
  if (lower == QLatin1String("relay")) return QStringLiteral("中继 TURN");
  return QStringLiteral("模式未知");
}

}  // namespace halvoren
