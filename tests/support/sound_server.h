#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace halvoren::test {

// A PulseAudio server of the test's own: no device, one null sink as its default output (what
// the host captures is that sink's monitor), its socket in a private runtime directory. While
// it runs, PULSE_SERVER in this process points at it, so every client here (capture and
// playback alike) talks to it and to nothing else on the machine.
class SoundServer {
 public:
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // False when pulseaudio is not installed or did not come up; reason says why.
  bool start();
  QString reason() const { return _reason; }
  // The default output every player in this process plays into.
  static QString sinkName() { return QStringLiteral("halvoren_test"); }
  QString serverAddress() const;

 private:
  bool answers() const;

  QTemporaryDir _dir;
  QProcess _server;
  QByteArray _previousServer;
  bool _hadPreviousServer = false;
  QString _reason;
};

}  // namespace halvoren::test
