#pragma once

// Qt first: moc fails on the standard <concepts> header when it meets it before the toolkit's.
#include <QObject>

#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "platform/desktop_capturer.h"
#include "services/session/file_xfer_event.h"
#include "services/session/source_switch_event.h"
#include "services/viewer/viewer_connection.h"

#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace halvoren {

namespace ui {
class BusySpinner;
class FileXferBar;
class HvIconAction;
}  // namespace ui
class LocalPrefs;
class SourcePickerSheet;
class VideoView;
class ViewerScreenController;

// What a viewer screen needs from the application besides its controller. Every member has a
// working default except prefs (without it screenshots are written but not listed).
struct ViewerScreenEnv {
  LocalPrefs* prefs = nullptr;
  // Lets the user pick one file to send; absent when nothing was picked.
  std::function<std::optional<QString>(QWidget* parent)> pickFile;
  // The folder screenshots go to (created when missing).
  std::function<QString()> screenshotFolder;
  std::function<qint64()> nowMs;
  // Puts the window into full screen or back.
  std::function<void(QWidget* window, bool on)> setFullScreen;
  // The picture area, for the input-method lock while the remote has the keyboard.
  std::function<void(QObject* view)> addCaptureView;
};

// The screen's own state; the connection's is the controller's view().
struct ViewerScreenState {
  bool fullScreen = false;
  bool screenshotBusy = false;
  bool sendingFile = false;
  bool transferActive = false;
  bool transferReceiving = false;
  QString transferName;
  int transferPercent = 0;
  std::optional<QString> transferDetail;
  std::optional<QString> sourceName;
  std::optional<QString> sourceId;
};

// What one viewer tab shows: a header with the connection state and the session's tools (full
// form) or a slim one (compact form, a grid cell), the transfer bar, and the remote picture that
// also takes the local pointer and keyboard. Owns its controller and hangs it up when destroyed.
class ViewerScreen : public QWidget {
  Q_OBJECT
 public:
  ViewerScreen(ViewerScreenController* controller, ViewerScreenEnv env, QWidget* parent = nullptr);
  ~ViewerScreen() override;

  // The desk rebuilt the tab (active, compact, call-backs).
  void setInputs(ViewerConnectionInputs inputs);
  ViewerScreenController& controller() { return *_controller; }
  const ViewerScreenState& state() const { return _state; }
  bool isCompact() const;
  bool isActive() const;
  VideoView* videoView() const { return _video; }
  // The last notice shown (tests and the end-to-end run read it).
  QString lastNotice() const { return _lastNotice; }

  // The user's actions.
  void setViewOnly(bool on);
  void setPrivacy(bool on);
  void pickSource();
  void takeScreenshot();
  void toggleFullscreen();
  void syncClipboard();
  void pickAndSendFile();
  void cancelTransfer();

  // The joinable forms, for callers that wait for the outcome.
  Task<> pickSourceTask() { return _tasks.guard(_pickSource()); }
  Task<> takeScreenshotTask() { return _tasks.guard(_takeScreenshot()); }
  Task<> syncClipboardTask() { return _tasks.guard(_syncClipboard()); }
  Task<> pickAndSendFileTask() { return _tasks.guard(_pickAndSendFile()); }

 signals:
  void noticeShown(const QString& text);
  void sourceSheetOpened(halvoren::SourcePickerSheet* sheet);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildCompactHeader();
  void buildFullHeader();
  void buildWaitingPage();
  void refresh();
  void showNotice(const QString& text, int duration_ms = 4000);
  void onFileEvent(const FileXferEvent& event);
  void onSourceSwitch(const SourceSwitchEvent& event);
  void onSourcePicked(const std::vector<DesktopSourceInfo>& sources, const QString& id);
  void focusPicture();
  // Whether the keys typed now are this tab's: nothing of the application is over it or has the
  // focus beside it.
  bool keysBelongHere() const;

  Task<> _pickSource();
  Task<> _takeScreenshot();
  Task<> _syncClipboard();
  Task<> _pickAndSendFile();

  ViewerScreenController* _controller;
  ViewerScreenEnv _env;
  ViewerScreenState _state;
  QString _lastNotice;

  QWidget* _compactHeader = nullptr;
  QLabel* _compactIcon = nullptr;
  QLabel* _compactText = nullptr;
  ui::HvIconAction* _maximize = nullptr;
  ui::HvIconAction* _compactClose = nullptr;

  QWidget* _fullHeader = nullptr;
  QLabel* _title = nullptr;
  QLabel* _sourceLine = nullptr;
  QLabel* _modePill = nullptr;
  QLabel* _stats = nullptr;
  QLabel* _stateText = nullptr;
  ui::HvIconAction* _viewOnly = nullptr;
  ui::HvIconAction* _privacy = nullptr;
  ui::HvIconAction* _speaker = nullptr;
  QSlider* _volume = nullptr;
  // The user's speaker choice for this tab; until there is one, the active tab plays (in the
  // grid, the focused cell) and the others are muted.
  std::optional<bool> _soundChoice;
  ui::HvIconAction* _source = nullptr;
  ui::HvIconAction* _screenshot = nullptr;
  ui::HvIconAction* _fullScreen = nullptr;
  ui::HvIconAction* _clipboard = nullptr;
  ui::HvIconAction* _sendFile = nullptr;
  ui::BusySpinner* _sendSpinner = nullptr;
  ui::HvIconAction* _disconnect = nullptr;

  ui::FileXferBar* _transfer = nullptr;
  QStackedWidget* _body = nullptr;
  QWidget* _waiting = nullptr;
  ui::BusySpinner* _waitingSpinner = nullptr;
  QLabel* _waitingIcon = nullptr;
  QLabel* _waitingStatus = nullptr;
  QLabel* _waitingDetail = nullptr;
  QPushButton* _reconnect = nullptr;
  VideoView* _video = nullptr;
  QPointer<SourcePickerSheet> _sheet;

  TaskScope _tasks;  // last: its frames use every member above
};

}  // namespace halvoren
