/*
 * Runs a network scan as a coroutine and shows its outcome in a body that swaps between a message
 * label and a device list. rescan() spawns _runScan(), which sets _scanning and _results around
 * the await and calls refresh() to redraw from those two fields. A clicked row goes through pick()
 * to finish(); the dialog's own finished signal reaches finish() with no device. The first call to
 * finish() sets _finished, which turns later picks, closings and rescans into no-ops.
 */
#include "ui/features/viewer/lan_scan_dialog.h"

#include "services/lan/lan_viewer_scanner.h"
#include "ui/features/viewer/viewer_screen_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/busy_spinner.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_icon_action.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace halvoren {

using ui::HalvorenTheme;
using ui::HvDialog;
using ui::HvIconAction;
using ui::HvIcons;

LanScanDialog* LanScanDialog::open(QWidget* anchor, Scan scan,
                                   std::function<void(std::optional<DiscoveredDevice>)> done) {
  auto* dialog = new LanScanDialog(anchor, std::move(scan), std::move(done));
  dialog->_dialog->open();
  // The constructor starts no scan, so the first one begins here, once the dialog has been opened.
  dialog->rescan();
  return dialog;
}

LanScanDialog* LanScanDialog::open(QWidget* anchor,
                                   std::function<void(std::optional<DiscoveredDevice>)> done) {
  // std::function needs a copyable callable, which a shared_ptr capture satisfies. The lambda ends
  // up in _scan and keeps the scanner alive across rescans.
  auto scanner = std::make_shared<LanViewerScanner>();
  return open(
      anchor, [scanner]() { return scanner->scan(); }, std::move(done));
}

LanScanDialog::LanScanDialog(QWidget* anchor, Scan scan,
                             std::function<void(std::optional<DiscoveredDevice>)> done)
    : _scan(std::move(scan)), _done(std::move(done)) {
  _dialog = new HvDialog(anchor, ViewerScreenWording::lanDialogTitle(), 448);
  _dialog->setObjectName(QStringLiteral("viewer.lanDialog"));
  _dialog->setDismissible(false);
  // As a child of the dialog this object is destroyed with it, and _tasks goes too. The pointer
  // open() returns is therefore valid only as long as the dialog exists.
  setParent(_dialog);

  // The title row carries the spinner or the rescan control after the title text.
  QLabel* title = _dialog->titleLabel();
  auto* titleExtras = new QWidget(_dialog->card());
  auto* extrasRow = new QHBoxLayout(titleExtras);
  extrasRow->setContentsMargins(0, 0, 0, 0);
  _spinner = new ui::BusySpinner(16, titleExtras);
  extrasRow->addWidget(_spinner);
  _rescan = new HvIconAction(QStringLiteral("refresh"), ViewerScreenWording::rescan(), titleExtras);
  _rescan->setObjectName(QStringLiteral("viewer.lanRescan"));
  connect(_rescan, &HvIconAction::triggered, this, &LanScanDialog::rescan);
  extrasRow->addWidget(_rescan);
  extrasRow->addStretch(1);
  // Moves the title into a new horizontal row at the same place. With the title at index 0, the
  // row is inserted at 0 and pushes the title to 1; removing the title then leaves the row at 0.
  if (title && title->parentWidget() && title->parentWidget()->layout()) {
    if (auto* box = qobject_cast<QBoxLayout*>(title->parentWidget()->layout())) {
      const int at = box->indexOf(title);
      auto* row = new QHBoxLayout();
      row->setSpacing(10);
      box->insertLayout(at, row);
      box->removeWidget(title);
      row->addWidget(title);
      row->addWidget(titleExtras);
      row->addStretch(1);
    }
  }

  _bodyStack = new QStackedWidget(_dialog->card());
  // The fixed size keeps the dialog from changing size when the body switches between message and
  // list.
  _bodyStack->setFixedSize(400, 300);
  _message = new QLabel(_bodyStack);
  _message->setObjectName(QStringLiteral("viewer.lanMessage"));
  _message->setAlignment(Qt::AlignCenter);
  _message->setFont(HalvorenTheme::font(13));
  HalvorenTheme::setTextColour(_message, HalvorenTheme::muted());
  _list = new QListWidget(_bodyStack);
  _list->setObjectName(QStringLiteral("viewer.lanList"));
  _list->setFrameShape(QFrame::NoFrame);
  _list->setIconSize(QSize(22, 22));
  // refresh() adds one item per device in order, so an item's row is also its index in _results.
  connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pick(_list->row(item)); });
  _bodyStack->addWidget(_message);
  _bodyStack->addWidget(_list);
  _dialog->body()->addWidget(_bodyStack);

  _dialog->addAction(ViewerScreenWording::close(), QString());
  // If this signal comes from finish() closing the dialog itself, _finished is already set and the
  // second call returns at once.
  connect(_dialog, &HvDialog::finished, this, [this](const QString&) { finish(std::nullopt); });
}

