/*
 * Builds the home page once and then redraws it from two published states, the host's and the
 * viewer desk's. The constructor creates the widgets first, then subscribes and pulls the current
 * states by hand, because the handlers write straight into those widgets. Host states go through
 * applyHostState() into _host, from which refreshLocal() repaints the left panel; desk states only
 * drive the sessions bar. The recents take their own path: a store call replaces _recents, then
 * rebuildRecents() recreates the rows and re-applies the layout. Slow operations are coroutines
 * spawned into _tasks, and their errors end as notices or log lines where they are caught here.
 */
#include "ui/features/home/home_screen.h"

#include "core/local_prefs.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/host/agent_host.h"
#include "services/host/host_input_service.h"
#include "services/service_container.h"
#include "services/viewer/viewer_desk.h"
#include "ui/app/app_context.h"
#include "ui/features/home/code_input_formatter.h"
#include "ui/features/home/file_xfer_bar.h"
#include "ui/features/home/home_wording.h"
#include "ui/features/home/recent_row.h"
#include "ui/features/shell/shell_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/busy_spinner.h"
#include "ui/widgets/file_to_send.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_icon_action.h"
#include "ui/widgets/hv_notice.h"
#include "ui/widgets/hv_panel.h"
#include "ui/widgets/hv_section_label.h"
#include "ui/widgets/hv_status_pill.h"
#include "wording/agent_wording.h"
#include "wording/api_errors.h"
#include "wording/store_wording.h"
#include "wording/viewer_wording.h"
#include "wording/wayland_access_wording.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QDebug>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>

namespace halvoren::ui {

namespace {

// The idle case leaves the switch and shares the final return, so a value outside the enumeration
// is drawn as idle too.
HvStatusPill::Tone pillTone(StatusTone tone) {
  switch (tone) {
    case StatusTone::ok:
      return HvStatusPill::Tone::ok;
    case StatusTone::alert:
      return HvStatusPill::Tone::alert;
    case StatusTone::idle:
      break;
  }
  return HvStatusPill::Tone::idle;
}
constexpr int kPadding = 24;
// Fixed panel heights for the stacked layout. The remote panel gets 460 instead of 360 as soon as
// there is one recent, since the list below its fields needs at least kRecentsMinHeight.
constexpr int kStackedPanelHeight = 360;
constexpr int kStackedRemoteWithRecents = 460;

// The label paints no background of its own, so the fill of the panel or bar behind it shows
// through.
QLabel* mutedLabel(const QString& text, QWidget* parent, int size = 13) {
  auto* label = new QLabel(text, parent);
  label->setFont(HalvorenTheme::font(size));
  label->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(HalvorenTheme::font(18, QFont::Bold));
  return label;
}

// A clickable strip with a tinted fill (the accessibility banner, the active-sessions bar).
class TintedBar : public QWidget {
 public:
  // The colour is given once, at full strength; paintEvent() derives both the border and the fill
  // from it by opacity.
  TintedBar(QColor colour, QWidget* parent) : QWidget(parent), _colour(colour) {
    setCursor(Qt::PointingHandCursor);
  }
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(HalvorenTheme::withOpacity(_colour, 0.35), 1));
    p.setBrush(HalvorenTheme::withOpacity(_colour, 0.12));
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the border on whole pixels
    // and inside the widget: a bar 200 px wide is outlined from 0.5 to 199.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on release inside the bar, so dragging off before letting go cancels, as with a button.
    // Plain labels in the bar ignore the mouse, so clicks on them arrive here as well. An unset
    // onTap is tolerated.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap) onTap();
  }

 private:
  QColor _colour;
};

// Tells applyHostState() whether a state repeats a file event already announced. Equal events in
// consecutive states count as one; a state without an event in between makes the next one new
// again.
bool sameEvent(const FileXferEvent& a, const FileXferEvent& b) {
  return a.kind == b.kind && a.name == b.name && a.percent == b.percent && a.speed == b.speed &&
         a.path == b.path && a.error == b.error;
}

// An empty result means the event's kind gets no notice. Optional fields have fallbacks, so a
// failure without an error text is reported as "unknown" and a sent file without a name by the
// generic word for a file.
std::optional<QString> messageFor(const FileXferEvent& e) {
  if (e.kind == FileXferKind::clipboardReceived) return HomeWording::clipboardReceived();
  if (e.kind == FileXferKind::sent) return HomeWording::fileSent(e.name.value_or(HomeWording::file()));
  if (e.kind == FileXferKind::saved) return HomeWording::fileSaved(e.path.value_or(QString()));
  if (e.kind == FileXferKind::failed)
    return HomeWording::fileFailed(e.error.value_or(QStringLiteral("unknown")));
  if (e.kind == FileXferKind::cancelled) return HomeWording::fileCancelled();
  return std::nullopt;
}
}  // namespace

