#include "clipboard/clipboard_test_app.h"
#include "support/xvfb_display.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

namespace halvoren::test {
namespace {

struct DisplayState {
  std::unique_ptr<XvfbDisplay> display;
  QString error = QStringLiteral("no display started");
};

// The display must outlive the application, which main() destroys on return; a function-local
// object is destroyed after that.
DisplayState& displayState() {
  static DisplayState state;
  return state;
}

}  // namespace

QString clipboardDisplayError() {
  return displayState().error;
}

}  // namespace halvoren::test

extern "C" QCoreApplication* halvorenCreateTestApp(int& argc, char** argv) {
  using halvoren::test::XvfbDisplay;
  auto& state = halvoren::test::displayState();
  if (GTEST_FLAG_GET(list_tests)) return new QCoreApplication(argc, argv);
  state.display = std::make_unique<XvfbDisplay>();
  if (!state.display->start(640, 480)) {
    state.error = state.display->error();
    return new QCoreApplication(argc, argv);
  }
  // xclip and every other child find the same server through the inherited environment.
  qputenv("DISPLAY", state.display->displayName().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "xcb");
  state.error.clear();
  return new QGuiApplication(argc, argv);
}