void LanScanDialog::rescan() {
  if (_finished) return;
  spawn(_tasks, _runScan(), "[lan] scan");
}

Task<> LanScanDialog::_runScan() {
  _scanning = true;
  // Old results go before the redraw; otherwise refresh() would keep showing the previous list
  // instead of the scanning message.
  _results.reset();
  refresh();
  auto scanning = _scan();
  QList<DiscoveredDevice> found = co_await std::move(scanning);
  // The dialog may have closed meanwhile; its scope then never resumes this frame.
  _scanning = false;
  _results = std::move(found);
  refresh();
}

// One device: its icon, its name, and under it where it is in muted type.
QWidget* LanScanDialog::deviceRow(const DiscoveredDevice& device, QWidget* parent) {
  auto* row = new QWidget(parent);
  // The row widget lies on top of its list item, so clicks must pass through it for the list to
  // emit itemClicked.
  row->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(6, 4, 6, 4);
  line->setSpacing(10);
  auto* icon = new QLabel(row);
  icon->setPixmap(HvIcons::pixmap(QStringLiteral("computer"), 22, HalvorenTheme::accent(), 2.0));
  icon->setFixedSize(22, 22);
  icon->setScaledContents(true);
  line->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* name = new QLabel(device.name.isEmpty() ? ViewerScreenWording::unknownDevice() : device.name, row);
  name->setObjectName(QStringLiteral("viewer.lanName"));
  name->setFont(HalvorenTheme::font(14, QFont::Medium));
  texts->addWidget(name);
  auto* detail = new QLabel(ViewerScreenWording::lanRowDetail(device.address, device.code), row);
  detail->setObjectName(QStringLiteral("viewer.lanDetail"));
  detail->setFont(HalvorenTheme::font(12));
  HalvorenTheme::setTextColour(detail, HalvorenTheme::muted());
  texts->addWidget(detail);
  line->addLayout(texts, 1);
  return row;
}

// Rebuilds the view from _scanning and _results alone, so both must be up to date before the call.
void LanScanDialog::refresh() {
  _spinner->setVisible(_scanning);
  _rescan->setVisible(!_scanning);
  _list->clear();
  if (_results && !_results->isEmpty()) {
    for (const DiscoveredDevice& device : std::as_const(*_results)) {
      auto* item = new QListWidgetItem(_list);
      // The list does not size an item from the widget set on it, so the 50 px row height has to
      // be given here.
      item->setSizeHint(QSize(0, 50));
      _list->setItemWidget(item, deviceRow(device, _list));
    }
    _bodyStack->setCurrentWidget(_list);
    return;
  }
  // Reached with no results during a scan, and with an empty result after one; _scanning tells the
  // two apart.
  _message->setText(_scanning ? ViewerScreenWording::scanning() : ViewerScreenWording::nothingFound());
  _bodyStack->setCurrentWidget(_message);
}

void LanScanDialog::pick(int row) {
  // With three results, rows 0 to 2 pass while -1 and 3 are ignored. During a scan _results is
  // empty, so no row can be picked.
  if (!_results || row < 0 || row >= _results->size()) return;
  finish(_results->at(row));
}

void LanScanDialog::finish(std::optional<DiscoveredDevice> device) {
  if (_finished) return;
  _finished = true;
  // The callback is taken out before the dialog closes, so the last line touches no member and
  // still works if closing has destroyed this object.
  auto done = std::move(_done);
  _dialog->done(device ? QStringLiteral("picked") : QString());
  if (done) done(std::move(device));
}

}  // namespace halvoren
