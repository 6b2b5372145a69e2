#include "ui/features/shell/app_shell.h"

#include "core/async/async_errors.h"
#include "core/async/signal_awaiter.h"
#include "core/async/sleep.h"
#include "platform/system_opener.h"
#include "services/cloud/auth_user_notifier.h"
#include "services/host/agent_host.h"
#include "services/service_container.h"
#include "ui/app/app_context.h"
#include "ui/app/router.h"
#include "ui/features/shell/rail_entry.h"
#include "ui/features/shell/shell_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/hv_backdrop.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_panel.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace halvoren::ui {

namespace {
// The tinted box behind the selected entry; it glides to the next selection.
class RailHighlight : public QWidget {
 public:
  explicit RailHighlight(QWidget* parent) : QWidget(parent) {
    // The box overlaps the entries, so mouse events have to pass through it to reach them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.35), 1));
    p.setBrush(HalvorenTheme::withOpacity(HalvorenTheme::accent(), 0.14));
    // The half-pixel inset puts the 1 px border on whole pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  }
};

class RailDivider : public QWidget {
 public:
  explicit RailDivider(QWidget* parent) : QWidget(parent) { setFixedSize(44, 9); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The line sits at y 4 of 9, which leaves 4 px clear above and below it.
    p.fillRect(QRect(0, 4, width(), 1), HalvorenTheme::hairline());
  }
};
}  // namespace

AppShell::AppShell(AppContext& context, Router& router, ShellHooks hooks, QWidget* parent)
    : QWidget(parent), _context(context), _router(router), _hooks(std::move(hooks)) {
  setObjectName(QStringLiteral("appShell"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* backdrop = new HvBackdrop(this);
  outer->addWidget(backdrop);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(kRailMargin, kRailMargin, 0, kRailMargin);
  row->setSpacing(0);
  backdrop->body()->addLayout(row);

  auto* railPanel = new HvPanel(backdrop, false, 0);
  _rail = railPanel;
  railPanel->setFixedWidth(kRailWidth);
  railPanel->setObjectName(QStringLiteral("rail"));
  _highlight = new RailHighlight(railPanel);
  _highlight->hide();
  QVBoxLayout* rail = railPanel->body();
  rail->setContentsMargins(0, 16, 0, 12);
  rail->setSpacing(4);

  auto* icon = new QLabel(railPanel);
  icon->setPixmap(HvIcons::appIcon(36, devicePixelRatioF()));
  icon->setFixedSize(36, 36);
  rail->addWidget(icon, 0, Qt::AlignHCenter);
  auto* brand = new QLabel(ShellWording::brandShort(), railPanel);
  brand->setFont(HalvorenTheme::font(13, QFont::Bold));
  brand->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::accent())));
  rail->addWidget(brand, 0, Qt::AlignHCenter);
  rail->addSpacing(12);

  auto add = [&](const QString& key, const QString& iconName, const QString& label, auto action) {
    auto* entry = new RailEntry(key, iconName, label, railPanel);
    connect(entry, &QAbstractButton::clicked, this, action);
    rail->addWidget(entry, 0, Qt::AlignHCenter);
    _entries.push_back(entry);
    return entry;
  };
  auto goTo = [this](const QString& path) {
    return [this, path] {
      if (_router.location() != path) _router.go(path);
    };
  };
  add(QStringLiteral("home"), QStringLiteral("monitor"), ShellWording::railHome(), goTo(QStringLiteral("/")));
  add(QStringLiteral("history"), QStringLiteral("history"), ShellWording::railHistory(),
      goTo(QStringLiteral("/history")));
  add(QStringLiteral("settings"), QStringLiteral("gear"), ShellWording::railSettings(),
      goTo(QStringLiteral("/settings")));
  rail->addWidget(new RailDivider(railPanel), 0, Qt::AlignHCenter);
  add(QStringLiteral("update"), QStringLiteral("update"), ShellWording::railUpdate(), [this] {
    if (_hooks.promptUpdate) _hooks.promptUpdate(this, false);
  });
  add(QStringLiteral("about"), QStringLiteral("info"), ShellWording::railAbout(), [this] {
    if (_hooks.showAbout) _hooks.showAbout(this);
  });
  add(QStringLiteral("web"), QStringLiteral("globe"), ShellWording::railWeb(), [this] { openWebSite(); });
  rail->addStretch(1);
  add(QStringLiteral("logout"), QStringLiteral("logout"), ShellWording::railLogout(),
      [this] { spawn(_tasks, confirmSignOut(), "[shell] sign out"); });
  row->addWidget(railPanel);

  auto* content = new QWidget(backdrop);
  content->setObjectName(QStringLiteral("shellContent"));
  _contentLayout = new QVBoxLayout(content);
  _contentLayout->setContentsMargins(0, 0, 0, 0);
  row->addWidget(content, 1);
}

AppShell::~AppShell() = default;

// Returns null for an unknown key, so callers have to test the result.
RailEntry* AppShell::entry(const QString& key) const {
  for (RailEntry* e : _entries)
    if (e->key() == key) return e;
  return nullptr;
}

