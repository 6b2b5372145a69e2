#pragma once

// Qt first: moc fails on the standard <concepts> header when it meets it before the toolkit's.
#include <QObject>

#include "core/async/task.h"
#include "platform/desktop_capturer.h"
#include "rtc/video_renderer.h"
#include "services/session/file_xfer_event.h"
#include "services/session/source_switch_event.h"
#include "services/viewer/viewer_connection.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace halvoren {

class ViewerInputCapture;

// What a viewer screen reads and drives: one tab's connection and, while it has one, the peer
// session's tools. The application's implementation sits on a ViewerConnection; tests script one.
// Event loop only.
class ViewerScreenController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~ViewerScreenController() override = default;

  virtual void start() = 0;
  virtual const ViewerConnectionView& view() const = 0;
  virtual const ViewerConnectionInputs& inputs() const = 0;
  virtual void setInputs(ViewerConnectionInputs inputs) = 0;
  virtual ViewerInputCapture& input() = 0;
  virtual bool isStarting() const = 0;
  virtual void retryConnect() = 0;
  virtual void leave() = 0;
  virtual void setViewOnly(bool viewOnly) = 0;
  virtual void setPrivacy(bool privacy) = 0;
  // Hangs up in the controller's own scope, then deletes it.
  virtual void disposeAndDelete() = 0;

  // The peer session's tools; each is harmless without a session.
  virtual bool hasSession() const = 0;
  // The remote picture of the current session; nullptr without one.
  virtual rtc::VideoRenderer* renderer() = 0;
  virtual Task<std::vector<DesktopSourceInfo>> requestRemoteSources() = 0;
  virtual void requestSwitchSource(const QString& sourceId) = 0;
  virtual std::optional<QString> currentSourceId() const = 0;
  virtual std::optional<QString> currentSourceName() const = 0;
  virtual Task<> syncClipboardFromLocal() = 0;
  virtual Task<> sendFile(QString path) = 0;
  virtual void cancelFileTransfer() = 0;
  // The host's sound: present once its track arrived; playing or muted, and its volume (0..1).
  virtual bool hasSound() const { return false; }
  virtual bool soundPlaying() const { return false; }
  virtual void setSoundPlaying(bool) {}
  virtual double soundVolume() const { return 1.0; }
  virtual void setSoundVolume(double) {}

 signals:
  void changed();
  void notice(const QString& text, int duration_ms);
  // A new session (or none): the picture comes from a new renderer.
  void rendererChanged(halvoren::rtc::VideoRenderer* renderer);
  void fileEvent(const halvoren::FileXferEvent& event);
  void sourceSwitchEvent(const halvoren::SourceSwitchEvent& event);
};

// The application's controller: a ViewerConnection and the sessions it creates.
class ConnectionScreenController final : public ViewerScreenController {
  Q_OBJECT
 public:
  // Takes the connection; it is disposed by disposeAndDelete.
  explicit ConnectionScreenController(ViewerConnection* connection, QObject* parent = nullptr);
  ~ConnectionScreenController() override;

  void start() override { _connection->start(); }
  const ViewerConnectionView& view() const override { return _connection->view(); }
  const ViewerConnectionInputs& inputs() const override { return _connection->inputs(); }
  void setInputs(ViewerConnectionInputs inputs) override { _connection->setInputs(std::move(inputs)); }
  ViewerInputCapture& input() override { return _connection->input(); }
  bool isStarting() const override { return _connection->isStarting(); }
  void retryConnect() override { _connection->retryConnect(); }
  void leave() override { _connection->leave(); }
  void setViewOnly(bool viewOnly) override { _connection->setViewOnly(viewOnly); }
  void setPrivacy(bool privacy) override { _connection->setPrivacy(privacy); }
  void disposeAndDelete() override;

  bool hasSession() const override { return _connection->session() != nullptr; }
  rtc::VideoRenderer* renderer() override;
  Task<std::vector<DesktopSourceInfo>> requestRemoteSources() override;
  void requestSwitchSource(const QString& sourceId) override;
  std::optional<QString> currentSourceId() const override;
  std::optional<QString> currentSourceName() const override;
  Task<> syncClipboardFromLocal() override;
  Task<> sendFile(QString path) override;
  void cancelFileTransfer() override;
  bool hasSound() const override;
  bool soundPlaying() const override;
  void setSoundPlaying(bool on) override;
  double soundVolume() const override;
  void setSoundVolume(double volume) override;

 private:
  void onSessionChanged(WebrtcSession* session);

  ViewerConnection* _connection;
  QList<QMetaObject::Connection> _sessionLinks;
};

}  // namespace halvoren
