#include "ui/features/viewer/viewer_screen.h"

#include "core/async/completer.h"
#include "core/local_prefs.h"
#include "services/session/file_transfer.h"
#include "services/viewer/viewer_input_capture.h"
#include "ui/features/home/file_xfer_bar.h"
#include "ui/features/viewer/screenshot_files.h"
#include "ui/features/viewer/source_picker_sheet.h"
#include "ui/features/viewer/video_view.h"
#include "ui/features/viewer/viewer_screen_controller.h"
#include "ui/features/viewer/viewer_screen_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/busy_spinner.h"
#include "ui/widgets/file_to_send.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui/widgets/hv_notice.h"
#include "wording/api_errors.h"
#include "wording/session_labels.h"
#include "wording/viewer_wording.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace halvoren {

using ui::HalvorenTheme;
using ui::HvIconAction;
using ui::HvIcons;
using ui::HvNotice;

namespace {

constexpr int kCompactHeaderHeight = 34;
constexpr int kFullHeaderHeight = 56;
// Serves both as the state label's maximum width and as the width refresh() elides its text to, so
// the two cannot drift apart.
constexpr int kStateMaxWidth = 160;
constexpr int kToolIconSize = 18;

// Header controls never take the keyboard: it stays with the remote picture.
HvIconAction* makeTool(QWidget* parent, const char* objectName, const QString& icon,
                       const QColor& colour = HalvorenTheme::muted()) {
  auto* button = new HvIconAction(icon, QString(), parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setFocusPolicy(Qt::NoFocus);
  button->setIconSize(kToolIconSize);
  button->setColour(colour);
  return button;
}

void setLabelColour(QLabel* label, const QColor& colour) {
  HalvorenTheme::setTextColour(label, colour);
}

std::optional<QString> defaultPickFile(QWidget* parent) {
  const QString path = ui::pickFileToSend(parent);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

void defaultSetFullScreen(QWidget* window, bool on) {
  if (!window) return;
  if (on) {
    window->showFullScreen();
  } else {
    window->showNormal();
  }
}

// The outcome of writing a screenshot on a worker thread: the path, or the failure's text.
struct WriteOutcome {
  bool ok = false;
  // On success the full path of the written file, otherwise the reason it failed.
  QString text;
};

// Runs on a pool thread, so it takes plain values and touches no widget. The picture is encoded in
// memory before the target is opened, which means a failed encode leaves an existing file alone.
WriteOutcome writePng(const QImage& image, const QString& folder, const QString& fileName) {
  if (!QDir().mkpath(folder)) return {false, QStringLiteral("cannot create ") + folder};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {false, QStringLiteral("png_encode_failed")};
  const QString path = QDir(folder).filePath(fileName);
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed or
  // short write does not leave half a PNG under the final name. The conditions below run left to
  // right and stop at the first failure.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
    return {false, file.errorString()};
  return {true, path};
}

}  // namespace

ViewerScreen::ViewerScreen(ViewerScreenController* controller, ViewerScreenEnv env, QWidget* parent)
    : QWidget(parent), _controller(controller), _env(std::move(env)) {
  setObjectName(QStringLiteral("viewer.screen"));
  if (!_env.pickFile) _env.pickFile = defaultPickFile;
  if (!_env.screenshotFolder) _env.screenshotFolder = &ScreenshotFiles::defaultFolder;
  if (!_env.nowMs) _env.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  if (!_env.setFullScreen) _env.setFullScreen = defaultSetFullScreen;

  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  buildCompactHeader();
  buildFullHeader();
  column->addWidget(_compactHeader);
  column->addWidget(_fullHeader);
  _transfer = new ui::FileXferBar(this);
  _transfer->setObjectName(QStringLiteral("viewer.transferBar"));
  _transfer->hide();
  connect(_transfer, &ui::FileXferBar::cancelRequested, this, &ViewerScreen::cancelTransfer);
  column->addWidget(_transfer);

  _body = new QStackedWidget(this);
  buildWaitingPage();
  _video = new VideoView(_controller->input(), _body);
  _video->setObjectName(QStringLiteral("viewer.picture"));
  _body->addWidget(_waiting);
  _body->addWidget(_video);
  column->addWidget(_body, 1);
  if (_env.addCaptureView) _env.addCaptureView(_video);

  _controller->input().setScreenHooks([this] { focusPicture(); }, [this] { toggleFullscreen(); },
                                      [this] { syncClipboard(); }, [this] { return keysBelongHere(); });
  connect(_controller, &ViewerScreenController::changed, this, &ViewerScreen::refresh);
  connect(_controller, &ViewerScreenController::notice, this,
          [this](const QString& text, int duration_ms) { showNotice(text, duration_ms); });
  connect(_controller, &ViewerScreenController::rendererChanged, this, [this](rtc::VideoRenderer* renderer) {
    _video->setRenderer(renderer);
    refresh();
  });
  connect(_controller, &ViewerScreenController::fileEvent, this, &ViewerScreen::onFileEvent);
  connect(_controller, &ViewerScreenController::sourceSwitchEvent, this, &ViewerScreen::onSourceSwitch);
  _video->setRenderer(_controller->renderer());
  refresh();
  _controller->start();
}

ViewerScreen::~ViewerScreen() {
  // The coroutines use this screen's members, so they are cancelled before anything else is taken
  // down. The signals go next, so that the controller's shutdown cannot call refresh() on a screen
  // that is being destroyed.
  _tasks.cancelAll();
  disconnect(_controller, nullptr, this, nullptr);
  // The capture outlives this screen until the connection has hung up.
  _controller->input().setScreenHooks({}, {}, {});
  // Full screen was applied to the enclosing window, not to this widget, so it has to be undone
  // here or the window would stay that way without the tab that asked for it.
  if (_state.fullScreen) _env.setFullScreen(window(), false);
  // The last use of _controller: the calls above still need it.
  _controller->disposeAndDelete();
}

void ViewerScreen::buildCompactHeader() {
  _compactHeader = new QWidget(this);
  _compactHeader->setObjectName(QStringLiteral("viewer.compactHeader"));
  _compactHeader->setFixedHeight(kCompactHeaderHeight);
  _compactHeader->setFocusPolicy(Qt::NoFocus);
  _compactHeader->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(_compactHeader);
  row->setContentsMargins(10, 0, 4, 0);
  row->setSpacing(8);
  _compactIcon = new QLabel(_compactHeader);
  row->addWidget(_compactIcon);
  _compactText = new QLabel(_compactHeader);
  _compactText->setObjectName(QStringLiteral("viewer.compactText"));
  _compactText->setFont(HalvorenTheme::font(12, QFont::Medium));
  _compactText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setLabelColour(_compactText, HalvorenTheme::text());
  row->addWidget(_compactText, 1);
  // The cut follows the label's own width, which the layout settles after the screen's resize.
  _compactText->installEventFilter(this);
  _maximize = makeTool(_compactHeader, "viewer.maximize", QStringLiteral("maximize"));
  _maximize->setToolTip(ViewerScreenWording::maximizeCell());
  connect(_maximize, &HvIconAction::triggered, this, [this] {
    // A copy runs: the desk rebuilds this tab while it executes, replacing the inputs.
    const auto maximize = _controller->inputs().maximize;
    if (maximize) maximize();
  });
  row->addWidget(_maximize);
  _compactClose =
      makeTool(_compactHeader, "viewer.compactClose", QStringLiteral("close"), HalvorenTheme::alert());
  _compactClose->setToolTip(ViewerWording::closeTab());
  connect(_compactClose, &HvIconAction::triggered, this, [this] { _controller->leave(); });
  row->addWidget(_compactClose);
}

void ViewerScreen::buildFullHeader() {
  _fullHeader = new QWidget(this);
  _fullHeader->setObjectName(QStringLiteral("viewer.fullHeader"));
  _fullHeader->setFixedHeight(kFullHeaderHeight);
  _fullHeader->setFocusPolicy(Qt::NoFocus);
  _fullHeader->setAutoFillBackground(true);
  QPalette pal = _fullHeader->palette();
  pal.setColor(QPalette::Window, HalvorenTheme::background());
  _fullHeader->setPalette(pal);
  auto* row = new QHBoxLayout(_fullHeader);
  row->setContentsMargins(16, 0, 10, 0);
  row->setSpacing(4);

  auto* titles = new QVBoxLayout();
  titles->setSpacing(1);
  titles->addStretch(1);
  _title = new QLabel(_fullHeader);
  _title->setObjectName(QStringLiteral("viewer.title"));
  _title->setFont(HalvorenTheme::font(15, QFont::DemiBold));
  setLabelColour(_title, HalvorenTheme::text());
  titles->addWidget(_title);
  _sourceLine = new QLabel(_fullHeader);
  _sourceLine->setObjectName(QStringLiteral("viewer.sourceLine"));
  _sourceLine->setFont(HalvorenTheme::font(11));
  setLabelColour(_sourceLine, HalvorenTheme::muted());
  titles->addWidget(_sourceLine);
  titles->addStretch(1);
  row->addLayout(titles);
  row->addStretch(1);

  _modePill = new QLabel(_fullHeader);
  _modePill->setObjectName(QStringLiteral("viewer.modePill"));
  _modePill->setFont(HalvorenTheme::font(11, QFont::Bold));
  _modePill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  row->addWidget(_modePill, 0, Qt::AlignVCenter);
  row->addSpacing(8);
  _stats = new QLabel(_fullHeader);
  _stats->setObjectName(QStringLiteral("viewer.stats"));
  QFont statsFont;
  statsFont.setFamilies(HalvorenTheme::codeFamilies());
  statsFont.setPixelSize(11);
  _stats->setFont(statsFont);
  setLabelColour(_stats, HalvorenTheme::muted());
  row->addWidget(_stats);
  row->addSpacing(8);
  _stateText = new QLabel(_fullHeader);
  _stateText->setObjectName(QStringLiteral("viewer.state"));
  _stateText->setFont(HalvorenTheme::font(12, QFont::Medium));
  _stateText->setMaximumWidth(kStateMaxWidth);
  _stateText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setLabelColour(_stateText, HalvorenTheme::text());
  row->addWidget(_stateText);
  row->addSpacing(8);

  _viewOnly = makeTool(_fullHeader, "viewer.viewOnly", QStringLiteral("mouse"));
  connect(_viewOnly, &HvIconAction::triggered, this, [this] { setViewOnly(!_controller->view().viewOnly); });
  _privacy = makeTool(_fullHeader, "viewer.privacy", QStringLiteral("shield"));
  connect(_privacy, &HvIconAction::triggered, this, [this] { setPrivacy(!_controller->view().privacy); });
  _source = makeTool(_fullHeader, "viewer.source", QStringLiteral("monitor"));
  connect(_source, &HvIconAction::triggered, this, &ViewerScreen::pickSource);
  _screenshot = makeTool(_fullHeader, "viewer.screenshot", QStringLiteral("camera"));
  _screenshot->setToolTip(ViewerScreenWording::screenshot());
  connect(_screenshot, &HvIconAction::triggered, this, &ViewerScreen::takeScreenshot);
  _fullScreen = makeTool(_fullHeader, "viewer.fullScreen", QStringLiteral("fullscreen"));
  connect(_fullScreen, &HvIconAction::triggered, this, &ViewerScreen::toggleFullscreen);
  _clipboard = makeTool(_fullHeader, "viewer.clipboard", QStringLiteral("clipboard"));
  _clipboard->setToolTip(ViewerScreenWording::syncClipboard());
  connect(_clipboard, &HvIconAction::triggered, this, &ViewerScreen::syncClipboard);
  _sendFile = makeTool(_fullHeader, "viewer.sendFile", QStringLiteral("file_send"));
  _sendFile->setToolTip(ViewerScreenWording::sendFile());
  connect(_sendFile, &HvIconAction::triggered, this, &ViewerScreen::pickAndSendFile);
  // Takes the icon's place while a file goes out.
  _sendSpinner = new ui::BusySpinner(16, _sendFile);
  const int inset = (_sendFile->sizeHint().width() - 16) / 2;
  _sendSpinner->move(inset, inset);
  _sendSpinner->hide();
  _speaker = makeTool(_fullHeader, "viewer.speaker", QStringLiteral("speaker"));
  connect(_speaker, &HvIconAction::triggered, this, [this] {
    _soundChoice = !_controller->soundPlaying();
    refresh();
  });
  _volume = new QSlider(Qt::Horizontal, _fullHeader);
  _volume->setObjectName(QStringLiteral("viewer.volume"));
  _volume->setRange(0, 100);
  _volume->setValue(100);
  _volume->setFixedWidth(72);
  _volume->setFocusPolicy(Qt::NoFocus);
  _volume->setToolTip(ViewerScreenWording::volume());
  connect(_volume, &QSlider::valueChanged, this,
          [this](int percent) { _controller->setSoundVolume(percent / 100.0); });
  _disconnect = makeTool(_fullHeader, "viewer.disconnect", QStringLiteral("hangup"), HalvorenTheme::alert());
  _disconnect->setToolTip(ViewerWording::closeTab());
  connect(_disconnect, &HvIconAction::triggered, this, [this] { _controller->leave(); });
  for (HvIconAction* tool :
       {_viewOnly, _privacy, _source, _screenshot, _fullScreen, _clipboard, _sendFile, _speaker})
    row->addWidget(tool);
  row->addWidget(_volume);
  row->addWidget(_disconnect);
}

void ViewerScreen::buildWaitingPage() {
  _waiting = new QWidget(_body);
  _waiting->setObjectName(QStringLiteral("viewer.waiting"));
  auto* column = new QVBoxLayout(_waiting);
  column->setSpacing(12);
  column->addStretch(1);
  _waitingSpinner = new ui::BusySpinner(28, _waiting);
  column->addWidget(_waitingSpinner, 0, Qt::AlignHCenter);
  // In the spinner's place once the attempt has failed.
  _waitingIcon = new QLabel(_waiting);
  _waitingIcon->setObjectName(QStringLiteral("viewer.waitingIcon"));
  _waitingIcon->setPixmap(HvIcons::pixmap(QStringLiteral("warning"), 32, HalvorenTheme::warningAmber(), 2));
  _waitingIcon->setFixedSize(32, 32);
  _waitingIcon->setScaledContents(true);
  column->addWidget(_waitingIcon, 0, Qt::AlignHCenter);
  _waitingStatus = new QLabel(_waiting);
  _waitingStatus->setObjectName(QStringLiteral("viewer.waitingStatus"));
  _waitingStatus->setFont(HalvorenTheme::font(17, QFont::DemiBold));
  setLabelColour(_waitingStatus, HalvorenTheme::text());
  column->addWidget(_waitingStatus, 0, Qt::AlignHCenter);
  _waitingDetail = new QLabel(_waiting);
  _waitingDetail->setObjectName(QStringLiteral("viewer.waitingDetail"));
  _waitingDetail->setFont(HalvorenTheme::font(14));
  _waitingDetail->setWordWrap(true);
  _waitingDetail->setAlignment(Qt::AlignCenter);
  // A width of its own: centred by the layout, a wrapping label would get its narrowest size and
  // cut its lines.
  _waitingDetail->setFixedWidth(420);
  setLabelColour(_waitingDetail, HalvorenTheme::warningAmber());
  column->addWidget(_waitingDetail, 0, Qt::AlignHCenter);
  column->addSpacing(4);
  _reconnect = new QPushButton(ViewerScreenWording::reconnect(), _waiting);
  _reconnect->setObjectName(QStringLiteral("viewer.reconnect"));
  _reconnect->setFocusPolicy(Qt::NoFocus);
  HalvorenTheme::setButtonKind(_reconnect, "primary");
  connect(_reconnect, &QPushButton::clicked, this, [this] {
    _controller->retryConnect();
    refresh();
  });
  column->addWidget(_reconnect, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

bool ViewerScreen::isCompact() const {
  return _controller->inputs().compact;
}

bool ViewerScreen::isActive() const {
  return _controller->inputs().active;
}

// The inputs are kept in the controller alone; isCompact(), isActive() and refresh() read them
// from there, so there is no second copy to keep in step.
void ViewerScreen::setInputs(ViewerConnectionInputs inputs) {
  _controller->setInputs(std::move(inputs));
  refresh();
}

void ViewerScreen::refresh() {
  const ViewerConnectionView& view = _controller->view();
  const ViewerConnectionInputs& inputs = _controller->inputs();
  const bool connected = view.phase == ViewerPhase::connected;
  const bool compact = inputs.compact;
  const bool active = inputs.active;
  // Every session starts muted or playing by this tab's rule, and keeps the tab's volume.
  const bool hasSound = _controller->hasSound();
  const bool soundWanted = _soundChoice.value_or(active);
  if (hasSound && _controller->soundPlaying() != soundWanted) _controller->setSoundPlaying(soundWanted);
  if (hasSound && _volume && std::abs(_controller->soundVolume() - _volume->value() / 100.0) > 0.001)
    _controller->setSoundVolume(_volume->value() / 100.0);

  _compactHeader->setVisible(compact);
  _fullHeader->setVisible(!compact);
  const int border = compact ? (active ? 2 : 1) : 0;
  layout()->setContentsMargins(border, border, border, border);

  if (compact) {
    QPalette pal = _compactHeader->palette();
    pal.setColor(QPalette::Window, active ? HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.18)
                                          : QColor(0x0B, 0x12, 0x20));
    _compactHeader->setPalette(pal);
    _compactIcon->setPixmap(HvIcons::pixmap(active ? QStringLiteral("mouse") : QStringLiteral("eye"), 16,
                                            active ? HalvorenTheme::accent() : HalvorenTheme::muted()));
    const QString line = inputs.title + QStringLiteral("  ·  ") + ViewerWording::statusLine(view);
    _compactText->setProperty("fullText", line);
    _compactText->setText(
        _compactText->fontMetrics().elidedText(line, Qt::ElideRight, qMax(40, _compactText->width())));
    _maximize->setVisible(bool(inputs.maximize));
  } else {
    _title->setText(inputs.title);
    _sourceLine->setVisible(_state.sourceName.has_value());
    _sourceLine->setText(ViewerScreenWording::sourceLine(_state.sourceName.value_or(QString())));

    // The path belongs to a live session: a failed or ended tab has none to show.
    _modePill->setVisible(connected);
    // A dot in the pill's colour leads the path's name.
    _modePill->setText(QStringLiteral("\u25CF ") +
                       SessionLabels::mode(view.mode == QLatin1String("-")
                                               ? std::nullopt
                                               : std::optional<QString>(view.mode)));
    const QColor pillColour =
        view.mode == QLatin1String("relay") ? HalvorenTheme::warningAmber() : HalvorenTheme::accent();
    _modePill->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3;"
                                            " border-radius: 10px; padding: 2px 9px; }")
                                 .arg(HalvorenTheme::css(pillColour),
                                      HalvorenTheme::css(HalvorenTheme::withOpacity(pillColour, 0.12)),
                                      HalvorenTheme::css(HalvorenTheme::withOpacity(pillColour, 0.35))));
    _stats->setVisible(connected && !view.statsLabel.isEmpty());
    _stats->setText(view.statsLabel);
    const QString status = ViewerWording::statusLine(view);
    const std::optional<QString> detail = ViewerWording::detail(view);
    const QString stateLine = detail ? status + QStringLiteral(" · ") + *detail : status;
    _stateText->setProperty("fullText", stateLine);
    _stateText->setToolTip(stateLine);
    _stateText->setText(_stateText->fontMetrics().elidedText(stateLine, Qt::ElideRight, kStateMaxWidth));

    _viewOnly->setActionEnabled(connected);
    _viewOnly->setIconName(view.viewOnly ? QStringLiteral("eye") : QStringLiteral("mouse"));
    _viewOnly->setColour(view.viewOnly ? HalvorenTheme::accent() : HalvorenTheme::muted());
    _viewOnly->setToolTip(view.viewOnly ? ViewerScreenWording::viewOnlyOn()
                                        : ViewerScreenWording::viewOnlyOff());
    _privacy->setActionEnabled(connected);
    _privacy->setIconName(view.privacy ? QStringLiteral("shield_filled") : QStringLiteral("shield"));
    _privacy->setColour(view.privacy ? HalvorenTheme::accent() : HalvorenTheme::muted());
    _privacy->setToolTip(view.privacy ? ViewerScreenWording::privacyOn() : ViewerScreenWording::privacyOff());
    const bool playing = hasSound && _controller->soundPlaying();
    _speaker->setActionEnabled(connected && hasSound);
    _speaker->setIconName(playing ? QStringLiteral("speaker") : QStringLiteral("speaker_off"));
    _speaker->setColour(playing ? HalvorenTheme::accent() : HalvorenTheme::muted());
    _speaker->setToolTip(!hasSound ? ViewerScreenWording::soundMissing()
                         : playing ? ViewerScreenWording::soundOn()
                                   : ViewerScreenWording::soundOff());
    _volume->setEnabled(connected && hasSound);
    _source->setActionEnabled(connected);
    _source->setToolTip(_state.sourceName ? ViewerScreenWording::pickSourceCurrent(*_state.sourceName)
                                          : ViewerScreenWording::pickSource());
    _screenshot->setActionEnabled(connected && !_state.screenshotBusy);
    _fullScreen->setActionEnabled(true);
    _fullScreen->setIconName(_state.fullScreen ? QStringLiteral("fullscreen_exit")
                                               : QStringLiteral("fullscreen"));
    _fullScreen->setToolTip(_state.fullScreen ? ViewerScreenWording::leaveFullScreen()
                                              : ViewerScreenWording::enterFullScreen());
    _clipboard->setActionEnabled(connected);
    _sendFile->setActionEnabled(connected && !_state.sendingFile);
    // An empty name draws no icon: the spinner stands in its place.
    _sendFile->setIconName(_state.sendingFile ? QString() : QStringLiteral("file_send"));
    _sendSpinner->setVisible(_state.sendingFile);
    _disconnect->setActionEnabled(true);
  }

  _transfer->setVisible(_state.transferActive);
  if (_state.transferActive) {
    _transfer->setTransfer(
        _state.transferName.isEmpty() ? ViewerScreenWording::fileFallbackName() : _state.transferName,
        _state.transferPercent, _state.transferReceiving, _state.transferDetail.value_or(QString()));
  }

  const bool hasSession = _controller->hasSession();
  _body->setCurrentWidget(hasSession ? static_cast<QWidget*>(_video) : _waiting);
  if (!hasSession) {
    const std::optional<QString> detail = ViewerWording::detail(view);
    _waitingSpinner->setVisible(!detail);
    _waitingIcon->setVisible(detail.has_value());
    _waitingStatus->setText(ViewerWording::statusLine(view));
    _waitingDetail->setVisible(detail.has_value());
    _waitingDetail->setText(detail.value_or(QString()));
    _reconnect->setVisible(detail.has_value());
    _reconnect->setEnabled(!_controller->isStarting());
  }
  _video->setCursorGate(hasSession && connected && !view.viewOnly && active);
  _video->setFocusPolicy(active ? Qt::StrongFocus : Qt::NoFocus);
  if (active && hasSession && isVisible() && !_video->hasFocus() && !focusWidget()) _video->setFocus();

  // The key hook follows the wish once this frame is on screen.
  ViewerInputCapture& input = _controller->input();
  if (input.wantKeyCapture() != input.keysHooked()) {
    QMetaObject::invokeMethod(
        this, [this] { _controller->input().syncKeyCapture(); }, Qt::QueuedConnection);
  }
  update();
}

void ViewerScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!isCompact()) return;
  const bool active = isActive();
  const qreal width = active ? 2 : 1;
  QPen pen(active ? HalvorenTheme::accent() : QColor(255, 255, 255, 31), width);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so the rectangle moves in by half the width. With 2 pixels it
  // moves in by 1 and the stroke covers 0 to 2; with 1 pixel it moves by 0.5 and covers 0 to 1,
  // which matches the margins set in refresh().
  p.drawRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2));
}

void ViewerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_sheet) _sheet->setGeometry(rect());
}

bool ViewerScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _compactText && event->type() == QEvent::Resize) {
    const QString line = _compactText->property("fullText").toString();
    _compactText->setText(
        _compactText->fontMetrics().elidedText(line, Qt::ElideRight, qMax(40, _compactText->width())));
  }
  return QWidget::eventFilter(watched, event);
}

bool ViewerScreen::keysBelongHere() const {
  // Menus, completion lists and modal dialogs of ours and of the toolkit (the file dialog).
  if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return false;
  QWindow* own = window()->windowHandle();
  QWindow* focused = QGuiApplication::focusWindow();
  if (focused && focused != own) return false;
  // The source sheet over this tab.
  if (_sheet) return false;
  // A dialog drawn inside the window takes the focus as it opens (it belongs to the window, not
  // to the tab), and so does any other control beside the desk: keys typed then are theirs.
  QWidget* focus = QApplication::focusWidget();
  return !focus || focus == this || isAncestorOf(focus);
}

// Called through the input's hook. An inactive cell refuses, so that in a grid the keyboard stays
// with the active one.
void ViewerScreen::focusPicture() {
  if (isActive()) _video->setFocus(Qt::OtherFocusReason);
}

// The text is recorded before the signal goes out, so a listener that reads lastNotice() already
// sees the new one.
void ViewerScreen::showNotice(const QString& text, int duration_ms) {
  _lastNotice = text;
  HvNotice::show(this, text, duration_ms);
  emit noticeShown(text);
}

