#include "platform/linux/xdg_system_opener.h"

namespace halvoren {

XdgSystemOpener::XdgSystemOpener(Clock& clock) : ProgramSystemOpener(QStringLiteral("xdg-open"), clock) {}

}  // namespace halvoren
