#pragma once

#include "rtc/video_renderer.h"
#include "services/viewer/host_ime.h"
#include "services/viewer/viewer_connection.h"
#include "services/viewer/viewer_input_capture.h"
#include "support/event_pump.h"
#include "ui/features/viewer/viewer_screen_controller.h"
#include "viewer/fake_ime_lock.h"
#include "wording/viewer_wording.h"

#include <QColor>
#include <QCoreApplication>
#include <QJsonObject>
#include <QStringList>

#include <stdexcept>

namespace halvoren::test {

// Runs the loop, deferred deletions included (a plain processEvents outside exec() leaves them
// queued), until cond holds.
inline bool pumpWithDeletesUntil(const std::function<bool()>& cond) {
  return pumpUntil([&] {
    // Runs before the condition on each pass, so a guarded pointer checked in cond already reads
    // null for an object whose deletion was queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return cond();
  });
}

// A viewer tab's controller driven by the test: the connection state is set directly, the
// session's tools record what they were asked, and the input capture is the real one, so its
// gate and messages are what a connected tab would produce.
class ScriptedViewerController final : public ViewerScreenController {
 public:
  explicit ScriptedViewerController(ViewerConnectionInputs inputs = {})
      : _inputs(std::move(inputs)), _ime(_imeBackend), _input(_ime, hooks()) {
    _renderer.initialize();
    syncGate();
  }
  ~ScriptedViewerController() override { _renderer.dispose(); }

  // ---- script -------------------------------------------------------------------------------
  // `failure`: the code a failed tab carries ("link_failed", "signalling_lost", a service's code).
  void setStatus(ViewerPhase phase, QString failure = {}) {
    _view.phase = phase;
    _view.failed = isOver(phase);
    _view.failure = std::move(failure);
    syncGate();
    emit changed();
  }
  void connectSession(bool on = true) {
    _session = on;
    emit rendererChanged(on ? &_renderer : nullptr);
    emit changed();
  }
  // One BGRx frame of a single colour.
  void deliverFrame(int width, int height, QRgb colour) {
    rtc::VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = width * 4;
    frame.data = QByteArray(frame.stride * height, '\0');
    auto* pixels = reinterpret_cast<quint32*>(frame.data.data());
    for (int i = 0; i < width * height; ++i) pixels[i] = colour;
    _renderer.consumeFrame(frame);
    _input.setVideoSize(width, height);
  }

  std::vector<DesktopSourceInfo> sources;
  // Canned answers for currentSourceId() and currentSourceName(). A requested switch is only
  // logged, so a test sets these itself to report a new source.
  std::optional<QString> reportedSourceId;
  std::optional<QString> reportedSourceName;
  QStringList calls;        // tool calls in order ("switch:<id>", "control:false", "cancel", ...)
  QList<QJsonObject> sent;  // input messages
  int disposed = 0;
  // Optional body for sendFile(); when unset, a transfer finishes right after being logged.
  std::function<Task<>(QString)> sendFileScript;

  // ---- ViewerScreenController ---------------------------------------------------------------
  void start() override { calls << QStringLiteral("start"); }
  const ViewerConnectionView& view() const override { return _view; }
  const ViewerConnectionInputs& inputs() const override { return _inputs; }
  void setInputs(ViewerConnectionInputs inputs) override {
    _inputs = std::move(inputs);
    syncGate();
    emit changed();
  }
  ViewerInputCapture& input() override { return _input; }
  bool isStarting() const override { return false; }
  void retryConnect() override { calls << QStringLiteral("retry"); }
  void leave() override {
    calls << QStringLiteral("leave");
    const auto close = _inputs.close;
    if (close) close();
  }
  void setViewOnly(bool viewOnly) override {
    _view.viewOnly = viewOnly;
    if (_session) calls << QStringLiteral("control:%1").arg(viewOnly ? "false" : "true");
    syncGate();
    emit changed();
  }
  void setPrivacy(bool privacy) override {
    _view.privacy = privacy;
    if (_session) calls << QStringLiteral("privacy:%1").arg(privacy ? "true" : "false");
    emit changed();
  }
  void disposeAndDelete() override {
    ++disposed;
    _input.setGate({});
    deleteLater();
  }
  bool hasSession() const override { return _session; }
  rtc::VideoRenderer* renderer() override { return _session ? &_renderer : nullptr; }
  Task<std::vector<DesktopSourceInfo>> requestRemoteSources() override {
    calls << QStringLiteral("sources");
    co_return sources;
  }
  void requestSwitchSource(const QString& sourceId) override {
    calls << QStringLiteral("switch:") + sourceId;
  }
  std::optional<QString> currentSourceId() const override { return reportedSourceId; }
  std::optional<QString> currentSourceName() const override { return reportedSourceName; }
  Task<> syncClipboardFromLocal() override {
    calls << QStringLiteral("clipboard");
    if (clipboardFailure) throw std::runtime_error(clipboardFailure->toStdString());
    co_return;
  }
  Task<> sendFile(QString path) override {
    calls << QStringLiteral("send:") + path;
    if (sendFileScript) {
      auto running = sendFileScript(path);
      co_await std::move(running);
    }
  }
  void cancelFileTransfer() override { calls << QStringLiteral("cancel"); }
  // The host's sound track arrived (scripted); plays until the screen mutes it.
  void arriveSound() {
    _sound = true;
    emit changed();
  }
  bool hasSound() const override { return _session && _sound; }
  bool soundPlaying() const override { return _playing; }
  void setSoundPlaying(bool on) override {
    _playing = on;
    calls << (on ? QStringLiteral("sound:true") : QStringLiteral("sound:false"));
  }
  double soundVolume() const override { return _volume; }
  void setSoundVolume(double volume) override { _volume = volume; }

  FakeImeLock& imeBackend() { return _imeBackend; }
  // Set: the clipboard push fails with this message.
  std::optional<QString> clipboardFailure;

 private:
  bool _sound = false;
  bool _playing = true;
  double _volume = 1.0;
  ViewerInputHooks hooks() {
    ViewerInputHooks h;
    h.send = [this](const QJsonObject& message) {
      if (_session) sent << message;
    };
    h.focusTab = [this] {
      const auto focus = _inputs.focus;
      if (focus) focus();
    };
    h.localEditableHasFocus = [] { return false; };
    return h;
  }
  void syncGate() { _input.setGate({_view.viewOnly, _view.phase == ViewerPhase::connected, _inputs.active}); }

  // Declaration order matters here: _ime is built on _imeBackend and _input on _ime, so each must
  // come after the one it uses.
  ViewerConnectionInputs _inputs;
  ViewerConnectionView _view;
  bool _session = false;
  FakeImeLock _imeBackend;
  HostIme _ime;
  ViewerInputCapture _input;
  rtc::VideoRenderer _renderer;
};

}  // namespace halvoren::test
