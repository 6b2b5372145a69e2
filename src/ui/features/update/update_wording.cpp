#include "ui/features/update/update_wording.h"
#include "platform/system_opener.h"

namespace halvoren {

QString UpdateWording::upToDate() {
  return QStringLiteral("已是最新版本");
}
QString UpdateWording::checkFailed() {
  return QStringLiteral("检查更新失败，请稍后重试");
}
QString UpdateWording::later() {
  return QStringLiteral("稍后");
}
QString UpdateWording::cancel() {
  return QStringLiteral("取消");
}
QString UpdateWording::downloadAndInstall() {
  return QStringLiteral("下载并安装");
}
QString UpdateWording::openInstaller() {
  return QStringLiteral("打开安装包");
}
QString UpdateWording::downloadFailed() {
  return QStringLiteral("下载失败，请重试");
}
QString UpdateWording::installFailed(DesktopPlatform platform) {
  if (platform == DesktopPlatform::MacOs)
    return QStringLiteral("自动安装失败，请点击「打开安装包」，将 Halvoren 拖入「应用程序」文件夹");
  return QStringLiteral("自动安装失败，请点击「打开安装包」，用系统的软件安装器完成安装");
}
QString UpdateWording::digestFailed() {
  return QStringLiteral("校验失败，请重新下载");
}
QString UpdateWording::title(const QString& latest) {
  return QStringLiteral("发现新版本 ") + latest;
}
QString UpdateWording::currentVersion(const QString& version) {
  return QStringLiteral("当前版本 ") + version;
}
QString UpdateWording::downloading(int percent) {
  return QStringLiteral("下载中 %1%").arg(percent);
}
QString UpdateWording::updateFailed(const QString& error) {
  return QStringLiteral("更新失败：") + error;
}
QString UpdateWording::failureText(const std::exception& error) {
  if (const auto* open = dynamic_cast<const OpenFailure*>(&error); open && open->message.isEmpty())
    return QStringLiteral("无法打开安装包");
  return QString::fromStdString(error.what());
}
QString UpdateWording::openFailed(const QString& error) {
  return QStringLiteral("无法打开安装包：") + error;
}

}  // namespace halvoren
