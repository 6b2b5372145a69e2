#include "ui/features/settings/settings_screen.h"

#include "core/local_prefs.h"
#include "platform/launch_at_login.h"
#include "services/host/agent_host.h"
#include "services/host/host_input_service.h"
#include "services/session/screen_share.h"
#include "ui/features/settings/settings_choices.h"
#include "ui/features/settings/settings_wording.h"
#include "ui/features/settings/toggle_switch.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_panel.h"
#include "wording/agent_wording.h"
#include "wording/wayland_access_wording.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace halvoren::ui {

namespace {

QString colourCss(const QColor& c) {
  return QStringLiteral("color: %1;").arg(HalvorenTheme::css(c));
}

// Wraps by default, which suits the hints; a caller that needs a single line switches wrapping off
// afterwards.
QLabel* mutedText(const QString& text, QWidget* parent, int size = 13) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(HalvorenTheme::font(size));
  label->setStyleSheet(colourCss(HalvorenTheme::muted()));
  return label;
}

// Returns a panel that holds only its heading. The caller fills body() and adds the panel to the
// page layout.
HvPanel* titledPanel(const QString& title, QWidget* parent) {
  auto* panel = new HvPanel(parent, false, 20);
  panel->body()->setSpacing(10);
  auto* heading = new QLabel(title, panel);
  heading->setFont(HalvorenTheme::font(16, QFont::DemiBold));
  panel->body()->addWidget(heading);
  return panel;
}

// A muted label in a column 88 px wide and a selectable value beside it.
QLabel* addInfoRow(HvPanel* panel, const QString& label, const QString& value) {
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* name = mutedText(label, panel);
  name->setWordWrap(false);
  name->setFixedWidth(88);
  row->addWidget(name);
  auto* text = new QLabel(value, panel);
  // Plain text stops Qt from reading an address or status that contains tags as rich text.
  text->setTextFormat(Qt::PlainText);
  text->setFont(HalvorenTheme::font(14));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(text, 1);
  panel->body()->addLayout(row);
  // Handed back so that a caller can change the value later, as the agent status row does; the two
  // address rows ignore it.
  return text;
}

}  // namespace

