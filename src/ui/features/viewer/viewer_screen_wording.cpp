#include "ui/features/viewer/viewer_screen_wording.h"

#include "wording/viewer_wording.h"

namespace halvoren {

QString ViewerScreenWording::pickSourceCurrent(const QString& name) {
  return QStringLiteral("切换屏幕源（当前：") + name + QStringLiteral("）");
}

QString ViewerScreenWording::lanRowDetail(const QString& address, const QString& code) {
  return address + QStringLiteral("  (识别码: ") + code + QStringLiteral(")");
}

QString ViewerScreenWording::sendFailed(const QString& error) {
  return ViewerWording::hostRefusal(error).value_or(QStringLiteral("发送失败：") + error);
}

QString ViewerScreenWording::fileFailed(const QString& error) {
  return ViewerWording::hostRefusal(error).value_or(QStringLiteral("文件传输失败：") + error);
}

}  // namespace halvoren
