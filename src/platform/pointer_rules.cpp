/*
 * Turns viewer pointer input into desktop terms: a capture binding is resolved to one display, a
 * normalized position is scaled into that display's rectangle, and wheel deltas become line
 * counts. The result of chooseCaptureDisplay has the type toGlobal takes, so a failed choice
 * travels on as nullopt and ends in the fallback area. PointerState is the one mutable piece, and
 * its pressed flags decide whether a move drags.
 */
#include "platform/pointer_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace halvoren::pointer_rules {

namespace {
std::optional<int> toIntIfFits(const QString& digits) {
  bool ok = false;
  const int value = digits.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

bool validIndex(std::optional<int> index, size_t size) {
  return index && *index >= 0 && static_cast<size_t>(*index) < size;
}

}  // namespace

double clampUnit(double v) {
  // Comparisons with NaN are false, so std::clamp would hand it back unchanged and it would spread
  // into the coordinates.
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.0, 1.0);
}

std::optional<int> parseScreenSourceId(const std::optional<QString>& id) {
  if (!id || id->isEmpty()) return std::nullopt;
  // Signs are accepted, so "-1" parses to -1 here and is turned away later by validIndex.
  static const QRegularExpression wholeInteger(QStringLiteral("^[+-]?[0-9]+$"));
  if (wholeInteger.match(*id).hasMatch()) return toIntIfFits(*id);
  static const QRegularExpression screenId(QStringLiteral("^screen:([0-9]+)(?::[0-9]+)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
  const auto m = screenId.match(*id);
  if (!m.hasMatch()) return std::nullopt;
  // In "screen:1:0" group 1 is "1"; the second number is checked for form and then ignored.
  return toIntIfFits(m.captured(1));
}

std::optional<DisplayRect> chooseCaptureDisplay(const std::vector<DisplayRect>& displays,
                                                const std::function<std::optional<DisplayRect>()>& primary,
                                                const CaptureBinding& binding) {
  if (displays.empty()) return primary();

  if (binding.sourceId) {
    // The position in sourceIds doubles as the index into displays: the second id picks
    // displays[1]. A position past the end falls through to the id's own number.
    const qsizetype position = binding.sourceIds.indexOf(*binding.sourceId);
    if (position >= 0 && static_cast<size_t>(position) < displays.size()) return displays[position];
  }
  const auto parsed = parseScreenSourceId(binding.sourceId);
  if (validIndex(parsed, displays.size())) return displays[*parsed];

  if (!binding.frameWidth || !binding.frameHeight) return primary();
  const int fw = *binding.frameWidth;
  const int fh = *binding.frameHeight;
  if (fw < 1 || fh < 1) return primary();

  // Two displays of 1920x1080 both match a 1920x1080 frame; they then tie at scale 1 below as
  // well, so the primary is asked.
  std::vector<const DisplayRect*> exact;
  for (const auto& d : displays)
    if (std::lround(d.width) == fw && std::lround(d.height) == fh) exact.push_back(&d);
  if (exact.size() == 1) return *exact.front();

  // A HiDPI capture reports pixels while displays are listed in points: the same display shows
  // up at 2x (or another moderate factor) with the same proportions.
  std::vector<const DisplayRect*> proportional;
  for (const auto& d : displays) {
    if (d.width <= 0 || d.height <= 0) continue;
    // A 2880x1800 frame on a 1440x900 display gives 2.0 on both axes and matches; a 1920x1080
    // frame gives 1.33 against 1.2 and does not.
    const double scale = fw / d.width;
    if (scale > 0.5 && scale < 3.0 && std::abs(scale - fh / d.height) < 0.02) proportional.push_back(&d);
  }
  if (proportional.size() == 1) return *proportional.front();

  return primary();
}

MappedPoint toGlobal(double nx, double ny, const std::optional<DisplayRect>& display) {
  nx = clampUnit(nx);
  ny = clampUnit(ny);
  if (display && display->width > 0 && display->height > 0)
    return MappedPoint{display->x + nx * display->width, display->y + ny * display->height, *display};
  return MappedPoint{nx * kFallbackWidth, ny * kFallbackHeight,
                     DisplayRect{0, 0, kFallbackWidth, kFallbackHeight}};
}

int wheelLines(int delta) {
  if (delta == 0) return 0;
  // std::lround rounds halves away from zero, as wanted for ±60, ±180, …
  long lines = std::lround(static_cast<double>(delta) / kWheelUnitsPerLine);
  // A delta of 30 is 0.25 lines and rounds to 0; lifting it to one line keeps small scroll steps
  // from vanishing.
  if (lines == 0) lines = delta < 0 ? -1 : 1;
  // A delta of 3000 is 25 lines and is cut to 20.
  return static_cast<int>(std::clamp<long>(lines, -kMaxWheelLines, kMaxWheelLines));
}

// The comparison is case-sensitive, so "Right" counts as left.
PointerButton pointerButtonFromName(const QString& name) {
  if (name == QLatin1String("right")) return PointerButton::Right;
  if (name == QLatin1String("middle")) return PointerButton::Middle;
  return PointerButton::Left;
}

void PointerState::setPressed(PointerButton button, bool pressed) {
  switch (button) {
    case PointerButton::Left:
      left = pressed;
      break;
    case PointerButton::Right:
      right = pressed;
      break;
    case PointerButton::Middle:
      middle = pressed;
      break;
  }
}

std::optional<PointerButton> PointerState::dragButton() const {
  if (left) return PointerButton::Left;
  if (right) return PointerButton::Right;
  if (middle) return PointerButton::Middle;
  return std::nullopt;
}

}  // namespace halvoren::pointer_rules