SettingsScreen::SettingsScreen(SettingsScreenServices services, QWidget* parent)
    : QWidget(parent), _services(std::move(services)) {
  setObjectName(QStringLiteral("settingsScreen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(28, 24, 28, 28);
  layout->setSpacing(16);

  auto* top = new QHBoxLayout;
  auto* headings = new QVBoxLayout;
  headings->setSpacing(4);
  auto* heading = new QLabel(SettingsWording::heading(), content);
  heading->setFont(HalvorenTheme::font(26, QFont::Bold));
  headings->addWidget(heading);
  headings->addWidget(mutedText(SettingsWording::subtitle(), content));
  top->addLayout(headings, 1);
  // Room for the window buttons that lie over the top right corner.
  top->addSpacing(130);
  layout->addLayout(top);

  // Service.
  HvPanel* service = titledPanel(SettingsWording::servicePanel(), content);
  addInfoRow(service, SettingsWording::apiAddress(), _services.config.apiBase);
  addInfoRow(service, SettingsWording::website(), _services.config.webBase);
  _status = addInfoRow(service, SettingsWording::localStatus(), QString());
  _status->setObjectName(QStringLiteral("agentStatus"));
  auto* stunRow = new QHBoxLayout;
  auto* stunText = new QVBoxLayout;
  stunText->setSpacing(2);
  auto* stunTitle = new QLabel(SettingsWording::publicStun(), service);
  stunTitle->setFont(HalvorenTheme::font(14, QFont::Medium));
  stunText->addWidget(stunTitle);
  stunText->addWidget(mutedText(SettingsWording::publicStunHint(), service, 12));
  stunRow->addLayout(stunText, 1);
  _publicStun = new ToggleSwitch(service);
  _publicStun->setObjectName(QStringLiteral("usePublicStun"));
  _publicStun->setAccessibleName(SettingsWording::publicStun());
  stunRow->addWidget(_publicStun);
  service->body()->addLayout(stunRow);
  connect(_publicStun, &ToggleSwitch::clicked, this, [this](bool on) { _setUsePublicStun(on); });
  layout->addWidget(service);

  // Permissions.
  // On Wayland the backend, and so what the user must do, is found at run time.
  const std::optional<DesktopAccess> access = _services.input.desktopAccess();
  const bool wayland = access && access->isWayland();
  HvPanel* permissions = titledPanel(
      wayland ? WaylandAccessWording::panel(*access) : SettingsWording::permissionsPanel(), content);
  permissions->body()->addWidget(mutedText(
      wayland ? WaylandAccessWording::hint(*access) : SettingsWording::permissionsHint(), permissions));
  const auto permissionRow = [permissions](QLabel*& label, QPushButton*& button) {
    auto* row = new QHBoxLayout;
    label = new QLabel(permissions);
    label->setFont(HalvorenTheme::font(14, QFont::Medium));
    row->addWidget(label, 1);
    button = new QPushButton(SettingsWording::openPermission(), permissions);
    HalvorenTheme::setButtonKind(button, "text");
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(button);
    permissions->body()->addLayout(row);
  };
  permissionRow(_accessibility, _openAccessibility);
  permissionRow(_screenCapture, _openScreenCapture);
  // Only macOS has a settings page that grants these; elsewhere the rows say what to do.
  if (kDesktopPlatform != DesktopPlatform::MacOs) {
    _openAccessibility->hide();
    _openScreenCapture->hide();
  }
  connect(_openAccessibility, &QPushButton::clicked, this,
          [this] { spawn(_tasks, _grantAccessibility(), "[settings] accessibility"); });
  connect(_openScreenCapture, &QPushButton::clicked, this,
          [this] { spawn(_tasks, _grantScreenCapture(), "[settings] screen capture"); });
  layout->addWidget(permissions);

  // Unattended.
  HvPanel* unattended = titledPanel(SettingsWording::unattendedPanel(), content);
  unattended->body()->addWidget(mutedText(
      SettingsWording::unattendedText() + QLatin1Char('\n') + SettingsWording::unattendedHint(), unattended));
  auto* switchRow = new QHBoxLayout;
  auto* switchText = new QVBoxLayout;
  switchText->setSpacing(2);
  auto* switchTitle = new QLabel(SettingsWording::launchAtLogin(), unattended);
  switchTitle->setFont(HalvorenTheme::font(14, QFont::Medium));
  switchText->addWidget(switchTitle);
  switchText->addWidget(mutedText(SettingsWording::launchAtLoginHint(), unattended, 12));
  switchRow->addLayout(switchText, 1);
  _switch = new ToggleSwitch(unattended);
  _switch->setObjectName(QStringLiteral("launchAtLogin"));
  switchRow->addWidget(_switch);
  unattended->body()->addLayout(switchRow);
  connect(_switch, &ToggleSwitch::clicked, this,
          [this](bool on) { spawn(_tasks, _setLaunchAtStartup(on), "[settings] launch at login"); });
  layout->addWidget(unattended);

  // Clipboard.
  HvPanel* clipboardPanel = titledPanel(SettingsWording::clipboardPanel(), content);
  auto* clipboardRow = new QHBoxLayout;
  auto* clipboardText = new QVBoxLayout;
  clipboardText->setSpacing(2);
  auto* clipboardTitle = new QLabel(SettingsWording::clipboardAutoSync(), clipboardPanel);
  clipboardTitle->setFont(HalvorenTheme::font(14, QFont::Medium));
  clipboardText->addWidget(clipboardTitle);
  clipboardText->addWidget(mutedText(SettingsWording::clipboardAutoSyncHint(), clipboardPanel, 12));
  clipboardRow->addLayout(clipboardText, 1);
  _clipboardSwitch = new ToggleSwitch(clipboardPanel);
  _clipboardSwitch->setObjectName(QStringLiteral("clipboardAutoSync"));
  clipboardRow->addWidget(_clipboardSwitch);
  clipboardPanel->body()->addLayout(clipboardRow);
  connect(_clipboardSwitch, &ToggleSwitch::clicked, this, [this](bool on) { _setClipboardAutoSync(on); });
  layout->addWidget(clipboardPanel);

  // What viewers of this host may do.
  HvPanel* allowancesPanel = titledPanel(SettingsWording::allowancesPanel(), content);
  const auto allowanceRow = [this, allowancesPanel](const QString& title, const QString& hint,
                                                    const QString& name, bool ViewerAllowances::*field) {
    auto* row = new QHBoxLayout;
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* titleLabel = new QLabel(title, allowancesPanel);
    titleLabel->setFont(HalvorenTheme::font(14, QFont::Medium));
    text->addWidget(titleLabel);
    text->addWidget(mutedText(hint, allowancesPanel, 12));
    row->addLayout(text, 1);
    auto* toggle = new ToggleSwitch(allowancesPanel);
    toggle->setObjectName(name);
    toggle->setAccessibleName(title);
    row->addWidget(toggle);
    allowancesPanel->body()->addLayout(row);
    connect(toggle, &ToggleSwitch::clicked, this, [this, field](bool on) {
      ViewerAllowances next = _allowances;
      next.*field = on;
      _setAllowances(next);
    });
    return toggle;
  };
  _allowControl = allowanceRow(SettingsWording::allowControl(), SettingsWording::allowControlHint(),
                               QStringLiteral("allowControl"), &ViewerAllowances::control);
  _allowFiles = allowanceRow(SettingsWording::allowFiles(), SettingsWording::allowFilesHint(),
                             QStringLiteral("allowFiles"), &ViewerAllowances::files);
  _allowClipboard = allowanceRow(SettingsWording::allowClipboard(), SettingsWording::allowClipboardHint(),
                                 QStringLiteral("allowClipboard"), &ViewerAllowances::clipboard);
  layout->addWidget(allowancesPanel);

  // Sound: what this host sends, and what its viewer tabs play.
  HvPanel* soundPanel = titledPanel(SettingsWording::soundPanel(), content);
  const auto soundRow = [soundPanel](const QString& hint, const QString& name) {
    auto* row = new QHBoxLayout;
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* titleLabel = new QLabel(SettingsWording::sound(), soundPanel);
    titleLabel->setFont(HalvorenTheme::font(14, QFont::Medium));
    text->addWidget(titleLabel);
    text->addWidget(mutedText(hint, soundPanel, 12));
    row->addLayout(text, 1);
    auto* toggle = new ToggleSwitch(soundPanel);
    toggle->setObjectName(name);
    toggle->setAccessibleName(SettingsWording::sound() + QStringLiteral("：") + hint);
    row->addWidget(toggle);
    soundPanel->body()->addLayout(row);
    return toggle;
  };
  _shareSoundSwitch = soundRow(SettingsWording::shareSoundHint(), QStringLiteral("shareSound"));
  _playSoundSwitch = soundRow(SettingsWording::playSoundHint(), QStringLiteral("playSound"));
  connect(_shareSoundSwitch, &ToggleSwitch::clicked, this,
          [this](bool on) { spawn(_tasks, _setShareSound(on), "[settings] share sound"); });
  connect(_playSoundSwitch, &ToggleSwitch::clicked, this, [this](bool on) { _setPlaySound(on); });
  layout->addWidget(soundPanel);

  // Share.
  HvPanel* share = titledPanel(SettingsWording::sharePanel(), content);
  auto* qualityRow = new QHBoxLayout;
  auto* qualityLabel = mutedText(SettingsWording::quality(), share, 14);
  qualityLabel->setFixedWidth(88);
  qualityRow->addWidget(qualityLabel);
  _qualities = new QButtonGroup(this);
  _qualities->setExclusive(true);
  auto* segments = new QWidget(share);
  segments->setObjectName(QStringLiteral("qualitySegments"));
  auto* segmentsLayout = new QHBoxLayout(segments);
  segmentsLayout->setContentsMargins(0, 0, 0, 0);
  segmentsLayout->setSpacing(0);
  const QList<QualitySegment> choices = qualitySegments();
  for (int i = 0; i < choices.size(); ++i) {
    auto* b = new QPushButton(choices[i].text, segments);
    b->setObjectName(QStringLiteral("quality_") + choices[i].id);
    b->setProperty("qualityId", choices[i].id);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    const QString radius =
        i == 0 ? QStringLiteral("border-top-left-radius: 10px; border-bottom-left-radius: 10px;")
        : i == choices.size() - 1
            ? QStringLiteral("border-top-right-radius: 10px; border-bottom-right-radius: 10px;")
            : QString();
    b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                    " border-radius: 0; padding: 8px 22px; %3 }"
                                    "QPushButton:checked { background: %4; color: %5; border-color: %6; }")
                         .arg(HalvorenTheme::css(HalvorenTheme::text()),
                              HalvorenTheme::css(HalvorenTheme::withOpacity(HalvorenTheme::muted(), 0.35)),
                              radius,
                              HalvorenTheme::css(HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.22)),
                              HalvorenTheme::css(HalvorenTheme::accent()),
                              HalvorenTheme::css(HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.6))));
    _qualities->addButton(b, i);
    segmentsLayout->addWidget(b);
  }
  connect(_qualities, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
    spawn(_tasks, _setQuality(b->property("qualityId").toString()), "[settings] quality");
  });
  qualityRow->addWidget(segments);
  qualityRow->addStretch(1);
  share->body()->addLayout(qualityRow);

  auto* screenRow = new QHBoxLayout;
  auto* screenLabel = mutedText(SettingsWording::screenSource(), share, 14);
  screenLabel->setFixedWidth(88);
  screenRow->addWidget(screenLabel);
  _screensLoading = new QProgressBar(share);
  _screensLoading->setRange(0, 0);
  _screensLoading->setTextVisible(false);
  _screensLoading->setFixedSize(240, 3);
  screenRow->addWidget(_screensLoading);
  _screens = new QComboBox(share);
  _screens->setObjectName(QStringLiteral("screenSource"));
  _screens->setMinimumWidth(240);
  _screens->setMaximumWidth(360);
  _screens->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  _screens->setMinimumContentsLength(18);
  _screens->view()->setTextElideMode(Qt::ElideRight);
  _screens->setStyleSheet(
      QStringLiteral("QComboBox { background: rgba(255,255,255,10); color: %1; border: 1px solid %2;"
                     " border-radius: 10px; padding: 7px 12px; }"
                     "QComboBox:focus { border-color: %3; }"
                     "QComboBox::drop-down { border: none; width: 28px; }"
                     // Drawn in the muted colour the file carries; the style's own arrow is gone
                     // with the custom frame.
                     "QComboBox::down-arrow { image: url(:/halvoren/icons/chevron_down.svg); width: 14px;"
                     " height: 14px; }"
                     "QComboBox QAbstractItemView { background: %4; color: %1; border: 1px solid %2;"
                     " selection-background-color: %5; outline: none; }")
          .arg(HalvorenTheme::css(HalvorenTheme::text()), HalvorenTheme::css(HalvorenTheme::hairline()),
               HalvorenTheme::css(HalvorenTheme::accent()), HalvorenTheme::css(HalvorenTheme::dialog()),
               HalvorenTheme::css(HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.25))));
  connect(_screens, &QComboBox::activated, this, [this](int index) {
    const QList<ScreenEntry> entries = screenEntries(_sources);
    if (index < 0 || index >= entries.size()) return;
    spawn(_tasks, _setSource(entries[index].id), "[settings] screen");
  });
  screenRow->addWidget(_screens);
  screenRow->addStretch(1);
  share->body()->addLayout(screenRow);
  layout->addWidget(share);
  layout->addStretch(1);

  connect(&_services.agent, &AgentHost::stateChanged, this, &SettingsScreen::showAgentState);
  refresh();
  QTimer::singleShot(0, this, &SettingsScreen::load);
}

