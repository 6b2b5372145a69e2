#include "ui/features/settings/settings_wording.h"

namespace halvoren {

QString SettingsWording::heading() {
  return QStringLiteral("设置");
}
QString SettingsWording::subtitle() {
  return QStringLiteral("连接、无人值守与共享画面相关选项。");
}
QString SettingsWording::servicePanel() {
  return QStringLiteral("服务");
}
QString SettingsWording::apiAddress() {
  return QStringLiteral("API 地址");
}
QString SettingsWording::website() {
  return QStringLiteral("官网");
}
QString SettingsWording::localStatus() {
  return QStringLiteral("本机状态");
}
QString SettingsWording::publicStun() {
  return QStringLiteral("使用公共 STUN 服务器");
}
QString SettingsWording::publicStunHint() {
  return QStringLiteral("关闭后只使用服务端下发的 STUN/TURN，自建或离线部署时不会访问任何公共服务器");
}
QString SettingsWording::permissionsPanel(DesktopPlatform platform) {
  if (platform == DesktopPlatform::MacOs) return QStringLiteral("macOS 权限");
  return QStringLiteral("本机权限（X11）");
}
QString SettingsWording::permissionsHint(DesktopPlatform platform) {
  if (platform == DesktopPlatform::MacOs)
    return QStringLiteral("被控端键鼠注入需要「辅助功能」权限；屏幕共享需要「屏幕录制」权限。");
  return QStringLiteral(
      "X11 桌面无需单独授权：键鼠注入使用 X 服务器的 XTEST 扩展，屏幕共享读取 X 服务器的画面。");
}
QString SettingsWording::accessibilityGranted(DesktopPlatform platform) {
  if (platform == DesktopPlatform::MacOs) return QStringLiteral("辅助功能：已授权");
  return QStringLiteral("键鼠注入：可用");
}
QString SettingsWording::accessibilityMissing(DesktopPlatform platform) {
  if (platform == DesktopPlatform::MacOs) return QStringLiteral("辅助功能：未授权（远程点击会无效）");
  return QStringLiteral("键鼠注入：不可用（X 服务器缺少 XTEST 扩展，远程点击会无效）");
}
QString SettingsWording::screenCaptureGranted(DesktopPlatform platform) {
  if (platform == DesktopPlatform::MacOs) return QStringLiteral("屏幕录制：已授权");
  return QStringLiteral("屏幕共享：可用");
}
QString SettingsWording::screenCaptureMissing(DesktopPlatform platform) {
  if (platform == DesktopPlatform::MacOs) return QStringLiteral("屏幕录制：未授权（远程画面会黑屏）");
  return QStringLiteral("屏幕共享：不可用（无法读取 X 服务器的画面）");
}
QString SettingsWording::openPermission() {
  return QStringLiteral("去开启");
}
QString SettingsWording::unattendedPanel() {
  return QStringLiteral("无人值守");
}
QString SettingsWording::unattendedText() {
  return QStringLiteral("对方知道识别码与验证码即可直接控制本机，无需接听确认。");
}
QString SettingsWording::unattendedHint(DesktopPlatform platform) {
  if (platform == DesktopPlatform::MacOs)
    return QStringLiteral("请在系统设置中允许 Halvoren 的辅助功能与屏幕录制。");
  return QStringLiteral("请保持本机已登录桌面，并让 Halvoren 在其中运行。");
}
QString SettingsWording::launchAtLogin() {
  return QStringLiteral("开机自动启动");
}
QString SettingsWording::launchAtLoginHint() {
  return QStringLiteral("登录系统后自动启动 Halvoren");
}
QString SettingsWording::clipboardPanel() {
  return QStringLiteral("剪贴板");
}
QString SettingsWording::clipboardAutoSync() {
  return QStringLiteral("自动同步剪贴板");
}
QString SettingsWording::clipboardAutoSyncHint() {
  return QStringLiteral("关闭后，远程会话不再自动收发剪贴板内容；仍可在远程窗口中手动同步");
}
QString SettingsWording::allowancesPanel() {
  return QStringLiteral("被控时允许");
}
QString SettingsWording::allowControl() {
  return QStringLiteral("允许对方控制本机");
}
QString SettingsWording::allowControlHint() {
  return QStringLiteral("关闭后对方只能观看，鼠标和键盘操作不会作用到本机");
}
QString SettingsWording::allowFiles() {
  return QStringLiteral("允许对方发送文件");
}
QString SettingsWording::allowFilesHint() {
  return QStringLiteral("关闭后拒收对方发来的文件，不写入任何内容");
}
QString SettingsWording::allowClipboard() {
  return QStringLiteral("允许对方同步剪贴板");
}
QString SettingsWording::allowClipboardHint() {
  return QStringLiteral("关闭后忽略对方发来的剪贴板内容；本机剪贴板仍会同步给对方");
}
QString SettingsWording::soundPanel() {
  return QStringLiteral("声音");
}
QString SettingsWording::sound() {
  return QStringLiteral("传输声音");
}
QString SettingsWording::shareSoundHint() {
  return QStringLiteral("本机被远程查看时，把本机播放的声音一起传给对方");
}
QString SettingsWording::playSoundHint() {
  return QStringLiteral("查看远程电脑时，播放对方电脑的声音");
}
QString SettingsWording::sharePanel() {
  return QStringLiteral("共享画面");
}
QString SettingsWording::quality() {
  return QStringLiteral("画质");
}
QString SettingsWording::screenSource() {
  return QStringLiteral("屏幕源");
}
QString SettingsWording::defaultScreen() {
  return QStringLiteral("默认（第一块屏幕）");
}
QString SettingsWording::aboutTagline() {
  return QStringLiteral("打洞优先的远程桌面：识别码连接、P2P 优先、TURN 兜底。");
}
QString SettingsWording::checkUpdate() {
  return QStringLiteral("检查更新");
}
QString SettingsWording::aboutTitle() {
  return QStringLiteral("关于 Halvoren");
}
QString SettingsWording::close() {
  return QStringLiteral("关闭");
}
QString SettingsWording::versionLine(const QString& version) {
  return QStringLiteral("v") + version;
}

QString SettingsWording::shareQuality(const QString& id) {
  if (id == QLatin1String("mid")) return QStringLiteral("均衡（中）");
  if (id == QLatin1String("high")) return QStringLiteral("清晰（高）");
  if (id == QLatin1String("relay")) return QStringLiteral("中继（限速）");
  return QStringLiteral("流畅（低）");
}

}  // namespace halvoren
