#pragma once

#include "platform/system_opener.h"

namespace halvoren {

// Opens through Launch Services (/usr/bin/open).
class OpenSystemOpener final : public ProgramSystemOpener {
 public:
  explicit OpenSystemOpener(Clock& clock = systemClock());
};

}  // namespace halvoren