SettingsScreen::~SettingsScreen() = default;

// Finds the button by the object name given in the constructor; an id without a segment gives
// nullptr.
QPushButton* SettingsScreen::qualityButton(const QString& id) const {
  return findChild<QPushButton*>(QStringLiteral("quality_") + id);
}

void SettingsScreen::load() {
  try {
    _launchAtStartup = _services.prefs.getLaunchAtStartup();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] launch-at-login flag unreadable:" << e.what();
  }
  _usePublicStun = _services.prefs.getUsePublicStun();
  try {
    _clipboardAutoSync = _services.prefs.getClipboardAutoSync();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] clipboard flag unreadable:" << e.what();
  }
  _allowances = _services.prefs.getViewerAllowances();
  _shareSound = _services.prefs.getShareSound();
  _playSound = _services.prefs.getPlaySound();
  std::vector<DesktopSourceInfo> sources;
  if (_services.capturer) {
    try {
      sources = ScreenShare::listScreenSources(*_services.capturer);
    } catch (const std::exception& e) {
      qDebug().noquote() << "[settings] screens could not be listed:" << e.what();
    }
  }
  _sources = std::move(sources);
  _loading = false;
  refresh();
  emit loaded();
}

void SettingsScreen::refresh() {
  refreshPermissions();
  _switch->setChecked(_launchAtStartup);
  _publicStun->setChecked(_usePublicStun);
  _clipboardSwitch->setChecked(_clipboardAutoSync);
  _allowControl->setChecked(_allowances.control);
  _allowFiles->setChecked(_allowances.files);
  _allowClipboard->setChecked(_allowances.clipboard);
  _shareSoundSwitch->setChecked(_shareSound);
  _playSoundSwitch->setChecked(_playSound);
  _screensLoading->setVisible(_loading);
  _screens->setVisible(!_loading);
  showAgentState(_services.agent.state());
}

