#include "ui/features/settings/about_panel.h"

#include "core/async/async_errors.h"
#include "core/async/signal_awaiter.h"
#include "platform/system_opener.h"
#include "services/service_container.h"
#include "ui/features/settings/settings_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/busy_spinner.h"
#include "ui/widgets/hv_dialog.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace halvoren::ui {

// Members are initialised in the order the class declares them, so _services is already filled
// when the site button takes its text from it. Moving _services below the buttons would break
// that.
AboutPanel::AboutPanel(AboutPanelServices services, QWidget* parent)
    : QWidget(parent),
      _services(std::move(services)),
      _check(new QPushButton(SettingsWording::checkUpdate(), this)),
      _spinner(new BusySpinner(16, this)),
      _site(new QPushButton(_services.webSite, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);

  auto* identity = new QHBoxLayout;
  identity->setSpacing(14);
  auto* icon = new QLabel(this);
  icon->setPixmap(HvIcons::appIcon(52, devicePixelRatioF()));
  icon->setFixedSize(52, 52);
  identity->addWidget(icon);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* name = new QLabel(QStringLiteral("Halvoren"), this);
  name->setFont(HalvorenTheme::font(20, QFont::Bold));
  names->addWidget(name);
  auto* version = new QLabel(SettingsWording::versionLine(_services.updates.appVersion), this);
  version->setObjectName(QStringLiteral("aboutVersion"));
  version->setFont(HalvorenTheme::font(13));
  version->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  names->addWidget(version);
  identity->addLayout(names, 1);
  layout->addLayout(identity);

  auto* tagline = new QLabel(SettingsWording::aboutTagline(), this);
  tagline->setWordWrap(true);
  tagline->setFont(HalvorenTheme::font(13));
  tagline->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  layout->addWidget(tagline);

  auto* checkRow = new QHBoxLayout;
  HalvorenTheme::setButtonKind(_check, "primary");
  _check->setCursor(Qt::PointingHandCursor);
  _check->setIcon(
      QIcon(HvIcons::pixmap(QStringLiteral("update"), 18, HalvorenTheme::onAccent(), devicePixelRatioF())));
  _spinner->setColour(HalvorenTheme::onAccent());
  // The spinner takes the icon's place inside the button while a check runs.
  auto* inButton = new QHBoxLayout(_check);
  // With the stretch after it, the spinner stays at the button's left edge, 14 px in.
  inButton->setContentsMargins(14, 0, 0, 0);
  inButton->addWidget(_spinner, 0, Qt::AlignVCenter);
  inButton->addStretch(1);
  checkRow->addWidget(_check);
  checkRow->addStretch(1);
  layout->addLayout(checkRow);
  connect(_check, &QPushButton::clicked, this, &AboutPanel::startCheck);

  HalvorenTheme::setButtonKind(_site, "text");
  _site->setObjectName(QStringLiteral("aboutSite"));
  _site->setCursor(Qt::PointingHandCursor);
  _site->setIcon(
      QIcon(HvIcons::pixmap(QStringLiteral("globe"), 16, HalvorenTheme::accent(), devicePixelRatioF())));
  auto* siteRow = new QHBoxLayout;
  siteRow->addWidget(_site);
  siteRow->addStretch(1);
  layout->addLayout(siteRow);
  connect(_site, &QPushButton::clicked, this, [this] { spawn(_tasks, _openSite(), "[about] web site"); });
  // Sets the idle look, hiding the spinner before the panel is first shown.
  refresh();
}

void AboutPanel::startCheck() {
  // The button is disabled while a check runs; a second click queued before that must not
  // start another.
  if (_checking) return;
  spawn(_tasks, _runCheck(), "[about] update check");
}

// Holds back a failure until the panel is idle again, then rethrows it to the spawned task.
// Success and failure thus both re-enable the button and emit checkFinished.
Task<> AboutPanel::_runCheck() {
  _checking = true;
  refresh();
  std::exception_ptr failure;
  try {
    co_await promptUpdateIfAvailable(this, _services.updates, false);
  } catch (...) {
    failure = std::current_exception();
  }
  // The flag drops first: refresh() reads it, and a listener of checkFinished must find checking()
  // false.
  _checking = false;
  refresh();
  emit checkFinished();
  if (failure) std::rethrow_exception(failure);
}

Task<> AboutPanel::_openSite() {
  // QUrl gives the scheme in lower case, so "HTTPS" passes the test below. An address without a
  // scheme has an empty one and is refused, as is an ftp or file address.
  const QUrl url(_services.webSite.trimmed());
  // Only web addresses are handed on; anything else is not something to open from here.
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    qDebug().noquote() << "[about] web site address cannot be opened";
    co_return;
  }
  try {
    co_await _services.opener.open(url.toString());
  } catch (const std::exception& e) {
    // A failed opening ends here as a log entry, whereas a failed update check is rethrown.
    qDebug().noquote() << "[about] web site not opened:" << e.what();
  }
}

// Derives the button's whole look from _checking, so it has to run after each change of that flag.
void AboutPanel::refresh() {
  _check->setEnabled(!_checking);
  _spinner->setVisible(_checking);
  _check->setIcon(_checking ? QIcon()
                            : QIcon(HvIcons::pixmap(QStringLiteral("update"), 18, HalvorenTheme::onAccent(),
                                                    devicePixelRatioF())));
}

Task<> showAboutDialogHv(QWidget* from, AboutPanelServices services) {
  auto* dialog = new HvDialog(from, SettingsWording::aboutTitle(), 360 + 48);
  dialog->setObjectName(QStringLiteral("aboutDialog"));
  // The panel takes over the services, but the opener inside is a reference and has to outlive the
  // panel.
  dialog->body()->addWidget(new AboutPanel(std::move(services), dialog->card()));
  dialog->addAction(SettingsWording::close(), QStringLiteral("close"));
  dialog->open();
  try {
    co_await nextSignal(dialog, &HvDialog::finished);
  } catch (const ObjectDestroyedError&) {
    // The window went away with the dialog in it.
  }
}

Task<> showAboutDialogHv(QWidget* from, ServiceContainer& container) {
  // The braces follow the field order of AboutPanelServices: the update service with the version,
  // the web address, then the opener.
  AboutPanelServices services{{container.updateService(), container.config().appVersion},
                              container.config().webBase,
                              container.systemOpener()};
  co_await showAboutDialogHv(from, std::move(services));
}

}  // namespace halvoren::ui
