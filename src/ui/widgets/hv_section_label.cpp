/*
 * Sets a heading's font in code and its colour by style sheet; the sheet names no font, so the two
 * do not compete.
 */
#include "ui/widgets/hv_section_label.h"

#include "ui/theme/halvoren_theme.h"

namespace halvoren::ui {

HvSectionLabel::HvSectionLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  QFont f = HalvorenTheme::font(12, QFont::Bold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.96);
  setFont(f);
  setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
}

}  // namespace halvoren::ui