void SettingsScreen::refreshPermissions() {
  if (const std::optional<DesktopAccess> access = _services.input.desktopAccess();
      access && access->isWayland()) {
    _accessibility->setText(WaylandAccessWording::input(*access));
    _accessibility->setStyleSheet(colourCss(
        access->input == DesktopConsent::refused ? HalvorenTheme::warningAmber() : HalvorenTheme::success()));
    _screenCapture->setText(WaylandAccessWording::capture(*access));
    _screenCapture->setStyleSheet(colourCss(access->capture == DesktopConsent::refused
                                                ? HalvorenTheme::warningAmber()
                                                : HalvorenTheme::success()));
    return;
  }
  const bool trusted = _services.input.isAccessibilityTrusted();
  _accessibility->setText(trusted ? SettingsWording::accessibilityGranted()
                                  : SettingsWording::accessibilityMissing());
  _accessibility->setStyleSheet(
      colourCss(trusted ? HalvorenTheme::success() : HalvorenTheme::warningAmber()));
  const bool granted = _services.input.isScreenCaptureGranted();
  _screenCapture->setText(granted ? SettingsWording::screenCaptureGranted()
                                  : SettingsWording::screenCaptureMissing());
  _screenCapture->setStyleSheet(
      colourCss(granted ? HalvorenTheme::success() : HalvorenTheme::warningAmber()));
}

