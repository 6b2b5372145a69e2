#pragma once

#include "platform/system_opener.h"

namespace halvoren {

// Opens through the desktop's default handler (xdg-open).
class XdgSystemOpener final : public ProgramSystemOpener {
 public:
  explicit XdgSystemOpener(Clock& clock = systemClock());
};

}  // namespace halvoren
