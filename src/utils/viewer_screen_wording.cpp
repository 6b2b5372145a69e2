/*
 * Builds the two viewer texts that enclose a value in brackets.
 */
#include "utils/viewer_screen_wording.h"

namespace halvoren {

QString ViewerScreenWording::pickSourceCurrent(const QString& name) {
  return QStringLiteral("切换屏幕源（当前：") + name + QStringLiteral("）");
}

// Two spaces set the bracketed code apart.
QString ViewerScreenWording::lanRowDetail(const QString& address, const QString& code) {
  return address + QStringLiteral("  (识别码: ") + code + QStringLiteral(")");
}

}  // namespace halvoren
