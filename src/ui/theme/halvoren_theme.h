#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QApplication;

namespace halvoren::ui {

// The one dark look of the desktop screens: the colour roles, the type faces and the style sheet
// that gives plain Qt controls (fields, buttons, dialogs, scroll bars) that look. Colours carry
// meaning, so screens ask for a role (accent, alert, ...) rather than writing a value.
//
// Sizes are logical pixels throughout (QFont::setPixelSize), so a "12" in a screen is the same
// size on every display.
class HalvorenTheme {
 public:
  // Colour roles.
  static constexpr QRgb kAccent = 0xFF14B8A6;      // selection, focus, primary buttons, progress
  static constexpr QRgb kOnAccent = 0xFF041513;    // labels on primary buttons
  static constexpr QRgb kText = 0xFFE8EEF7;        // ordinary text
  static constexpr QRgb kMuted = 0xFF9AADC2;       // secondary text, labels, icon buttons, idle
  static constexpr QRgb kAlert = 0xFFF87171;       // errors, failed/offline/ended states
  static constexpr QRgb kSuccess = 0xFF34D399;     // active and online states
  static constexpr QRgb kBackground = 0xFF0B1220;  // window background
  static constexpr QRgb kSurface = 0xFF122033;     // panels and notices
  static constexpr QRgb kDialog = 0xFF152238;      // dialogs
  // Not a role of the theme: only the accessibility banner of the home screen uses it.
  static constexpr QRgb kWarningAmber = 0xFFFBBF24;
  // The second glow of the backdrop.
  static constexpr QRgb kSkyGlow = 0xFF38BDF8;

  static QColor accent() { return QColor::fromRgba(kAccent); }
  static QColor onAccent() { return QColor::fromRgba(kOnAccent); }
  static QColor text() { return QColor::fromRgba(kText); }
  static QColor muted() { return QColor::fromRgba(kMuted); }
  static QColor alert() { return QColor::fromRgba(kAlert); }
  static QColor success() { return QColor::fromRgba(kSuccess); }
  static QColor background() { return QColor::fromRgba(kBackground); }
  static QColor surface() { return QColor::fromRgba(kSurface); }
  static QColor dialog() { return QColor::fromRgba(kDialog); }
  static QColor warningAmber() { return QColor::fromRgba(kWarningAmber); }
  // A faint white line for hairline borders and dividers.
  static QColor hairline() { return QColor(255, 255, 255, 20); }

  // colour at opacity (0..1), for tints and borders ("accent at 35 %").
  static QColor withOpacity(const QColor& colour, double opacity);
  // "rgba(r,g,b,a)" for style sheets.
  static QString css(const QColor& colour);

  // Loads the compiled-in faces and applies palette, default font and style sheet to the
  // application. Call once after the QApplication exists.
  static void install(QApplication& app);
  // Registers the compiled-in faces with the font database; safe to call again. False when a
  // face could not be loaded (the screens then fall back to a system face).
  static bool loadFonts();

  // The text face (Outfit, with Noto CJK behind it for Chinese) at a pixel size and weight.
  static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
  // Device codes and passwords shown large: JetBrains Mono bold, letter spacing 2.2. The face is
  // monospaced, so its figures are tabular without a font feature.
  static QFont codeDisplay(int pixelSize, double letterSpacing = 2.2);
  // The face of the screens as a family list (text face first, then the CJK fallback).
  static QStringList textFamilies();
  static QStringList codeFamilies();

  // The application-wide style sheet. Buttons take their variant from the dynamic property
  // "hvKind": "primary" (filled accent), "outlined", "tonal" (tinted), "text" (flat, accent
  // label), "danger" (red fill); without it a button is tonal.
  static QString styleSheet();

  // Marks a push button as one of the variants above and restyles it.
  static void setButtonKind(QAbstractButton* button, const char* kind);
  // A label's text colour. Through its own style sheet, because the application's style sheet
  // colours every widget's text and wins over a palette.
  static void setTextColour(QWidget* widget, const QColor& colour);
};

}  // namespace halvoren::ui
