#pragma once

#include "platform/desktop_access_report.h"
#include "platform/linux/desktop_backend_selector.h"

#include <memory>

namespace halvoren {

// The desktop access the process's backend selector found, for the registry.
class SelectorDesktopAccessReport final : public DesktopAccessReport {
 public:
  explicit SelectorDesktopAccessReport(std::shared_ptr<DesktopBackendSelector> selector)
      : _selector(std::move(selector)) {}
  DesktopAccess current() override { return _selector->access(); }

 private:
  std::shared_ptr<DesktopBackendSelector> _selector;
};

}  // namespace halvoren
