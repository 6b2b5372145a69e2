#include "wording/lan_wording.h"

namespace halvoren {

QString LanWording::unknownDeviceName() {
  return QStringLiteral("未知设备");
}

}  // namespace halvoren
