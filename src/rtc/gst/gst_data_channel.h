#pragma once

#include "rtc/data_channel.h"
#include "rtc/rtc_types.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace halvoren::rtc {

// Loop-thread face of one webrtcbin data channel. The channel's own signals arrive on
// webrtcbin's thread with its lock held; GstPeerConnection hooks them, copies what they carry
// and calls the handle*() methods here from the loop.
class GstDataChannel : public DataChannel {
  Q_OBJECT
 public:
  // Takes over one reference to channel.
  GstDataChannel(GstWebRTCDataChannel* channel, QString label, DataChannelInit init, QObject* parent);
  ~GstDataChannel() override;

  QString label() const override { return _label; }
  int id() const override { return _init.id; }
  bool ordered() const override { return _init.ordered; }
  int maxPacketLifeTimeMs() const override { return _init.maxPacketLifeTimeMs; }
  QString protocol() const override { return _init.protocol; }
  bool negotiated() const override { return _init.negotiated; }
  DataChannelState readyState() const override { return _readyState; }
  quint64 bufferedAmount() const override;
  quint64 bufferedAmountLowThreshold() const override { return _lowThreshold; }
  void setBufferedAmountLowThreshold(quint64 bytes) override;
  bool sendText(const QString& text) override;
  bool sendBinary(const QByteArray& data) override;
  void close() override;

  GstWebRTCDataChannel* handle() const { return _channel; }

  void handleOpen();
  void handleClose();
  void handleText(const QString& text);
  void handleBinary(const QByteArray& data);
  void handleBufferedAmountLow();
  void handleError(const QString& message);
  // The connection is going away: the state becomes closed without any signal.
  void shutDown();

 private:
  GstWebRTCDataChannel* _channel;
  QString _label;
  DataChannelInit _init;
  DataChannelState _readyState = DataChannelState::Connecting;
  quint64 _lowThreshold = 0;
};

}  // namespace halvoren::rtc