// Only exact paths match; any other, such as "/settings/x", gives an empty key and so clears the
// selection.
QString AppShell::keyForPath(const QString& path) {
  if (path == QStringLiteral("/")) return QStringLiteral("home");
  if (path == QStringLiteral("/history")) return QStringLiteral("history");
  if (path == QStringLiteral("/settings")) return QStringLiteral("settings");
  return {};
}

// The old screen is hidden at once because deleteLater() waits for the event loop, and until then
// both would share the layout. The delay also lets the old screen trigger the change from one of
// its own handlers. Null leaves the content area empty.
void AppShell::setChild(QWidget* child) {
  if (_child == child) return;
  if (_child) {
    _child->hide();
    _child->deleteLater();
  }
  _child = child;
  if (_child) _contentLayout->addWidget(_child);
}

void AppShell::setPath(const QString& path) {
  const QString key = keyForPath(path);
  // Two paths without an entry both give the empty key, so moving between them changes nothing
  // here.
  if (key == _selectedKey) return;
  _selectedKey = key;
  for (RailEntry* e : _entries) e->setSelected(!key.isEmpty() && e->key() == key);
  moveHighlight(isVisible());
}

void AppShell::moveHighlight(bool animate) {
  RailEntry* target = _selectedKey.isEmpty() ? nullptr : entry(_selectedKey);
  if (!target) {
    _highlight->hide();
    return;
  }
  // 4 px wider than the entry on each side: a 72 px entry gets an 80 px box.
  const QRect to = target->geometry().adjusted(-4, 0, 4, 0);
  // A hidden box has no earlier position to glide from, so it jumps into place. lower() keeps it
  // behind the entries, whose icons and labels paint over it.
  if (!animate || !_highlight->isVisible()) {
    _highlight->setGeometry(to);
    _highlight->show();
    _highlight->lower();
    return;
  }
  // No start value is set, so the glide begins at the box's current geometry, even if that is
  // halfway between two entries.
  auto* glide = new QPropertyAnimation(_highlight, "geometry", _highlight);
  glide->setDuration(180);
  glide->setEasingCurve(QEasingCurve::OutCubic);
  glide->setEndValue(to);
  glide->start(QAbstractAnimation::DeleteWhenStopped);
}

void AppShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Waits one turn of the event loop so the layout has placed the entries; with the shell as
  // context, the call is dropped if the shell is destroyed first.
  QTimer::singleShot(0, this, [this] { moveHighlight(false); });
}

void AppShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QTimer::singleShot(0, this, [this] { moveHighlight(false); });
  if (_updateChecked) return;
  // Set when the check is scheduled, not when it runs, so hiding and showing the shell within the
  // delay starts no second timer. If the shell is hidden when the timer fires, the check is not
  // tried again.
  _updateChecked = true;
  // After the first frame: the timer starts from the loop, once this show has been painted.
  QTimer::singleShot(kUpdateDelayMs, this, [this] {
    if (isVisible() && _hooks.promptUpdate) _hooks.promptUpdate(this, true);
  });
}

void AppShell::openWebSite() {
  const QUrl url(_context.services().config().webBase);
  // A URL without a scheme can still be valid as a relative one, so both tests are needed.
  if (!url.isValid() || url.scheme().isEmpty()) return;
  // Covers getting the opener and starting the task; an exception raised after the task has
  // suspended does not come back here.
  try {
    SystemOpener& opener = _context.services().systemOpener();
    spawn(_context.tasks(), opener.open(url.toString()), "[shell] open web site");
  } catch (const std::exception& e) {
    qDebug().noquote() << "[shell] cannot open the web site:" << e.what();
  }
}

// Runs in the application's scope and never touches the shell: the sign-out removes it.
Task<> AppShell::confirmSignOut() {
  // One question at a time: a second press while it is open does nothing.
  for (const HvDialog* open : window()->findChildren<HvDialog*>(QStringLiteral("signOutPrompt")))
    if (open->isOpen()) co_return;
  auto* dialog = new HvDialog(this, ShellWording::signOutTitle(), 420);
  dialog->setObjectName(QStringLiteral("signOutPrompt"));
  auto* text = new QLabel(ShellWording::signOutText(), dialog->card());
  text->setWordWrap(true);
  text->setFont(HalvorenTheme::font(14));
  text->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  dialog->body()->addWidget(text);
  dialog->addAction(ShellWording::cancel(), QString());
  dialog->addAction(ShellWording::signOut(), QStringLiteral("signOut"), "danger");
  dialog->open();
  QString answer;
  try {
    answer = co_await nextSignal(dialog, &HvDialog::finished);
  } catch (const ObjectDestroyedError&) {
    co_return;
  }
  if (answer != QLatin1String("signOut")) co_return;
  // The shell goes with the signed-in routes; the sign-out runs in the application's scope.
  spawn(_context.tasks(), signOut(_context), "[shell] sign out");
}

// Runs in the application's scope and never touches the shell: the sign-out removes it.
Task<> AppShell::signOut(AppContext& context) {
  if (context.hasAgentHost()) {
    // A failed stop is logged and swallowed, so it cannot keep the user from being signed out.
    try {
      co_await context.agentHost().stop();
    } catch (const std::exception& e) {
      qWarning().noquote() << "[shell] agent stop failed:" << e.what();
    }
  }
  co_await context.authUser().logout();
}

}  // namespace halvoren::ui
