#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test binary runs inside a QCoreApplication so event loops, timers and Qt's GLib
// dispatcher exist as they do in the application.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
