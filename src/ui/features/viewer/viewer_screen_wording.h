#pragma once

#include <QString>

namespace halvoren {

// What a viewer tab's screen and the connection dialogs say to the user. Quoted exactly.
class ViewerScreenWording {
 public:
  // Header tools.
  static QString sourceLine(const QString& name) { return QStringLiteral("屏幕：") + name; }
  static QString viewOnlyOn() { return QStringLiteral("当前：只看不控（点击恢复控制）"); }
  static QString viewOnlyOff() { return QStringLiteral("只看不控"); }
  static QString privacyOn() { return QStringLiteral("关闭对方隐私黑屏"); }
  static QString privacyOff() { return QStringLiteral("对方隐私黑屏"); }
  static QString pickSource() { return QStringLiteral("切换屏幕源"); }
  static QString pickSourceCurrent(const QString& name);
  static QString screenshot() { return QStringLiteral("截屏"); }
  static QString enterFullScreen() { return QStringLiteral("全屏"); }
  static QString leaveFullScreen() { return QStringLiteral("退出全屏"); }
  static QString syncClipboard() { return QStringLiteral("同步剪贴板（文本/图片/文件）"); }
  static QString sendFile() { return QStringLiteral("发送文件"); }
  static QString soundOn() { return QStringLiteral("关闭对方声音"); }
  static QString soundOff() { return QStringLiteral("播放对方声音"); }
  static QString soundMissing() { return QStringLiteral("对方未传输声音"); }
  static QString volume() { return QStringLiteral("音量"); }
  static QString maximizeCell() { return QStringLiteral("放大这一路"); }
  static QString reconnect() { return QStringLiteral("重新连接"); }
  static QString fileFallbackName() { return QStringLiteral("文件"); }

  // Source picker.
  static QString sourceSheetTitle() { return QStringLiteral("选择对方屏幕"); }
  static QString sourceSheetCurrent(const QString& name) { return QStringLiteral("当前：") + name; }
  static QString sourceSheetCurrentUnknown() { return QStringLiteral("当前：未知（切换后会显示）"); }
  static QString sourceCurrentMark() { return QStringLiteral("当前"); }
  static QString sourceOrdinal(int n) { return QStringLiteral("显示器 %1").arg(n); }

  // Notices.
  static QString noSources() { return QStringLiteral("对方未返回屏幕源，请确认已连接且被控端支持"); }
  static QString sourcesFailed(const QString& error) { return QStringLiteral("无法获取对方屏幕：") + error; }
  static QString screenshotSaved(const QString& path) { return QStringLiteral("截屏已保存至 ") + path; }
  static QString screenshotFailed(const QString& error) { return QStringLiteral("截屏失败: ") + error; }
  static QString clipboardPushed() { return QStringLiteral("已同步剪贴板到对方（文本/图片/文件）"); }
  static QString clipboardPushFailed(const QString& error) {
    return QStringLiteral("剪贴板同步失败：") + error;
  }
  // A refusal code of the host is said as what it means.
  static QString sendFailed(const QString& error);
  static QString fileSent(const QString& name) { return QStringLiteral("已发送 ") + name; }
  static QString fileSaved(const QString& path) { return QStringLiteral("已保存到 ") + path; }
  static QString fileFailed(const QString& error);
  static QString fileCancelled() { return QStringLiteral("已取消文件传输"); }
  static QString clipboardReceived() { return QStringLiteral("已同步对方剪贴板（文本/图片）"); }
  static QString sourceSwitchFailed() { return QStringLiteral("切换屏幕失败，请重试"); }

  // Add-connection dialog.
  static QString addDialogTitle() { return QStringLiteral("再连一台"); }
  static QString codeLabel() { return QStringLiteral("识别码"); }
  static QString passwordLabel() { return QStringLiteral("验证码"); }
  static QString recentLabel() { return QStringLiteral("最近连接"); }
  static QString cancel() { return QStringLiteral("取消"); }
  static QString connect() { return QStringLiteral("连接"); }

  // LAN scan dialog.
  static QString lanDialogTitle() { return QStringLiteral("局域网设备"); }
  // A host whose discovery reply carried no name.
  static QString unknownDevice() { return QStringLiteral("未知设备"); }
  static QString rescan() { return QStringLiteral("重新扫描"); }
  static QString scanning() { return QStringLiteral("正在发送安全 UDP 探测..."); }
  static QString nothingFound() { return QStringLiteral("未发现同网段被控端设备。"); }
  static QString lanRowDetail(const QString& address, const QString& code);
  static QString close() { return QStringLiteral("关闭"); }
};

}  // namespace halvoren
