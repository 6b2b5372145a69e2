#include "ui/theme/halvoren_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>

namespace halvoren::ui {

namespace {
// One file per weight, from 400 to 800, all compiled in as Qt resources.
const char* const kOutfitFiles[] = {
    ":/halvoren/fonts/outfit-latin-400-normal.woff", ":/halvoren/fonts/outfit-latin-500-normal.woff",
    ":/halvoren/fonts/outfit-latin-600-normal.woff", ":/halvoren/fonts/outfit-latin-700-normal.woff",
    ":/halvoren/fonts/outfit-latin-800-normal.woff",
};
}  // namespace

// Scales the alpha the colour already has instead of replacing it: alpha 0.5 at opacity 0.4 gives
// 0.2, while an opaque colour ends at the opacity itself.
QColor HalvorenTheme::withOpacity(const QColor& colour, double opacity) {
  QColor c = colour;
  c.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return c;
}

// Alpha is written from 0 to 255 like the other channels, which Qt style sheets accept; CSS on the
// web expects 0 to 1 there. hairline() becomes "rgba(255,255,255,20)".
QString HalvorenTheme::css(const QColor& colour) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alpha());
}

bool HalvorenTheme::loadFonts() {
  // The database keeps faces once added; adding the same file again only wastes memory, so look
  // first whether the family is already there.
  if (QFontDatabase::families().contains(QStringLiteral("Outfit"))) return true;
  bool all = true;
  for (const char* file : kOutfitFiles) {
    // A negative id means the face was not registered. The loop goes on regardless, so one bad
    // file does not cost the other weights.
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
      qWarning().noquote() << "[theme] cannot load" << file;
      all = false;
    }
  }
  return all;
}