HomeScreen::HomeScreen(AppContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("homeScreen"));
  _pickFile = [](QWidget* from) { return pickFileToSend(from); };
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(kPadding, 18, kPadding, kPadding);
  col->setSpacing(14);
  col->addWidget(buildHeader());

  _xferBar = new FileXferBar(this);
  _xferBar->hide();
  // Asks hasAgentHost() first, because agentHost() can throw, as the try block further down
  // expects; without a host there is nothing to cancel.
  connect(_xferBar, &FileXferBar::cancelRequested, this, [this] {
    if (_context.hasAgentHost()) _context.agentHost().cancelFileTransfer();
  });
  col->addWidget(_xferBar);
  col->addWidget(buildSessionsBar());

  _scroll = new QScrollArea(this);
  // The panels follow the viewport's width and the horizontal bar is off, so the content scrolls
  // vertically only. This matters when the panels are stacked with fixed heights.
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* panels = new QWidget(_scroll);
  panels->setObjectName(QStringLiteral("homePanels"));
  _panelsLayout = new QBoxLayout(QBoxLayout::LeftToRight, panels);
  _panelsLayout->setContentsMargins(0, 0, 0, 0);
  _panelsLayout->setSpacing(16);
  _local = buildLocalPanel();
  // This calls rebuildRecents() and through it applyWidth() while _remote is still null, which is
  // why applyWidth() tests both panel pointers before using them.
  _remote = buildRemotePanel();
  _local->setParent(panels);
  _remote->setParent(panels);
  // Stretch 11 to 9 gives about 55% and 45% of the width. On an 1100 px page, 1036 px remain after
  // margins and spacing, so about 570 and 466, if the minimum sizes allow it. applyWidth() repeats
  // these numbers and must be changed with them.
  _panelsLayout->addWidget(_local, 11);
  _panelsLayout->addWidget(_remote, 9);
  _scroll->setWidget(panels);
  col->addWidget(_scroll, 1);

  ViewerDesk& desk = _context.viewerDesk();
  connect(&desk, &ViewerDesk::stateChanged, this, &HomeScreen::applyDeskState);
  // The signal reports later changes only, so the present state is applied by hand. The sessions
  // bar must exist by now.
  applyDeskState(desk.state());
  AuthUserNotifier& user = _context.authUser();
  connect(&user, &AuthUserNotifier::stateChanged, this,
          [this](const std::optional<CloudUser>&) { refreshLocal(); });
  // A host that cannot be had must not take the page down: the form for controlling another
  // machine still works, and the left panel shows a default-constructed state.
  try {
    AgentHost& host = _context.agentHost();
    connect(&host, &AgentHost::stateChanged, this, &HomeScreen::applyHostState);
    // The state is copied in directly rather than through applyHostState(). A file event already
    // in it therefore becomes the known last event and is not announced again each time the page
    // is built anew.
    _host = host.state();
    _lastEvent = _host.lastFileEvent;
  } catch (const std::exception& e) {
    qWarning().noquote() << "[home] no host:" << e.what();
  }
  // Needed with or without a host: the labels were created empty and get their first text here.
  refreshLocal();
}

// Members are destroyed in reverse order of declaration, so _tasks, the last one, goes first,
// while the state its coroutines use is still alive. A member added after it would lose that
// protection.
HomeScreen::~HomeScreen() = default;

// Defined here and not in the header, because turning an HvPanel pointer into a QWidget pointer
// needs the complete type, which the header only forward-declares.
QWidget* HomeScreen::localPanel() const {
  return _local;
}
QWidget* HomeScreen::remotePanel() const {
  return _remote;
}

QWidget* HomeScreen::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* icon = new QLabel(header);
  icon->setPixmap(HvIcons::appIcon(40, devicePixelRatioF()));
  icon->setFixedSize(40, 40);
  row->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* title = new QLabel(ShellWording::appTitle(), header);
  title->setFont(HalvorenTheme::font(22, QFont::ExtraBold));
  titleRow->addWidget(title);
  auto* badge = new QLabel(HomeWording::version(_context.services().config().appVersion), header);
  badge->setObjectName(QStringLiteral("versionBadge"));
  badge->setFont(HalvorenTheme::font(11, QFont::DemiBold));
  badge->setStyleSheet(
      QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px; padding: 1px 7px;")
          .arg(HalvorenTheme::css(HalvorenTheme::accent()),
               HalvorenTheme::css(HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.12)),
               HalvorenTheme::css(HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.35))));
  titleRow->addWidget(badge, 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  titles->addLayout(titleRow);
  _subtitle = mutedLabel(HomeWording::tagline(), header);
  _subtitle->setObjectName(QStringLiteral("homeSubtitle"));
  titles->addWidget(_subtitle);
  row->addLayout(titles, 1);
  // Starts blank; refreshLocal() supplies the text and tone from the host state.
  _pill = new HvStatusPill(QString(), HvStatusPill::Tone::idle, header);
  _pill->setObjectName(QStringLiteral("hostStatus"));
  row->addWidget(_pill, 0, Qt::AlignVCenter);
  auto* refresh = new HvIconAction(QStringLiteral("refresh"), HomeWording::refreshOnline(), header);
  refresh->setObjectName(QStringLiteral("refreshOnline"));
  // Reconnect passes the running check in startHost(), so pressing this restarts a host that is
  // already online, and that ends an incoming session.
  connect(refresh, &HvIconAction::triggered, this,
          [this] { spawn(_tasks, startHost(HostStart::Reconnect), "[home] refresh online"); });
  row->addWidget(refresh, 0, Qt::AlignVCenter);
  // Keeps the right end clear of the window buttons.
  row->addSpacing(130);
  return header;
}

