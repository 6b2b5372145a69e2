#pragma once

#include "platform/desktop_platform.h"

#include <QString>

namespace halvoren {

// The home screen: this machine's panel, the remote panel, recents and file messages.
class HomeWording {
 public:
  static QString tagline() { return QStringLiteral("打洞优先的远程桌面"); }
  static QString version(const QString& v) { return QStringLiteral("v") + v; }
  static QString refreshOnline() { return QStringLiteral("刷新上线"); }

  static QString localHeading() { return QStringLiteral("本机设备"); }
  static QString localHint() { return QStringLiteral("把识别码和验证码发给对方，对方即可直接控制本机。"); }
  static QString accessibilityBanner(DesktopPlatform platform = kDesktopPlatform) {
    if (platform == DesktopPlatform::MacOs)
      return QStringLiteral("未授权辅助功能：远程鼠标点击无效。点此去开启。");
    return QStringLiteral("键鼠注入不可用：X 服务器缺少 XTEST 扩展，远程鼠标点击无效。");
  }
  static QString codeLabel() { return QStringLiteral("识别码"); }
  static QString passwordLabel() { return QStringLiteral("验证码"); }
  static QString codePlaceholder() { return QStringLiteral("··· ··· ···"); }
  static QString copyCode() { return QStringLiteral("复制识别码"); }
  static QString copyPassword() { return QStringLiteral("复制验证码"); }
  static QString noPassword() { return QStringLiteral("未设置（请点换一个）"); }
  static QString hide() { return QStringLiteral("隐藏"); }
  static QString show() { return QStringLiteral("显示"); }
  static QString newPassword() { return QStringLiteral("换一个"); }
  static QString copied(const QString& label) { return QStringLiteral("已复制") + label; }
  static QString sendFile() { return QStringLiteral("发送文件给对方"); }
  static QString sending() { return QStringLiteral("发送中…"); }
  static QString hangup() { return QStringLiteral("断开远程控制"); }
  static QString hungUp() { return QStringLiteral("已断开远程控制"); }
  static QString sendFailed(const QString& error) { return QStringLiteral("发送失败：") + error; }

  static QString remoteHeading() { return QStringLiteral("远程控制"); }
  static QString remoteHint() { return QStringLiteral("输入对方识别码与验证码即可直连控制，优先打洞。"); }
  static QString remoteCodeLabel() { return QStringLiteral("对方识别码"); }
  static QString lanDiscover() { return QStringLiteral("发现局域网设备"); }
  static QString codeHint() { return QStringLiteral("123 456 789 (或局域网IP)"); }
  static QString remotePasswordLabel() { return QStringLiteral("对方验证码"); }
  static QString passwordHint() { return QStringLiteral("验证码"); }
  static QString recents() { return QStringLiteral("最近连接"); }
  static QString recentsLimit() { return QStringLiteral("最多 20 条"); }
  static QString connect() { return QStringLiteral("立即连接"); }
  static QString fillBoth() { return QStringLiteral("请填写对方识别码和验证码"); }
  static QString remark() { return QStringLiteral("备注"); }
  static QString remove() { return QStringLiteral("删除"); }
  static QString editRemarkTitle() { return QStringLiteral("编辑备注"); }
  static QString remarkHint() { return QStringLiteral("例如：公司电脑、家里主机"); }
  static QString cancel() { return QStringLiteral("取消"); }
  static QString save() { return QStringLiteral("保存"); }

  static QString controlling(int tabs) { return QStringLiteral("正在控制 %1 台设备").arg(tabs); }
  static QString tabTitleSeparator() { return QStringLiteral("、"); }
  static QString backToViewer() { return QStringLiteral("回到画面"); }

  static QString file() { return QStringLiteral("文件"); }
  static QString receiving() { return QStringLiteral("正在接收"); }
  static QString sendingFile() { return QStringLiteral("正在发送"); }
  static QString cancelTransfer() { return QStringLiteral("取消传输"); }

  static QString clipboardReceived() { return QStringLiteral("已同步对方剪贴板（文本/图片）"); }
  static QString fileSent(const QString& name) { return QStringLiteral("已发送 ") + name; }
  static QString fileSaved(const QString& path) { return QStringLiteral("已收到文件并保存到 ") + path; }
  static QString fileFailed(const QString& error) {
    // The owner turned receiving off; a viewer's offer refused for it is no failure.
    if (error == QLatin1String("files_not_allowed"))
      return QStringLiteral("已拒收对方发来的文件（已关闭“允许对方发送文件”）");
    return QStringLiteral("文件传输失败：") + error;
  }
  static QString fileCancelled() { return QStringLiteral("已取消文件传输"); }
};

}  // namespace halvoren
