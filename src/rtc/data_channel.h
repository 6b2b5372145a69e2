#pragma once

#include "rtc/rtc_states.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace halvoren::rtc {

// An RTCDataChannel. Owned by its PeerConnection and valid as long as it; all calls and
// signals on the loop thread.
class DataChannel : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~DataChannel() override = default;

  virtual QString label() const = 0;
  virtual int id() const = 0;  // -1 until assigned
  virtual bool ordered() const = 0;
  virtual int maxPacketLifeTimeMs() const = 0;  // -1 when unset
  virtual QString protocol() const = 0;
  virtual bool negotiated() const = 0;

  virtual DataChannelState readyState() const = 0;

  // Bytes handed to send*() that have not yet left the channel's own queue. With the
  // GStreamer stack this excludes what the SCTP association already buffered (about 1 MiB), so
  // a writer keeping a high-water mark reaches it a little later than with a browser.
  virtual quint64 bufferedAmount() const = 0;
  virtual quint64 bufferedAmountLowThreshold() const = 0;
  virtual void setBufferedAmountLowThreshold(quint64 bytes) = 0;

  // False (and nothing queued) when the channel is not open or the stack refused the message.
  virtual bool sendText(const QString& text) = 0;
  virtual bool sendBinary(const QByteArray& data) = 0;

  virtual void close() = 0;

 signals:
  void opened();
  void closed();
  void textMessage(const QString& text);
  void binaryMessage(const QByteArray& data);
  // bufferedAmount fell from above the threshold to at or below it.
  void bufferedAmountLow();
  void error(const QString& message);
};

}  // namespace halvoren::rtc