QWidget* HomeScreen::buildSessionsBar() {
  auto* bar = new TintedBar(HalvorenTheme::accent(), this);
  bar->setObjectName(QStringLiteral("activeSessions"));
  bar->onTap = [this] { _context.viewerDesk().show(); };
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(14, 10, 10, 10);
  row->setSpacing(12);
  auto* icon = new QLabel(bar);
  icon->setPixmap(HvIcons::pixmap(QStringLiteral("cast"), 20, HalvorenTheme::accent(), devicePixelRatioF()));
  row->addWidget(icon);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  _sessionsTitle = new QLabel(bar);
  _sessionsTitle->setFont(HalvorenTheme::font(14, QFont::Bold));
  _sessionsNames = mutedLabel(QString(), bar, 12);
  col->addWidget(_sessionsTitle);
  col->addWidget(_sessionsNames);
  row->addLayout(col, 1);
  auto* back = new QPushButton(HomeWording::backToViewer(), bar);
  HalvorenTheme::setButtonKind(back, "primary");
  back->setCursor(Qt::PointingHandCursor);
  // The button consumes its own clicks, so the bar's onTap does not run a second time for them.
  connect(back, &QPushButton::clicked, this, [this] { _context.viewerDesk().show(); });
  row->addWidget(back);
  _sessionsBar = bar;
  // Hidden until applyDeskState() sees at least one tab.
  bar->hide();
  return bar;
}

HvPanel* HomeScreen::buildLocalPanel() {
  auto* panel = new HvPanel(this, true, 22);
  panel->setObjectName(QStringLiteral("localPanel"));
  QVBoxLayout* col = panel->body();
  col->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->addWidget(heading(HomeWording::localHeading(), panel));
  top->addStretch(1);
  _deviceName = mutedLabel(QString(), panel);
  top->addWidget(_deviceName);
  col->addLayout(top);
  auto* hint = mutedLabel(HomeWording::localHint(), panel);
  hint->setWordWrap(true);
  col->addWidget(hint);

  auto* banner = new TintedBar(HalvorenTheme::warningAmber(), panel);
  banner->setObjectName(QStringLiteral("accessibilityBanner"));
  auto* bannerRow = new QHBoxLayout(banner);
  bannerRow->setContentsMargins(12, 8, 12, 8);
  auto* warn = new QLabel(banner);
  warn->setPixmap(
      HvIcons::pixmap(QStringLiteral("warning"), 18, HalvorenTheme::warningAmber(), devicePixelRatioF()));
  bannerRow->addWidget(warn);
  auto* warnText = new QLabel(HomeWording::accessibilityBanner(), banner);
  // Kept because refreshLocal() replaces this text on Wayland with one that fits the access the
  // desktop gives.
  _bannerText = warnText;
  warnText->setWordWrap(true);
  warnText->setFont(HalvorenTheme::font(13, QFont::Medium));
  warnText->setStyleSheet(
      QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::warningAmber())));
  bannerRow->addWidget(warnText, 1);
  // The settings are opened only when the permission request itself returns false. Whether the
  // banner stays is decided in refreshLocal(), not here.
  banner->onTap = [this] {
    HostInputService& input = _context.services().hostInputService();
    if (!input.ensureHostInputPermission())
      spawn(_tasks, input.openHostInputPermissionSettings(), "[home] open permission settings");
  };
  _banner = banner;
  col->addWidget(banner);

  col->addSpacing(6);
  col->addWidget(new HvSectionLabel(HomeWording::codeLabel(), panel));
  auto* codeRow = new QHBoxLayout;
  _codeLabel = new QLabel(panel);
  _codeLabel->setObjectName(QStringLiteral("ownCode"));
  _codeLabel->setFont(HalvorenTheme::codeDisplay(40));
  _codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  codeRow->addWidget(_codeLabel);
  _copyCode = new HvIconAction(QStringLiteral("copy"), HomeWording::copyCode(), panel);
  _copyCode->setObjectName(QStringLiteral("copyCode"));
  // Copies the code held in _host, not the label's text, which may be grouped for reading or be a
  // placeholder.
  connect(_copyCode, &HvIconAction::triggered, this,
          [this] { copyValue(_host.deviceCode.value_or(QString()), HomeWording::codeLabel()); });
  codeRow->addWidget(_copyCode);
  codeRow->addStretch(1);
  col->addLayout(codeRow);

  col->addWidget(new HvSectionLabel(HomeWording::passwordLabel(), panel));
  auto* pwRow = new QHBoxLayout;
  _passwordLabel = new QLabel(panel);
  _passwordLabel->setObjectName(QStringLiteral("ownPassword"));
  _passwordLabel->setFont(HalvorenTheme::codeDisplay(26));
  _passwordLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pwRow->addWidget(_passwordLabel);
  // Icon and tooltip match _showPassword starting as true; refreshLocal() sets both again after
  // each toggle.
  _eye = new HvIconAction(QStringLiteral("eye_off"), HomeWording::hide(), panel);
  _eye->setObjectName(QStringLiteral("togglePassword"));
  connect(_eye, &HvIconAction::triggered, this, [this] {
    _showPassword = !_showPassword;
    refreshLocal();
  });
  pwRow->addWidget(_eye);
  _copyPassword = new HvIconAction(QStringLiteral("copy"), HomeWording::copyPassword(), panel);
  _copyPassword->setObjectName(QStringLiteral("copyPassword"));
  // Takes the password from _host, so copying yields the real value even while the label shows
  // dots.
  connect(_copyPassword, &HvIconAction::triggered, this,
          [this] { copyValue(_host.devicePassword.value_or(QString()), HomeWording::passwordLabel()); });
  pwRow->addWidget(_copyPassword);
  _newPassword = new QPushButton(HomeWording::newPassword(), panel);
  _newPassword->setObjectName(QStringLiteral("newPassword"));
  HalvorenTheme::setButtonKind(_newPassword, "text");
  _newPassword->setCursor(Qt::PointingHandCursor);
  connect(_newPassword, &QPushButton::clicked, this,
          [this] { spawn(_tasks, refreshPassword(), "[home] new password"); });
  pwRow->addWidget(_newPassword);
  pwRow->addStretch(1);
  col->addLayout(pwRow);
  col->addStretch(1);

  _sendFile = new QPushButton(HomeWording::sendFile(), panel);
  _sendFile->setObjectName(QStringLiteral("sendFile"));
  HalvorenTheme::setButtonKind(_sendFile, "outlined");
  _sendFile->setIcon(QIcon(HvIcons::pixmap(QStringLiteral("upload"), 16, HalvorenTheme::accent(), 2)));
  connect(_sendFile, &QPushButton::clicked, this, [this] { spawn(_tasks, sendFile(), "[home] send file"); });
  // In the icon's place while the file goes out.
  _sendSpinner = new BusySpinner(16, _sendFile);
  // The spinner is a child of the button but in no layout, so refreshLocal() has to place it by
  // hand.
  _sendSpinner->setObjectName(QStringLiteral("sendSpinner"));
  _sendSpinner->hide();
  col->addWidget(_sendFile);
  _hangup = new QPushButton(HomeWording::hangup(), panel);
  _hangup->setObjectName(QStringLiteral("hangup"));
  HalvorenTheme::setButtonKind(_hangup, "dangerTonal");
  _hangup->setIcon(QIcon(HvIcons::pixmap(QStringLiteral("hangup"), 16, HalvorenTheme::alert(), 2)));
  connect(_hangup, &QPushButton::clicked, this, [this] { spawn(_tasks, hangup(), "[home] hang up"); });
  col->addWidget(_hangup);
  return panel;
}

