#pragma once

namespace halvoren {

// What the host accepts from a viewer beyond watching its screen. A host owner turns these off
// to be looked at without being steered, sent files or given clipboard content.
struct ViewerAllowances {
  // Pointer and keyboard input is injected.
  bool control = true;
  // Files offered by the viewer are received.
  bool files = true;
  // Clipboard content from the viewer is put on the host's clipboard.
  bool clipboard = true;

  // Only what both allow.
  ViewerAllowances within(const ViewerAllowances& most) const {
    return {control && most.control, files && most.files, clipboard && most.clipboard};
  }

  bool operator==(const ViewerAllowances&) const = default;
};

}  // namespace halvoren
