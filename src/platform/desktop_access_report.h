#pragma once

#include "models/desktop_access.h"

namespace halvoren {

// Reports which backend serves capture and input, for the permission panel and the home screen.
// Registered where the platform decides it at run time (Linux); elsewhere the platform is known
// when building.
class DesktopAccessReport {
 public:
  virtual ~DesktopAccessReport() = default;
  virtual DesktopAccess current() = 0;
};

}  // namespace halvoren