HvPanel* HomeScreen::buildRemotePanel() {
  auto* panel = new HvPanel(this, false, 22);
  panel->setObjectName(QStringLiteral("remotePanel"));
  QVBoxLayout* col = panel->body();
  col->setSpacing(8);
  col->addWidget(heading(HomeWording::remoteHeading(), panel));
  auto* hint = mutedLabel(HomeWording::remoteHint(), panel);
  hint->setWordWrap(true);
  col->addWidget(hint);
  col->addSpacing(6);

  auto* codeHead = new QHBoxLayout;
  codeHead->addWidget(new HvSectionLabel(HomeWording::remoteCodeLabel(), panel));
  codeHead->addStretch(1);
  auto* lan = new QPushButton(HomeWording::lanDiscover(), panel);
  lan->setObjectName(QStringLiteral("lanDiscover"));
  HalvorenTheme::setButtonKind(lan, "text");
  lan->setIcon(QIcon(HvIcons::pixmap(QStringLiteral("radar"), 14, HalvorenTheme::accent(), 2)));
  lan->setFont(HalvorenTheme::font(12, QFont::DemiBold));
  lan->setCursor(Qt::PointingHandCursor);
  connect(lan, &QPushButton::clicked, this, &HomeScreen::lanScanRequested);
  codeHead->addWidget(lan);
  col->addLayout(codeHead);

  _code = new QLineEdit(panel);
  _code->setObjectName(QStringLiteral("remoteCode"));
  _code->setFont(HalvorenTheme::codeDisplay(18, 1.4));
  _code->setPlaceholderText(HomeWording::codeHint());
  // The field is the formatter's parent and deletes it. setValidator() takes no ownership, so the
  // code that swaps the validator out for a moment can put the same object back.
  _code->setValidator(new CodeInputFormatter(_code));
  col->addWidget(_code);

  col->addWidget(new HvSectionLabel(HomeWording::remotePasswordLabel(), panel));
  _password = new QLineEdit(panel);
  _password->setObjectName(QStringLiteral("remotePassword"));
  _password->setFont(HalvorenTheme::codeDisplay(16, 1.2));
  _password->setPlaceholderText(HomeWording::passwordHint());
  _password->setEchoMode(QLineEdit::Password);
  // Return in this field does the same as the connect button, including the check for empty
  // fields.
  connect(_password, &QLineEdit::returnPressed, this, &HomeScreen::connectRemote);
  col->addWidget(_password);

  auto* recentsHeader = new QWidget(panel);
  auto* rh = new QHBoxLayout(recentsHeader);
  rh->setContentsMargins(0, 6, 0, 0);
  rh->addWidget(new HvSectionLabel(HomeWording::recents(), recentsHeader));
  rh->addStretch(1);
  rh->addWidget(mutedLabel(HomeWording::recentsLimit(), recentsHeader, 11));
  _recentsHeader = recentsHeader;
  col->addWidget(recentsHeader);
  _recentsScroll = new QScrollArea(panel);
  _recentsScroll->setWidgetResizable(true);
  _recentsScroll->setFrameShape(QFrame::NoFrame);
  _recentsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _recentsBox = new QWidget(_recentsScroll);
  _recentsBox->setObjectName(QStringLiteral("recents"));
  _recentsLayout = new QVBoxLayout(_recentsBox);
  _recentsLayout->setContentsMargins(0, 0, 4, 0);
  _recentsLayout->setSpacing(6);
  // This trailing stretch keeps a few rows at the top. It stays the last item for good:
  // rebuildRecents() removes and inserts rows only in front of it.
  _recentsLayout->addStretch(1);
  _recentsScroll->setWidget(_recentsBox);
  // The list takes what the panel has left and scrolls the rest, so "立即连接" below it stays on
  // the window with the sessions bar shown and any number of recents; at least about one and a
  // half rows.
  _recentsScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  _recentsScroll->setMinimumHeight(kRecentsMinHeight);
  col->addWidget(_recentsScroll, 1);
  // Stands in for the list when there are no recents. One of the two is shown at a time, and
  // either takes the spare height, so the connect button stays at the bottom of the panel.
  _recentsSpacer = new QWidget(panel);
  _recentsSpacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  col->addWidget(_recentsSpacer, 1);

  auto* connectButton = new QPushButton(HomeWording::connect(), panel);
  connectButton->setObjectName(QStringLiteral("connect"));
  HalvorenTheme::setButtonKind(connectButton, "primary");
  connectButton->setIcon(QIcon(HvIcons::pixmap(QStringLiteral("cast"), 18, HalvorenTheme::onAccent(), 2)));
  connectButton->setMinimumHeight(44);
  connectButton->setCursor(Qt::PointingHandCursor);
  connect(connectButton, &QPushButton::clicked, this, &HomeScreen::connectRemote);
  col->addWidget(connectButton);
  // Run with _recents still empty, to hide the list and its header until the first read.
  rebuildRecents();
  return panel;
}

void HomeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  applyWidth();
  // A widget can be shown many times, for example after being minimised, but the start-up work
  // below belongs to the first time only.
  if (_started) return;
  _started = true;
  // After the first frame: bring the host online, then read the recents. The screen is built
  // anew each time the rail comes back to it; a host already running keeps its connection, and
  // with it the session of whoever is controlling this machine.
  QTimer::singleShot(0, this, [this] {
    spawn(_tasks, startHost(HostStart::IfStopped), "[home] start host");
    reloadRecents();
  });
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyWidth();
}

// Chooses side by side or stacked from the page's width: 900 px is side by side, 899 px is
// stacked. Called on show, on resize and after the recents change, and may be repeated freely.
void HomeScreen::applyWidth() {
  if (!_local || !_remote) return;  // still being built
  const bool wide = width() >= kSideBySideMinWidth;
  _sideBySide = wide;
  _panelsLayout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // Stacked panels have fixed heights, so they get no stretch.
  _panelsLayout->setStretch(0, wide ? 11 : 0);
  _panelsLayout->setStretch(1, wide ? 9 : 0);
  // setFixedHeight() in the other branch sets both minimum and maximum, so both must be undone
  // here; otherwise panels that were once stacked would keep that height after the window is
  // widened.
  if (wide) {
    _local->setMinimumHeight(0);
    _local->setMaximumHeight(QWIDGETSIZE_MAX);
    _remote->setMinimumHeight(0);
    _remote->setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    _local->setFixedHeight(kStackedPanelHeight);
    _remote->setFixedHeight(_recents.isEmpty() ? kStackedPanelHeight : kStackedRemoteWithRecents);
  }
  // Lays the panels out now instead of waiting for the posted layout request.
  _panelsLayout->activate();
}

// Order matters here. The old _host is compared with the new state before it is overwritten, and
// _lastEvent is updated before clearFileEvent(): should that call publish a state at once, this
// method is entered again and must find the event already recorded.
void HomeScreen::applyHostState(const AgentHostState& state) {
  const std::optional<FileXferEvent> previous = _lastEvent;
  // The keyring was unlocked: the recents behind it can be read now.
  const bool unlocked = _host.waitingForKeyring && !state.waitingForKeyring;
  _host = state;
  // Only a failed read is retried; a list that was read properly stays as it is.
  if (unlocked && _recentsUnreadable) reloadRecents();
  _lastEvent = state.lastFileEvent;
  // Example: the first state with a "saved" event gives a notice; a following state that still
  // carries the same event gives none.
  if (state.lastFileEvent && !(previous && sameEvent(*previous, *state.lastFileEvent))) {
    // A copy, because state may refer to the host's own object, which clearing the event could
    // change before the text is made.
    const FileXferEvent event = *state.lastFileEvent;
    if (_context.hasAgentHost()) _context.agentHost().clearFileEvent();
    if (const std::optional<QString> text = messageFor(event)) notify(*text);
  }
  refreshLocal();
}

