#pragma once

#include "platform/input_injector.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Rules shared by every input-injection backend: which display a capture binding selects, how
// normalized positions become desktop coordinates, wheel rounding and the pressed-button state.
namespace halvoren::pointer_rules {

// The area positions fall back to when no display geometry is known at all.
inline constexpr double kFallbackWidth = 1440;
inline constexpr double kFallbackHeight = 900;

// Where a button event lands before any move has been seen: the middle of the display.
inline constexpr double kStartX = 0.5;
inline constexpr double kStartY = 0.5;

inline constexpr int kWheelUnitsPerLine = 120;
inline constexpr int kMaxWheelLines = 20;

// "7" → 7, "screen:1:0" / "SCREEN:1" → 1; anything else (absent, empty, other forms, out of
// int range) → nothing.
std::optional<int> parseScreenSourceId(const std::optional<QString>& id);

// The display a capture binding selects, in this order: the primary when no display is listed;
// the display at the source id's position in the id list; the display at the index the id
// names; by frame size, exactly one display of that exact size, else exactly one of the same
// proportions at a plausible scale; otherwise the primary. `primary` is asked only when needed.
std::optional<DisplayRect> chooseCaptureDisplay(const std::vector<DisplayRect>& displays,
                                                const std::function<std::optional<DisplayRect>()>& primary,
                                                const CaptureBinding& binding);

struct MappedPoint {
  double x = 0;
  double y = 0;
  // The area the point was mapped into: the display, or the fallback area.
  DisplayRect area;
};

// v clamped to 0..1; NaN counts as 0.
double clampUnit(double v);

// Clamps nx, ny to 0..1 and maps them across `display`; a missing or empty display maps onto
// the fallback area at the origin.
MappedPoint toGlobal(double nx, double ny, const std::optional<DisplayRect>& display);

// delta / 120 rounded half away from zero, at least one line for any non-zero delta, at most
// 20 lines either way. 0 for 0.
int wheelLines(int delta);

enum class PointerButton { Left, Right, Middle };

// "right" and "middle" name themselves; every other value is the left button.
PointerButton pointerButtonFromName(const QString& name);

// The pointer as the viewer last left it. Lives as long as the injector: only button events
// change the pressed flags, so a press whose release never arrives keeps later moves dragging.
struct PointerState {
  double x = kStartX;
  double y = kStartY;
  bool left = false;
  bool right = false;
  bool middle = false;

  void setPressed(PointerButton button, bool pressed);
  // The button a move drags with; when several are held, left wins over right over middle.
  std::optional<PointerButton> dragButton() const;
};

}  // namespace halvoren::pointer_rules
