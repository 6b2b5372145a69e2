#include "rtc/gst/gst_data_channel.h"

#include <QDebug>

namespace halvoren::rtc {

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel, QString label, DataChannelInit init,
                               QObject* parent)
    : DataChannel(parent), _channel(channel), _label(std::move(label)), _init(std::move(init)) {
  // Without a caller-chosen id, the channel is asked once, now; if it has none yet, id() stays at
  // what it reported.
  if (_init.id < 0) {
    gint id = -1;
    g_object_get(_channel, "id", &id, nullptr);
    _init.id = id;
  }
}

GstDataChannel::~GstDataChannel() {
  // Releases the reference taken over by the constructor.
  g_object_unref(_channel);
}

quint64 GstDataChannel::bufferedAmount() const {
  if (_readyState == DataChannelState::Closed) return 0;
  guint64 amount = 0;
  g_object_get(_channel, "buffered-amount", &amount, nullptr);
  return amount;
}

void GstDataChannel::setBufferedAmountLowThreshold(quint64 bytes) {
  // Stored even when closed, so the getter returns what was last set.
  _lowThreshold = bytes;
  if (_readyState != DataChannelState::Closed)
    g_object_set(_channel, "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

bool GstDataChannel::sendText(const QString& text) {
  if (_readyState != DataChannelState::Open) return false;
  GError* err = nullptr;
  const QByteArray utf8 = text.toUtf8();
  const bool ok = gst_webrtc_data_channel_send_string_full(_channel, utf8.constData(), &err);
  if (!ok) {
    qWarning() << "[rtc] send on" << _label << "failed:" << (err ? err->message : "unknown");
    g_clear_error(&err);
  }
  return ok;
}

bool GstDataChannel::sendBinary(const QByteArray& data) {
  if (_readyState != DataChannelState::Open) return false;
  // The stack may hold the payload after we return: the GBytes keeps a shared reference to
  // the array instead of a copy of it (the caller's later writes detach on its side).
  auto* held = new QByteArray(data);
  GBytes* bytes = g_bytes_new_with_free_func(
      held->constData(), gsize(held->size()), +[](gpointer p) { delete static_cast<QByteArray*>(p); }, held);
  GError* err = nullptr;
  const bool ok = gst_webrtc_data_channel_send_data_full(_channel, bytes, &err);
  g_bytes_unref(bytes);
  if (!ok) {
    qWarning() << "[rtc] send on" << _label << "failed:" << (err ? err->message : "unknown");
    g_clear_error(&err);
  }
  return ok;
}

// The stack's own close in this version can hang when nothing was sent yet and may drop
// queued data, so a channel is ended locally here; the peer learns of it when the connection
// closes.
void GstDataChannel::close() {
  if (_readyState == DataChannelState::Closed) return;
  // Set before the signal, so a slot on closed() that calls close() or a send method finds the
  // channel closed and returns.
  _readyState = DataChannelState::Closed;
  emit closed();
}

void GstDataChannel::handleOpen() {
  // Accepting Connecting alone means a repeated open emits nothing, and one that arrives after
  // close() cannot reopen the channel.
  if (_readyState != DataChannelState::Connecting) return;
  _readyState = DataChannelState::Open;
  emit opened();
}

void GstDataChannel::handleClose() {
  // When the stack reports a close after a local close(), closed() is not emitted a second time.
  if (_readyState == DataChannelState::Closed) return;
  _readyState = DataChannelState::Closed;
  emit closed();
}

void GstDataChannel::handleText(const QString& text) {
  if (_readyState == DataChannelState::Closed) return;
  emit textMessage(text);
}

void GstDataChannel::handleBinary(const QByteArray& data) {
  if (_readyState == DataChannelState::Closed) return;
  emit binaryMessage(data);
}

void GstDataChannel::handleBufferedAmountLow() {
  if (_readyState == DataChannelState::Closed) return;
  emit bufferedAmountLow();
}

void GstDataChannel::handleError(const QString& message) {
  if (_readyState == DataChannelState::Closed) return;
  emit error(message);
}

void GstDataChannel::shutDown() {
  _readyState = DataChannelState::Closed;
}

}  // namespace halvoren::rtc