QStringList HalvorenTheme::textFamilies() {
  return {QStringLiteral("Outfit"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK")};
}

// The order is the order of preference: a character that one family lacks is looked up in the
// next, so Chinese text falls through to the CJK faces.
QStringList HalvorenTheme::codeFamilies() {
  return {QStringLiteral("JetBrains Mono"), QStringLiteral("Noto Sans Mono CJK SC"),
          QStringLiteral("Noto Sans CJK SC")};
}

QFont HalvorenTheme::font(int pixelSize, QFont::Weight weight) {
  QFont f;
  f.setFamilies(textFamilies());
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}

QFont HalvorenTheme::codeDisplay(int pixelSize, double letterSpacing) {
  QFont f;
  f.setFamilies(codeFamilies());
  f.setPixelSize(pixelSize);
  f.setWeight(QFont::Bold);
  // Absolute spacing is in pixels and does not grow with the font: 2.2 adds the same gap at size
  // 20 as at size 40.
  f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  // Steers the font matcher to a fixed-width face when none of the listed families is installed.
  f.setStyleHint(QFont::Monospace);
  return f;
}

void HalvorenTheme::setButtonKind(QAbstractButton* button, const char* kind) {
  // Property selectors are evaluated when a widget is polished, so a changed property alone leaves
  // the old look. The property has to be set before the unpolish and polish pair.
  button->setProperty("hvKind", QString::fromLatin1(kind));
  button->style()->unpolish(button);
  button->style()->polish(button);
}

void HalvorenTheme::setTextColour(QWidget* widget, const QColor& colour) {
  widget->setStyleSheet(QStringLiteral("color: %1;").arg(css(colour)));
}

QString HalvorenTheme::styleSheet() {
  const QString accent = css(HalvorenTheme::accent());
  const QString text = css(HalvorenTheme::text());
  const QString muted = css(HalvorenTheme::muted());
  const QString hair = css(hairline());
  const QString alert = css(HalvorenTheme::alert());
  QString s;
  s += QStringLiteral("QWidget { color: %1; }\n").arg(text);
  s += QStringLiteral("QToolTip { color: %1; background: %2; border: 1px solid %3; padding: 4px 8px; }\n")
           .arg(text, css(dialog()), hair);
  // Fields: filled, dense, hairline border, accent border on focus.
  s += QStringLiteral(
           "QLineEdit, QPlainTextEdit { background: rgba(255,255,255,10); border: 1px solid %1;"
           " border-radius: 10px; padding: 9px 12px; selection-background-color: %2; }\n"
           // Hidden text shows as bullets (U+2022), not the style's large discs.
           "QLineEdit { lineedit-password-character: 8226; }\n"
           "QLineEdit:focus, QPlainTextEdit:focus { border: 1.4px solid %3; padding: 8.6px 11.6px; }\n"
           "QLineEdit[hvError=\"true\"] { border-color: %4; }\n")
           .arg(hair, css(withOpacity(HalvorenTheme::accent(), 0.4)), accent, alert);
  // Buttons by variant.
  s += QStringLiteral(
           "QPushButton { border-radius: 10px; padding: 9px 16px; font-weight: 600;"
           " background: %1; color: %2; border: 1px solid transparent; }\n"
           "QPushButton:hover { background: %3; }\n"
           "QPushButton:disabled { color: rgba(232,238,247,90); background: rgba(255,255,255,12); }\n")
           .arg(css(withOpacity(HalvorenTheme::accent(), 0.14)), accent,
                css(withOpacity(HalvorenTheme::accent(), 0.22)));
  s += QStringLiteral(
           "QPushButton[hvKind=\"primary\"] { background: %1; color: %2; }\n"
           "QPushButton[hvKind=\"primary\"]:hover { background: %3; }\n"
           "QPushButton[hvKind=\"primary\"]:disabled { background: %4; color: rgba(232,238,247,170); }\n")
           .arg(accent, css(onAccent()), css(HalvorenTheme::accent().lighter(112)),
                css(withOpacity(HalvorenTheme::accent(), 0.45)));
  s += QStringLiteral(
           "QPushButton[hvKind=\"outlined\"] { background: transparent; color: %1; border: 1px solid %2; }\n"
           "QPushButton[hvKind=\"outlined\"]:hover { background: %3; }\n")
           .arg(accent, css(withOpacity(HalvorenTheme::accent(), 0.5)),
                css(withOpacity(HalvorenTheme::accent(), 0.10)));
  s += QStringLiteral(
           "QPushButton[hvKind=\"text\"] { background: transparent; color: %1; padding: 6px 10px; }\n"
           "QPushButton[hvKind=\"text\"]:hover { background: %2; }\n"
           "QPushButton[hvKind=\"text\"]:disabled { background: transparent; color: %3; }\n")
           .arg(accent, css(withOpacity(HalvorenTheme::accent(), 0.10)), muted);
  s += QStringLiteral(
           "QPushButton[hvKind=\"danger\"] { background: %1; color: white; }\n"
           "QPushButton[hvKind=\"danger\"]:hover { background: %2; }\n"
           "QPushButton[hvKind=\"dangerTonal\"] { background: %3; color: %4; }\n"
           "QPushButton[hvKind=\"dangerTonal\"]:hover { background: %5; }\n")
           .arg(css(withOpacity(HalvorenTheme::alert(), 0.8)), alert,
                css(withOpacity(HalvorenTheme::alert(), 0.12)), alert,
                css(withOpacity(HalvorenTheme::alert(), 0.2)));
  s += QStringLiteral(
           "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }\n"
           "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }\n"
           "QScrollBar::handle:vertical { background: rgba(255,255,255,40); border-radius: 4px; min-height: "
           "24px; }\n"
           "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }\n"
           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n"
           "QProgressBar { background: rgba(255,255,255,18); border: none; border-radius: 2px; }\n"
           "QProgressBar::chunk { background: %1; border-radius: 2px; }\n"
           "QMenu { background: %2; border: 1px solid %3; padding: 4px; }\n"
           "QMenu::item { padding: 6px 18px; border-radius: 6px; }\n"
           "QMenu::item:selected { background: %4; }\n")
           .arg(accent, css(dialog()), hair, css(withOpacity(HalvorenTheme::accent(), 0.18)));
  return s;
}

void HalvorenTheme::install(QApplication& app) {
  // The faces have to be registered before the default font below asks for them by name. The
  // result is not needed here, since a missing face falls back to another family.
  loadFonts();
  QPalette p;
  p.setColor(QPalette::Window, background());
  p.setColor(QPalette::Base, surface());
  p.setColor(QPalette::AlternateBase, dialog());
  p.setColor(QPalette::WindowText, text());
  p.setColor(QPalette::Text, text());
  p.setColor(QPalette::ButtonText, text());
  p.setColor(QPalette::Button, surface());
  p.setColor(QPalette::Highlight, accent());
  p.setColor(QPalette::HighlightedText, onAccent());
  p.setColor(QPalette::PlaceholderText, withOpacity(muted(), 0.7));
  p.setColor(QPalette::ToolTipBase, dialog());
  p.setColor(QPalette::ToolTipText, text());
  p.setColor(QPalette::Link, accent());
  // setColor() without a group writes to all groups, so the Disabled entries must come after the
  // general ones or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, withOpacity(text(), 0.4));
  p.setColor(QPalette::Disabled, QPalette::WindowText, withOpacity(text(), 0.4));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, withOpacity(text(), 0.4));
  app.setPalette(p);
  app.setFont(font(14));
  app.setStyleSheet(styleSheet());
}

}  // namespace halvoren::ui
