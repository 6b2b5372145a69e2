#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Processes, timers and coroutine waits need an application object and its loop.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
