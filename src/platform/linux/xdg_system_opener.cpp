#include "platform/linux/xdg_system_opener.h"

namespace halvoren {

// xdg-open may wait for the application it started, so a slow one has done its part.
XdgSystemOpener::XdgSystemOpener(Clock& clock)
    : ProgramSystemOpener(QStringLiteral("xdg-open"), clock, Slow::leaveRunning) {}

}  // namespace halvoren
