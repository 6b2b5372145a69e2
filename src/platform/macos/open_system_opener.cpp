/*
 * Binds the program opener to /usr/bin/open; running it and reporting failures stay in the base
 * class.
 */
#include "platform/macos/open_system_opener.h"

namespace halvoren {

OpenSystemOpener::OpenSystemOpener(Clock& clock)
    : ProgramSystemOpener(QStringLiteral("/usr/bin/open"), clock) {}

}  // namespace halvoren
