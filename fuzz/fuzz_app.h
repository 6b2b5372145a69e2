#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace halvoren::fuzz {

// What every target needs before its first input: an application object (queued calls and
// timers), quiet logging, and a home of its own so nothing it writes lands in the real one.
// libFuzzer gives a target no object to own these; they live until the process ends.
struct FuzzApp {
  FuzzApp(int* argc, char*** argv) : app(*argc, *argv) {
    qputenv("QT_LOGGING_RULES", "*=false");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  }
  QTemporaryDir home;
  QCoreApplication app;
};

}  // namespace halvoren::fuzz

// Declares the once-per-process set-up; the target reaches it through fuzzApp().
#define HALVOREN_FUZZ_APP()                                      \
  static halvoren::fuzz::FuzzApp* fuzzAppSlot = nullptr;         \
  [[maybe_unused]] static halvoren::fuzz::FuzzApp& fuzzApp() {   \
    return *fuzzAppSlot;                                         \
  }                                                              \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { \
    fuzzAppSlot = new halvoren::fuzz::FuzzApp(argc, argv);       \
    return 0;                                                    \
  }
