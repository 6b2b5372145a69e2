#pragma once

#include "wording/viewer_wording.h"

#include <QString>

namespace halvoren {

// What the command-line modes say on standard error. Option names stay as typed.
class CommandLineWording {
 public:
  // A bad command line; always followed by seeHelp().
  static QString unknownOption(const QString& arg) { return QStringLiteral("未知选项 %1").arg(arg); }
  static QString notAnOption(const QString& arg) { return QStringLiteral("多余的参数 %1").arg(arg); }
  static QString needsValue(const QString& option) { return QStringLiteral("%1 需要一个值").arg(option); }
  static QString takesNoValue(const QString& option) { return QStringLiteral("%1 不带值").arg(option); }
  static QString givenTwice(const QString& option) { return QStringLiteral("%1 只能给一次").arg(option); }
  static QString twoModes(const QString& first, const QString& second) {
    return QStringLiteral("%1 和 %2 不能同时使用").arg(first, second);
  }
  // `modes`: the modes the option belongs to, already joined ("--view 或 --lan").
  static QString onlyWith(const QString& option, const QString& modes) {
    return QStringLiteral("%1 只能与 %2 同用").arg(option, modes);
  }
  static QString onlyForTheWindow(const QString& option) {
    return QStringLiteral("%1 只用于打开桌面应用，不能与无窗口的模式同用").arg(option);
  }
  static QString orJoiner() { return QStringLiteral(" 或 "); }
  static QString passwordNotOnCommandLine() {
    return QStringLiteral(
        "密码不能写在命令行上：账号密码取自 HALVOREN_PASSWORD，设备验证码取自 "
        "HALVOREN_DEVICE_PASSWORD，未设置时各读标准输入的一行");
  }
  static QString seeHelp() { return QStringLiteral("（halvoren --help 查看用法）"); }

  // Checks of the viewer's options.
  static QString lanNeedsAddress() { return QStringLiteral("--lan 需要一个 IPv4 地址，例如 192.168.1.20"); }
  static QString viewNeedsCode() { return QStringLiteral("--view 需要对方的识别码"); }
  static QString sendNeedsFile() { return QStringLiteral("--send 需要一个已存在的文件"); }
  static QString holdSendNeedsHold() { return QStringLiteral("--hold-send 需要 --hold 和一个已存在的文件"); }
  static QString holdAlone() { return QStringLiteral("--hold 不能与 --snapshot 或 --send 同用"); }
  static QString timeoutNeedsNumber() { return QStringLiteral("--timeout-ms 需要一个正整数（毫秒）"); }

  // Why a run ended.
  static QString notSignedIn() {
    return QStringLiteral("未登录：首次运行请加 --email 邮箱（账号密码取自 HALVOREN_PASSWORD 或标准输入）");
  }
  static QString signInExpired() {
    return QStringLiteral(
        "登录已失效：请加 --email 邮箱重新登录（账号密码取自 HALVOREN_PASSWORD 或标准输入）");
  }
  static QString signInFailed(const QString& reason) { return QStringLiteral("登录失败：") + reason; }
  static QString noRtcBackend() { return QStringLiteral("此版本没有 WebRTC 组件"); }
  static QString noPicture() { return QStringLiteral("在限定时间内没有收到画面"); }
  static QString cannotWrite(const QString& path) { return QStringLiteral("无法写入 %1").arg(path); }
  // A refusal of the host is said as what it means, its code kept for scripts.
  static QString sendFailed(const QString& reason) {
    if (const std::optional<QString> refusal = ViewerWording::hostRefusal(reason))
      return QStringLiteral("发送失败：%1 (%2)").arg(*refusal, reason);
    return QStringLiteral("发送失败：") + reason;
  }
  // A notice of the viewer, as the desktop viewer shows it.
  static QString viewerNotice(const QString& text) { return QStringLiteral("提示：") + text; }
};

}  // namespace halvoren
