#include "ui/theme/halvoren_theme.h"

#include <QApplication>

// Screens need a widget application; the theme goes on once so every test sees the real look.
extern "C" QCoreApplication* halvorenCreateTestApp(int& argc, char** argv) {
  // Off-screen unless the caller picked a platform (the screenshot run uses the X server).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  auto* app = new QApplication(argc, argv);
  halvoren::ui::HalvorenTheme::install(*app);
  return app;
}
