/*
 * Formats the tab count: 2 and 4 give "再连一台（2/4）".
 */
#include "utils/viewer_wording.h"

namespace halvoren {

QString ViewerWording::addConnection(int openTabs, int limit) {
  return QStringLiteral("再连一台（%1/%2）").arg(openTabs).arg(limit);
}

}  // namespace halvoren