// With two tabs open the bar appears, its title counts 2 and the line below joins both titles.
// With none the bar is hidden, and its texts are still brought up to date.
void HomeScreen::applyDeskState(const ViewerDeskState& state) {
  const auto& tabs = state.tabs();
  _sessionsBar->setVisible(!tabs.isEmpty());
  _sessionsTitle->setText(HomeWording::controlling(static_cast<int>(tabs.size())));
  QStringList titles;
  for (const auto& tab : tabs) titles << ViewerWording::tabTitle(tab.title);
  _sessionsNames->setText(titles.join(HomeWording::tabTitleSeparator()));
}

// Repaints the whole left panel, the header and the transfer bar from _host, the two flags
// _showPassword and _sendingFile, and the services. It keeps no history, so any change to one of
// these is made visible by calling it again.
void HomeScreen::refreshLocal() {
  const std::optional<CloudUser>& user = _context.authUser().state();
  // Without a signed-in user, or with one whose email is empty, the tagline takes the line.
  _subtitle->setText(user && !user->email.isEmpty() ? user->email : HomeWording::tagline());
  _pill->setStatus(AgentWording::statusLine(_host.status), pillTone(_host.tone()));
  _deviceName->setText(_host.deviceName.value_or(QString()));
  _deviceName->setVisible(!_deviceName->text().isEmpty());
  HostInputService& input = _context.services().hostInputService();
  // On Wayland the line says what the platform allows (a dialog every time, a refusal).
  if (const std::optional<DesktopAccess> access = input.desktopAccess(); access && access->isWayland()) {
    _bannerText->setText(WaylandAccessWording::homeBanner(*access));
    // On Wayland the platform's limits decide about the banner and isAccessibilityTrusted() is not
    // asked; elsewhere it is the other way round.
    _banner->setVisible(access->platformLimits());
  } else {
    _banner->setVisible(!input.isAccessibilityTrusted());
  }
  const QString display = _host.displayCode();
  _codeLabel->setText(display.isEmpty() ? HomeWording::codePlaceholder() : display);
  // Disabled without a code, since copying would otherwise replace the clipboard with an empty
  // string.
  _copyCode->setActionEnabled(_host.deviceCode.has_value());
  const QString password = _host.devicePassword.value_or(QString());
  // The same label shows either words or a password, so each branch sets the font as well as the
  // text; leaving it out of one would keep the other's font after a change.
  if (password.isEmpty()) {
    _passwordLabel->setText(HomeWording::noPassword());
    _passwordLabel->setFont(HalvorenTheme::font(18, QFont::DemiBold));
  } else {
    _passwordLabel->setText(_showPassword ? password : RecentRow::dots(password));
    _passwordLabel->setFont(HalvorenTheme::codeDisplay(26));
  }
  // The icon follows the current state: while the password is readable it is "eye_off" and the
  // tooltip offers to hide it.
  _eye->setIconName(_showPassword ? QStringLiteral("eye_off") : QStringLiteral("eye"));
  _eye->setToolTip(_showPassword ? HomeWording::hide() : HomeWording::show());
  _copyPassword->setActionEnabled(_host.devicePassword.has_value());
  _newPassword->setEnabled(_host.deviceId.has_value());
  _sendFile->setVisible(_host.sharing);
  _hangup->setVisible(_host.sharing);
  _sendFile->setEnabled(!_sendingFile);
  _sendFile->setText(_sendingFile ? HomeWording::sending() : HomeWording::sendFile());
  _sendFile->setIcon(_sendingFile
                         ? QIcon()
                         : QIcon(HvIcons::pixmap(QStringLiteral("upload"), 16, HalvorenTheme::accent(), 2)));
  // isVisible() reads what setVisible() on the button did a few lines earlier, so this must stay
  // after it.
  _sendSpinner->setVisible(_sendingFile && _sendFile->isVisible());
  if (_sendingFile) {
    // Just left of the centred text, where the icon was.
    const int text = _sendFile->fontMetrics().horizontalAdvance(_sendFile->text());
    // Example: a button 400 by 36 px with 60 px of text has its text start at 170; less 16 for the
    // spinner and 8 for the gap that gives x = 146, and y = 10. On a narrow button the result
    // could be negative, so x is held to at least 8.
    _sendSpinner->move(std::max(8, (_sendFile->width() - text) / 2 - 16 - 8), (_sendFile->height() - 16) / 2);
  }
  _xferBar->setVisible(_host.xferActive);
  if (_host.xferActive) {
    // Missing values fall back to the generic word for a file, 0 percent and an empty speed.
    _xferBar->setTransfer(_host.xferName.value_or(HomeWording::file()), _host.xferPercent.value_or(0),
                          _host.xferReceiving, _host.xferSpeed.value_or(QString()));
  }
}

