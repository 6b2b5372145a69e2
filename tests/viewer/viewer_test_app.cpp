#include <QGuiApplication>

// Input capture reads the toolkit's focus and input method, so the viewer tests run a GUI
// application; the off-screen platform keeps them independent of any display.
extern "C" QCoreApplication* halvorenCreateTestApp(int& argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  return new QGuiApplication(argc, argv);
}