// ---- actions ------------------------------------------------------------------------------------

void ViewerScreen::setViewOnly(bool on) {
  _controller->setViewOnly(on);
  _controller->input().syncKeyCapture();
  refresh();
}

void ViewerScreen::setPrivacy(bool on) {
  _controller->setPrivacy(on);
  refresh();
}

void ViewerScreen::toggleFullscreen() {
  const bool next = !_state.fullScreen;
  try {
    // Acts on the top-level window that holds this tab; the widget itself is not made a window of
    // its own.
    _env.setFullScreen(window(), next);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[viewer] full screen not changed:" << e.what();
  }
  _state.fullScreen = next;
  refresh();
}

void ViewerScreen::pickSource() {
  // The task belongs to _tasks, so it ends with the screen. The other three actions below start
  // theirs in the same way.
  spawn(_tasks, _pickSource(), "[viewer] pick source");
}

void ViewerScreen::takeScreenshot() {
  spawn(_tasks, _takeScreenshot(), "[viewer] screenshot");
}

void ViewerScreen::syncClipboard() {
  spawn(_tasks, _syncClipboard(), "[viewer] clipboard");
}

void ViewerScreen::pickAndSendFile() {
  spawn(_tasks, _pickAndSendFile(), "[viewer] send file");
}

// Hides the bar at once instead of waiting for the cancel event. sendingFile is left alone: the
// sending coroutine clears it when it resumes, and until then no second file can be started.
void ViewerScreen::cancelTransfer() {
  _controller->cancelFileTransfer();
  _state.transferActive = false;
  refresh();
}