void SettingsScreen::showAgentState(const AgentHostState& state) {
  _status->setText(AgentWording::statusLine(state.status));
  for (QAbstractButton* b : _qualities->buttons())
    if (b->property("qualityId").toString() == state.shareQuality) b->setChecked(true);
  if (_loading) return;
  const QList<ScreenEntry> entries = screenEntries(_sources);
  const QSignalBlocker block(_screens);
  if (_screens->count() != entries.size()) {
    _screens->clear();
    for (const ScreenEntry& e : entries) _screens->addItem(e.name);
  }
  _screens->setCurrentIndex(selectedScreenEntry(entries, state.preferredSourceId));
}

bool SettingsScreen::event(QEvent* event) {
  // Back from the system's settings (or any other window): the permissions may have changed.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) refreshPermissions();
  // Each event still goes to the base class; without this the widget would lose its normal event
  // handling, such as showing and painting.
  return QWidget::event(event);
}

void SettingsScreen::_setClipboardAutoSync(bool on) {
  _clipboardAutoSync = on;
  _clipboardSwitch->setChecked(on);
  try {
    _services.prefs.setClipboardAutoSync(on);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] clipboard flag not stored:" << e.what();
  }
}

void SettingsScreen::_setAllowances(const ViewerAllowances& allowances) {
  try {
    _services.prefs.setViewerAllowances(allowances);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] host allowances not stored:" << e.what();
  }
  // The switches show what the host will do, which is what was stored.
  _allowances = _services.prefs.getViewerAllowances();
  refresh();
}