// Replaces _recents from the store, or empties it when the store throws. The rows are rebuilt in
// both cases, so the list on screen matches _recents.
void HomeScreen::reloadRecents() {
  try {
    _recents = _context.services().localPrefs().getRecentRemotes();
    _recentsUnreadable = false;
  } catch (const std::exception& e) {
    qWarning().noquote() << "[home] recents unreadable:" << e.what();
    _recents.clear();
    // One notice for a run of failures: the flag is set only after this test and cleared by the
    // next good read. applyHostState() also uses it to retry once the keyring is unlocked.
    if (!_recentsUnreadable) {
      // Only a locked store has its own wording; other failures go through the general error text.
      const auto* store = dynamic_cast<const SecretStoreUnavailable*>(&e);
      notify(store && store->reason == SecretStoreUnavailable::Reason::locked ? StoreWording::recentsLocked()
                                                                              : ApiErrors::friendly(e));
    }
    _recentsUnreadable = true;
  }
  rebuildRecents();
}

void HomeScreen::rebuildRecents() {
  // Stops at 1 to leave the trailing stretch in place.
  while (_recentsLayout->count() > 1) {
    QLayoutItem* item = _recentsLayout->takeAt(0);
    if (QWidget* w = item->widget()) {
      // Out of the list at once; deleted later, since the row may be the sender of this call.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt() hands the item over to the caller. Deleting it frees the layout item only; the row
    // itself goes through deleteLater().
    delete item;
  }
  for (int i = 0; i < _recents.size(); ++i) {
    auto* row = new RecentRow(_recents[i], _recentsBox);
    // Fills in both fields but does not connect, so the values can still be changed. The validator
    // is taken off meanwhile because it may rewrite text that is set from code; it checks again
    // from the next edit on.
    connect(row, &RecentRow::picked, this, [this](const RecentRemote& r) {
      QValidator* formatter = const_cast<QValidator*>(_code->validator());
      _code->setValidator(nullptr);
      _code->setText(CodeInputFormatter::displayCode(r.deviceCode()));
      _code->setValidator(formatter);
      _password->setText(r.password());
    });
    connect(row, &RecentRow::removeRequested, this, [this](const RecentRemote& r) {
      try {
        // Assigned only when the store call returns. If it throws, _recents and the rows stay as
        // they were and the reason is shown.
        _recents = _context.services().localPrefs().removeRecentRemote(r.deviceCode());
      } catch (const std::exception& e) {
        notify(ApiErrors::friendly(e));
        return;
      }
      rebuildRecents();
    });
    connect(row, &RecentRow::remarkRequested, this, &HomeScreen::editRemark);
    // Inserting at i keeps the rows in list order in front of the stretch: with three recents they
    // take 0 to 2 and the stretch moves to 3.
    _recentsLayout->insertWidget(i, row);
  }
  const bool any = !_recents.isEmpty();
  _recentsHeader->setVisible(any);
  _recentsScroll->setVisible(any);
  _recentsSpacer->setVisible(!any);
  // In the stacked layout the panel's height depends on whether there are recents, so going from
  // none to one must change it from 360 to 460.
  applyWidth();
}

// The formatter is set aside for the same reason as when a recent is picked. The password is left
// alone and still has to be filled in before connecting.
void HomeScreen::applyLanPick(const QString& address) {
  QValidator* formatter = const_cast<QValidator*>(_code->validator());
  _code->setValidator(nullptr);
  _code->setText(address);
  _code->setValidator(formatter);
}

void HomeScreen::connectRemote() {
  QString code = _code->text();
  // Removes the spaces of the grouped display anywhere in the code: "123 456" becomes "123456".
  // The password is only trimmed at its ends, so spaces inside it are kept.
  code.remove(QRegularExpression(QStringLiteral("\\s")));
  const QString password = _password->text().trimmed();
  if (code.isEmpty() || password.isEmpty()) {
    notify(HomeWording::fillBoth());
    return;
  }
  // Grouped again from the bare code, so the tab title looks the same however the code was typed.
  const QString title = CodeInputFormatter::displayCode(code);
  const std::optional<DeskRefusal> refusal = openRemoteViewer(_context.viewerDesk(), code, password, title);
  // An empty result means the desk did not refuse; a refusal is told, and both fields keep their
  // text for another try.
  if (refusal) notify(ViewerWording::deskRefusal(*refusal));
  // Read again after either outcome, so a change to the stored recents shows up in the list.
  reloadRecents();
}

void HomeScreen::copyValue(const QString& value, const QString& label) {
  QGuiApplication::clipboard()->setText(value);
  // The notice names what was copied and does not repeat the value, which may be the password.
  notify(HomeWording::copied(label));
}

void HomeScreen::notify(const QString& text) {
  HvNotice::show(this, text);
}

void HomeScreen::editRemark(const RecentRemote& remote) {
  auto* dialog = new HvDialog(this, HomeWording::editRemarkTitle(), 420);
  dialog->setObjectName(QStringLiteral("remarkDialog"));
  auto* field = new QLineEdit(remote.remark(), dialog->card());
  field->setObjectName(QStringLiteral("remarkField"));
  field->setPlaceholderText(HomeWording::remarkHint());
  // The same limit is written out in the counter below, so the two have to change together.
  field->setMaxLength(32);
  dialog->body()->addWidget(field);
  auto* under = new QHBoxLayout;
  under->addWidget(mutedLabel(remote.displayCode(), dialog->card(), 12));
  under->addStretch(1);
  auto* counter = mutedLabel(QString(), dialog->card(), 12);
  auto count = [field, counter] { counter->setText(QStringLiteral("%1/32").arg(field->text().size())); };
  // Run once by hand, since textChanged does not fire for the text the field was created with: a
  // remark of five characters starts at "5/32".
  count();
  connect(field, &QLineEdit::textChanged, counter, count);
  under->addWidget(counter);
  dialog->body()->addLayout(under);
  // Said in the dialog, which stays open with the text, when the store refuses it.
  auto* failure = new QLabel(dialog->card());
  failure->setObjectName(QStringLiteral("remarkFailure"));
  failure->setWordWrap(true);
  HalvorenTheme::setTextColour(failure, HalvorenTheme::alert());
  failure->hide();
  dialog->body()->addWidget(failure);
  dialog->addAction(HomeWording::cancel(), QString());
  QPushButton* save = dialog->addAction(HomeWording::save(), QStringLiteral("save"), "primary");
  // Return goes through the save button, so both ways of saving share one handler and its error
  // path.
  connect(field, &QLineEdit::returnPressed, save, &QPushButton::click);
  // Copied because the handler runs after this method has returned, when the entry behind the
  // reference may have been replaced.
  const QString code = remote.deviceCode();
  // Drops what the click was connected to on the dialog, so done() in the handler below closes it,
  // and only after the store has taken the remark. That handler's receiver is the screen, so this
  // does not touch it.
  disconnect(save, &QPushButton::clicked, dialog, nullptr);
  connect(save, &QPushButton::clicked, this, [this, dialog, field, failure, code] {
    try {
      // A throwing store leaves _recents unchanged and returns early with the dialog open; the
      // rows are rebuilt only after a successful update.
      _recents = _context.services().localPrefs().updateRecentRemoteRemark(code, field->text());
    } catch (const std::exception& e) {
      qWarning().noquote() << "[home] remark not stored:" << e.what();
      failure->setText(ApiErrors::friendly(e));
      failure->show();
      return;
    }
    dialog->done(QStringLiteral("save"));
    rebuildRecents();
  });
  dialog->open();
  field->setFocus();
}

// Only the lookup of the host is guarded here. An exception from start() itself leaves through the
// task.
Task<> HomeScreen::startHost(HostStart how) {
  AgentHost* host = nullptr;
  try {
    host = &_context.agentHost();
  } catch (const std::exception& e) {
    qWarning().noquote() << "[home] no host:" << e.what();
    co_return;
  }
  // A start of a running host goes online again, which ends the incoming session.
  if (how == HostStart::IfStopped && host->running()) co_return;
  co_await host->start();
}

// The lookup of the host is inside the try as well, so a missing host is reported like a failed
// request. The label is not written here: it shows what _host holds.
Task<> HomeScreen::refreshPassword() {
  try {
    co_await _context.agentHost().refreshPassword();
  } catch (...) {
    notify(ApiErrors::friendly(std::current_exception()));
  }
}

Task<> HomeScreen::sendFile() {
  // One file at a time. The button is disabled while sending, and this also stops a second call
  // that does not come from it.
  if (_sendingFile) co_return;
  const QString path = _pickFile ? _pickFile(this) : QString();
  if (path.isEmpty()) co_return;
  // Set only once a path is known, so cancelling the picker leaves nothing to undo. The repaint
  // then shows the spinner and disables the button.
  _sendingFile = true;
  refreshLocal();
  try {
    co_await _context.agentHost().sendFileToViewer(path);
  } catch (...) {
    // Held because it is used twice: rethrown below to read its text, then passed on for the
    // friendly wording.
    const std::exception_ptr error = std::current_exception();
    QString raw;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      raw = QString::fromUtf8(e.what());
    } catch (...) {
    }
    // A cancelled transfer is not an error to report; the file event has its own notice for it. An
    // exception of another type leaves raw empty and so is reported.
    if (!raw.contains(QLatin1String("file_cancelled")))
      notify(HomeWording::sendFailed(ApiErrors::friendly(error)));
  }
  // Reached after success and failure alike, because the handler above lets nothing out; otherwise
  // the button would stay disabled.
  _sendingFile = false;
  refreshLocal();
}

// The notice appears only after the host has finished hanging up; if that throws, it is skipped
// and the exception leaves through the task. The hang-up and send buttons disappear when a state
// without sharing arrives.
Task<> HomeScreen::hangup() {
  co_await _context.agentHost().hangupRemote();
  notify(HomeWording::hungUp());
}

}  // namespace halvoren::ui