Task<> ViewerScreen::_pickSource() {
  if (!_controller->hasSession()) co_return;
  std::exception_ptr failure;
  try {
    auto asking = _controller->requestRemoteSources();
    const std::vector<DesktopSourceInfo> sources = co_await std::move(asking);
    if (sources.empty()) {
      showNotice(ViewerScreenWording::noSources());
      co_return;
    }
    // The controller's knowledge comes first, and what was last remembered here fills the gaps. Id
    // and name are looked up separately, so one may come from each place.
    std::optional<QString> id = _controller->currentSourceId();
    if (!id) id = _state.sourceId;
    std::optional<QString> name = _controller->currentSourceName();
    if (!name) name = _state.sourceName;
    if (name) {
      _state.sourceId = id;
      _state.sourceName = name;
      refresh();
    }
    // Keeps a single sheet open: asking again replaces the earlier one with a fresh list.
    if (_sheet) _sheet->close();
    _sheet = new SourcePickerSheet(sources, id, name, this);
    // The list is captured by value because the coroutine and its local copy are gone by the time
    // the user picks.
    connect(_sheet, &SourcePickerSheet::picked, this,
            [this, sources](const QString& picked) { onSourcePicked(sources, picked); });
    _sheet->setGeometry(rect());
    _sheet->show();
    _sheet->raise();
    emit sourceSheetOpened(_sheet);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) showNotice(ViewerScreenWording::sourcesFailed(ApiErrors::friendly(failure)));
}

