/*
 * Supplies fixed user-facing texts by value, with no state or lookup, so the calls need no
 * particular order.
 */
#include "wording/app_wording.h"

namespace halvoren {

QString AppWording::lanConnectFailed() {
  // ApiErrors::friendly() holds the same sentence as its own literal for the "lan_connect_failed"
  // code.
  return QStringLiteral("无法连接到局域网设备");
}

QString AppWording::thisComputer() {
  return QStringLiteral("这台电脑");
}

QString AppWording::openFailed() {
  return QStringLiteral("无法打开安装包");
}

QString AppWording::shareQualityLow() {
  return QStringLiteral("流畅（低）");
}

QString AppWording::shareQualityMid() {
  return QStringLiteral("均衡（中）");
}

QString AppWording::shareQualityHigh() {
  return QStringLiteral("清晰（高）");
}

QString AppWording::shareQualityRelay() {
  return QStringLiteral("中继（限速）");
}

}  // namespace halvoren
