#include "services/viewer/viewer_notice.h"

#include <QLatin1String>

namespace halvoren {

bool isHostRefusal(const QString& code) {
  return code == QLatin1String("control_not_allowed") || code == QLatin1String("clipboard_not_allowed") ||
         code == QLatin1String("files_not_allowed") || code == QLatin1String("too_many_files") ||
         code == QLatin1String("insufficient_space");
}

}  // namespace halvoren