void ViewerScreen::onSourcePicked(const std::vector<DesktopSourceInfo>& sources, const QString& id) {
  try {
    // If this throws, the remembered source is left unchanged and only the notice appears.
    // Otherwise the header shows the picked name at once, before a switch event confirms it.
    _controller->requestSwitchSource(id);
    for (const DesktopSourceInfo& source : sources) {
      if (source.id != id) continue;
      _state.sourceId = source.id;
      _state.sourceName = source.name;
      break;
    }
    refresh();
  } catch (const std::exception& e) {
    showNotice(ViewerScreenWording::sourcesFailed(ApiErrors::friendly(e)));
  }
}

Task<> ViewerScreen::_takeScreenshot() {
  if (_state.screenshotBusy) co_return;
  // Set before the coroutine first suspends, so a second request made during the write returns at
  // the check above.
  _state.screenshotBusy = true;
  refresh();
  try {
    const QImage picture = _video->renderPicture();
    // With no picture to take nothing is written and no notice appears; the busy flag is still
    // cleared at the end.
    if (!picture.isNull()) {
      // Copied before the wait, because the desk may replace the inputs while the file is being
      // written. The file and its entry in the list then carry the same device.
      const std::optional<QString> code = _controller->inputs().deviceCode;
      const QString folder = _env.screenshotFolder();
      const QString fileName = ScreenshotFiles::fileName(code, _env.nowMs());
      // Encoding and writing take tens of milliseconds at full size: off the loop.
      Completer<WriteOutcome> written;
      // The worker gets copies of all it needs and never touches the screen, which may be
      // destroyed while the write is still running. The result comes back through the completer.
      QThreadPool::globalInstance()->start([written, picture, folder, fileName]() mutable {
        written.completeFromAnyThread(writePng(picture, folder, fileName));
      });
      auto waiting = written.wait();
      const WriteOutcome outcome = co_await std::move(waiting);
      // Turns a failed write into an exception so that it takes the same path to the notice as
      // other errors. The text goes through UTF-8 and back in the handler, so paths with accents
      // survive.
      if (!outcome.ok) throw std::runtime_error(outcome.text.toStdString());
      // A missing and an empty code are both listed under "unknown".
      const QString deviceCode = code && !code->isEmpty() ? *code : QStringLiteral("unknown");
      if (_env.prefs) _env.prefs->addScreenshot(deviceCode, outcome.text);
      showNotice(ViewerScreenWording::screenshotSaved(outcome.text));
    }
  } catch (const std::exception& e) {
    showNotice(ViewerScreenWording::screenshotFailed(QString::fromStdString(e.what())));
  }
  _state.screenshotBusy = false;
  refresh();
}

