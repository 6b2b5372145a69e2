// Which sound server the host captures from: the one the session runs, never one started for it.
#include "rtc/gst/gst_audio_sender.h"

#include <gtest/gtest.h>

namespace halvoren::rtc {
namespace {

TEST(AudioCaptureServer, ThePulseSocketWinsThenPipewireAndWithoutEitherNothing) {
  struct Row {
    QString configured;
    QString pulseEnv;
    bool pulseSocket;
    bool pipewireSocket;
    QString expected;
  };
  const Row rows[] = {
      {"", "", true, true, "pulse"},
      {"", "unix:/run/somewhere/native", false, true, "pulse"},
      {"", "", false, true, "pipewire"},
      {"", "", false, false, ""},
      {"pipewire", "", true, false, "pipewire"},
      {"pulse", "", false, false, "pulse"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(audioCaptureServerFor(r.configured, r.pulseEnv, r.pulseSocket, r.pipewireSocket), r.expected)
        << r.configured.toStdString() << "|" << r.pulseEnv.toStdString() << "|" << r.pulseSocket
        << r.pipewireSocket;
}

}  // namespace
}  // namespace halvoren::rtc
