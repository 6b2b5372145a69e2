#pragma once

#include "rtc/gst/gst_peer_connection_factory.h"
#include "rtc/remote_audio.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace halvoren::rtc {

// The receive branch for the remote sound: queue → depayloader → Opus decoder (loss
// concealment, in-band FEC) → volume → the output device, or the options' tap. Built on the
// loop before negotiation, like the video branch, so the streaming thread only links its pad.
class GstRemoteAudio : public RemoteAudio {
  Q_OBJECT
 public:
  GstRemoteAudio(GstElement* pipeline, const GstRtcOptions& options, QObject* parent);

  // A new reference to the branch's input pad; any thread.
  GstPad* sinkPad() const;

  void setMuted(bool muted) override;
  bool muted() const override { return _muted; }
  void setVolume(double volume) override;
  double volume() const override { return _volume; }

 private:
  static GstFlowReturn onSample(GstAppSink* sink, gpointer tap);

  GstElement* _queue = nullptr;
  GstElement* _gain = nullptr;
  bool _muted = false;
  double _volume = 1.0;
};

}  // namespace halvoren::rtc