Task<> ViewerScreen::_syncClipboard() {
  if (!_controller->hasSession()) co_return;
  std::exception_ptr failure;
  try {
    auto syncing = _controller->syncClipboardFromLocal();
    co_await std::move(syncing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    qDebug().noquote() << "[viewer] clipboard push failed:" << ApiErrors::friendly(failure);
    showNotice(ViewerScreenWording::clipboardPushFailed(ApiErrors::friendly(failure)));
    co_return;
  }
  showNotice(ViewerScreenWording::clipboardPushed());
}

Task<> ViewerScreen::_pickAndSendFile() {
  if (_state.sendingFile || !_controller->hasSession()) co_return;
  const std::optional<QString> path = _env.pickFile(this);
  // Cancelling the dialog leaves no trace, since the state is changed only after a file has been
  // picked.
  if (!path || path->isEmpty()) co_return;
  // Shows the bar at 0 % before the first progress event and clears what an earlier transfer left
  // behind, such as its speed text.
  _state.sendingFile = true;
  _state.transferActive = true;
  _state.transferReceiving = false;
  _state.transferName = QFileInfo(*path).fileName();
  _state.transferPercent = 0;
  _state.transferDetail.reset();
  refresh();
  std::exception_ptr failure;
  try {
    auto sending = _controller->sendFile(*path);
    co_await std::move(sending);
  } catch (const FileXferCancelled&) {
    // The "file_cancelled" event tells the user.
  } catch (...) {
    failure = std::current_exception();
  }
  // Only a failure takes the bar down here. After success or a cancel the "file_sent" or
  // "file_cancelled" event does it, together with its own notice.
  if (failure) {
    _state.transferActive = false;
    showNotice(ViewerScreenWording::sendFailed(ApiErrors::friendly(failure)));
  }
  _state.sendingFile = false;
  refresh();
}

// ---- session events -----------------------------------------------------------------------------

void ViewerScreen::onFileEvent(const FileXferEvent& event) {
  const FileXferKind kind = event.kind;
  if (kind == FileXferKind::progress || kind == FileXferKind::receiveProgress) {
    _state.transferActive = true;
    _state.transferReceiving = kind == FileXferKind::receiveProgress;
    if (event.name) _state.transferName = *event.name;
    if (event.percent) _state.transferPercent = *event.percent;
    if (event.speed) _state.transferDetail = event.speed;
  } else if (kind == FileXferKind::sent) {
    _state.transferActive = false;
    showNotice(ViewerScreenWording::fileSent(event.name.value_or(ViewerScreenWording::fileFallbackName())));
  } else if (kind == FileXferKind::saved) {
    _state.transferActive = false;
    showNotice(ViewerScreenWording::fileSaved(event.path.value_or(QString())));
  } else if (kind == FileXferKind::failed) {
    _state.transferActive = false;
    showNotice(ViewerScreenWording::fileFailed(event.error.value_or(QStringLiteral("unknown"))));
  } else if (kind == FileXferKind::cancelled) {
    _state.transferActive = false;
    showNotice(ViewerScreenWording::fileCancelled());
  } else if (kind == FileXferKind::clipboardReceived) {
    showNotice(ViewerScreenWording::clipboardReceived());
  } else {
    return;
  }
  refresh();
}

void ViewerScreen::onSourceSwitch(const SourceSwitchEvent& event) {
  if (event.kind == SourceSwitchEvent::Kind::failed) {
    showNotice(ViewerScreenWording::sourceSwitchFailed());
    return;
  }
  // The event may carry only one of the two, and the missing one keeps its last value.
  if (event.name) _state.sourceName = event.name;
  if (event.sourceId) _state.sourceId = event.sourceId;
  refresh();
}

}  // namespace halvoren
