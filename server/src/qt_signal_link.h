#pragma once

#include "signal_link.h"

#include <QWebSocket>

#include <memory>

namespace halvoren::cloud {

class SignalHub;

// A relay connection carried by a QWebSocket.
class QtSignalLink final : public SignalLink {
 public:
  explicit QtSignalLink(std::unique_ptr<QWebSocket> socket);
  ~QtSignalLink() override;

  // Reports the socket's frames and disconnect to the hub under `connId`.
  void attach(SignalHub& hub, quint64 connId);
  void sendText(const QString& text) override;
  void close(int code, const QString& reason) override;

 private:
  QWebSocket* _socket;  // owned; handed to deleteLater on destruction
};

}  // namespace halvoren::cloud
