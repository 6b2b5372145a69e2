#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

// A test binary that needs a GUI application (clipboard, widgets) defines this hook and
// returns a QGuiApplication or QApplication; the others get a plain core application.
extern "C" __attribute__((weak)) QCoreApplication* halvorenCreateTestApp(int& argc, char** argv);

int main(int argc, char** argv) {
  // The programs a test starts print their machine-readable status lines, which tests wait on
  // instead of the wording.
  qputenv("HALVOREN_STATE_LINES", "1");
  testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QCoreApplication> app(halvorenCreateTestApp ? halvorenCreateTestApp(argc, argv)
                                                              : new QCoreApplication(argc, argv));
  return RUN_ALL_TESTS();
}