// Records the choice in three steps: the field and switch, the stored preference, then the system.
// A failure in either later step is logged and does not undo the earlier ones.
Task<> SettingsScreen::_setLaunchAtStartup(bool value) {
  // Kept in the field as well, because refresh() sets the switch from it and would otherwise turn
  // it back.
  _launchAtStartup = value;
  _switch->setChecked(value);
  try {
    _services.prefs.setLaunchAtStartup(value);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] launch-at-login flag not stored:" << e.what();
  }
  // Calling an empty std::function would throw, so without one only the preference is stored.
  if (_services.launchAtLogin) {
    try {
      co_await _services.launchAtLogin(value);
    } catch (const std::exception& e) {
      // The stored choice and the switch stay as set; the system side is tried again at start.
      qDebug().noquote() << "[settings] launch at login not applied:" << e.what();
    }
  }
  emit settled();
}

// Sessions read the stored value as they start, so it holds from the next one on, for the
// host and every viewer tab alike.
void SettingsScreen::_setUsePublicStun(bool value) {
  try {
    _services.prefs.setUsePublicStun(value);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] public STUN choice not stored:" << e.what();
  }
  // The switch shows what the next session will read.
  _usePublicStun = _services.prefs.getUsePublicStun();
  _publicStun->setChecked(_usePublicStun);
  emit settled();
}

// Makes the permission request, then opens the system's settings page. The label is read again
// even when that page did not open; a grant made later is picked up by event() when the window
// becomes active.
Task<> SettingsScreen::_grantAccessibility() {
  _services.input.ensureHostInputPermission();
  try {
    co_await _services.input.openHostInputPermissionSettings();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] accessibility settings not opened:" << e.what();
  }
  refreshPermissions();
  emit settled();
}

// Follows the same steps as _grantAccessibility(), for screen capture.
Task<> SettingsScreen::_grantScreenCapture() {
  _services.input.ensureHostScreenCapturePermission();
  try {
    co_await _services.input.openHostScreenCapturePermissionSettings();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] screen capture settings not opened:" << e.what();
  }
  refreshPermissions();
  emit settled();
}

Task<> SettingsScreen::_setShareSound(bool on) {
  _shareSound = on;
  _shareSoundSwitch->setChecked(on);
  try {
    co_await _services.agent.setShareSound(on);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] sound choice not applied:" << e.what();
  }
  _shareSound = _services.prefs.getShareSound();
  _shareSoundSwitch->setChecked(_shareSound);
  emit settled();
}

void SettingsScreen::_setPlaySound(bool on) {
  try {
    _services.prefs.setPlaySound(on);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] sound choice not stored:" << e.what();
  }
  _playSound = _services.prefs.getPlaySound();
  _playSoundSwitch->setChecked(_playSound);
  emit settled();
}

// Takes the id by value: the coroutine may outlive the click handler, whose temporary string would
// be gone after a suspension.
Task<> SettingsScreen::_setQuality(QString id) {
  try {
    co_await _services.agent.setShareQuality(id);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] share quality not applied:" << e.what();
  }
  // The click has already checked the new segment, so a failed request has to be shown as such. If
  // the agent stays at "low" and a change to "high" throws, this checks "low" again.
  showAgentState(_services.agent.state());
  emit settled();
}

// An empty id stands for the default screen and is passed to the agent like any other choice.
Task<> SettingsScreen::_setSource(std::optional<QString> id) {
  try {
    co_await _services.agent.setPreferredSourceId(id);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[settings] screen not applied:" << e.what();
  }
  // Moves the box back to the agent's screen when the request failed, since the user's pick has
  // already changed the box.
  showAgentState(_services.agent.state());
  emit settled();
}

// Awaits nothing itself; as a coroutine it carries an exception from the entry to whoever awaits
// the task.
Task<> applyLaunchAtLogin(LaunchAtLogin* entry, bool enabled) {
  if (!entry) co_return;
  // Runs before either branch, so enabling and disabling both act on the same name and the path of
  // the running executable.
  entry->setup(QStringLiteral("Halvoren"), QCoreApplication::applicationFilePath());
  if (enabled) {
    entry->enable();
  } else {
    entry->disable();
  }
}

}  // namespace halvoren::ui
