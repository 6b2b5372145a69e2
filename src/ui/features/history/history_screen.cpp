#include "ui/features/history/history_screen.h"

#include "core/local_prefs.h"
#include "services/viewer/viewer_desk.h"
#include "ui/features/history/history_dialogs.h"
#include "ui/features/history/history_text.h"
#include "ui/features/history/history_wording.h"
#include "ui/features/history/screenshots_dialog.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"
#include "ui/widgets/busy_spinner.h"
#include "ui/widgets/hv_notice.h"
#include "ui/widgets/hv_panel.h"
#include "wording/api_errors.h"
#include "wording/viewer_wording.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace halvoren::ui {

namespace {

QWidget* hairline(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAttribute(Qt::WA_StyledBackground);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(HalvorenTheme::css(HalvorenTheme::hairline())));
  return line;
}

}  // namespace

HistoryScreen::HistoryScreen(LocalPrefs& prefs, ViewerDesk& desk, QWidget* parent)
    : QWidget(parent),
      _prefs(prefs),
      _desk(desk),
      _countLine(new QLabel(this)),
      _clear(new QPushButton(HistoryWording::clear(), this)),
      _search(new QLineEdit(this)),
      _spinner(new BusySpinner(28, this)),
      _empty(new QLabel(this)),
      _scroll(new QScrollArea(this)),
      _panel(new HvPanel(nullptr, false, 0)) {
  setObjectName(QStringLiteral("historyScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 24, 28, 24);
  layout->setSpacing(16);

  auto* top = new QHBoxLayout;
  auto* headings = new QVBoxLayout;
  headings->setSpacing(4);
  auto* heading = new QLabel(HistoryWording::heading(), this);
  heading->setFont(HalvorenTheme::font(26, QFont::Bold));
  headings->addWidget(heading);
  _countLine->setFont(HalvorenTheme::font(13));
  _countLine->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  headings->addWidget(_countLine);
  top->addLayout(headings, 1);
  HalvorenTheme::setButtonKind(_clear, "text");
  _clear->setCursor(Qt::PointingHandCursor);
  top->addWidget(_clear, 0, Qt::AlignTop);
  // Room for the window buttons that lie over the top right corner.
  top->addSpacing(130);
  layout->addLayout(top);

  _search->setObjectName(QStringLiteral("historySearch"));
  _search->setPlaceholderText(HistoryWording::searchHint());
  _search->addAction(
      QIcon(HvIcons::pixmap(QStringLiteral("search"), 18, HalvorenTheme::muted(), devicePixelRatioF())),
      QLineEdit::LeadingPosition);
  _search->setClearButtonEnabled(false);
  layout->addWidget(_search);

  auto* spinnerRow = new QHBoxLayout;
  spinnerRow->addStretch(1);
  spinnerRow->addWidget(_spinner);
  spinnerRow->addStretch(1);
  layout->addLayout(spinnerRow);
  _empty->setAlignment(Qt::AlignCenter);
  _empty->setFont(HalvorenTheme::font(14));
  _empty->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  layout->addWidget(_empty, 1);

  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  _scroll->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget;
  holder->setAutoFillBackground(false);
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  holderLayout->addWidget(_panel);
  holderLayout->addStretch(1);
  _panel->body()->setSpacing(0);
  _scroll->setWidget(holder);
  layout->addWidget(_scroll, 1);

  connect(_search, &QLineEdit::textChanged, this, &HistoryScreen::refresh);
  connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryScreen::growIfNearEnd);
  connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &HistoryScreen::growIfNearEnd);
  connect(_clear, &QPushButton::clicked, this, [this] {
    if (_history.isEmpty()) return;
    HistoryDialogs::confirm(this, HistoryWording::clearTitle(), HistoryWording::clearText(_history.size()),
                            HistoryWording::clear(), "danger", this, [this] {
                              try {
                                _prefs.clearConnectionHistory();
                              } catch (const std::exception& e) {
                                qDebug().noquote() << "[history] clearing failed:" << e.what();
                                HvNotice::show(this, ApiErrors::friendly(e));
                                return;
                              }
                              takeHistory({});
                            });
  });

  refresh();
  // After the first frame, so the spinner is on screen while the stores are read.
  QTimer::singleShot(0, this, &HistoryScreen::load);
}

QString HistoryScreen::countLine() const {
  return _countLine->text();
}

// Visibility is tested relative to this screen, so the answer is right even while the screen
// itself is not shown.
QString HistoryScreen::emptyText() const {
  return _empty->isVisibleTo(this) ? _empty->text() : QString();
}

QList<HistoryRow*> HistoryScreen::rows() const {
  QList<HistoryRow*> out;
  for (const QPointer<HistoryRow>& r : _rows)
    if (r) out.append(r);
  return out;
}

HistoryRow* HistoryScreen::rowFor(const QString& deviceCode) const {
  for (HistoryRow* r : rows())
    if (r->entry().deviceCode() == deviceCode) return r;
  return nullptr;
}

void HistoryScreen::load() {
  QList<RecentRemote> history;
  _unreadable = false;
  try {
    history = _prefs.getConnectionHistory();
  } catch (const std::exception& e) {
    // Said on the screen: an empty list would tell the user the history is gone.
    qDebug().noquote() << "[history] history could not be read:" << e.what();
    _unreadable = true;
    HvNotice::show(this, ApiErrors::friendly(e));
  }
  QHash<QString, int> counts;
  for (const RecentRemote& r : history) {
    try {
      counts.insert(r.deviceCode(), static_cast<int>(_prefs.getScreenshots(r.deviceCode()).size()));
    } catch (const std::exception& e) {
      // An unreadable list offers no screenshots rather than failing the whole screen.
      qDebug().noquote() << "[history] screenshot list unreadable:" << e.what();
    }
  }
  _counts = std::move(counts);
  _loading = false;
  takeHistory(std::move(history));
  emit loaded();
}

// Edits pass in the list the store returned, so no reload is needed and the screenshot counts
// already read stay in use. They are dropped once the history is empty.
void HistoryScreen::takeHistory(QList<RecentRemote> history) {
  _history = std::move(history);
  if (_history.isEmpty()) _counts.clear();
  refresh();
}

void HistoryScreen::refresh() {
  _countLine->setText(_loading ? HistoryWording::loading() : HistoryWording::countLine(_history.size()));
  _clear->setVisible(!_loading && !_history.isEmpty());
  _spinner->setVisible(_loading);
  _shown = _loading ? QList<RecentRemote>{} : filterHistory(_history, _search->text());
  const bool empty = !_loading && _shown.isEmpty();
  _empty->setText(_unreadable          ? HistoryWording::historyUnreadable()
                  : _history.isEmpty() ? HistoryWording::emptyHistory()
                                       : HistoryWording::noMatch());
  _empty->setVisible(empty);
  _scroll->setVisible(!_loading && !empty);
  rebuildRows();
}

void HistoryScreen::rebuildRows() {
  // Batches still waiting in the event loop carry the old number and return without adding rows to
  // the new list.
  ++_generation;
  for (QWidget* w : _rowWidgets) {
    // deleteLater waits for the event loop, so the old widgets are hidden first to leave the view
    // at once. Deleting them directly could destroy a row whose signal is still being handled.
    w->hide();
    w->deleteLater();
  }
  _rowWidgets.clear();
  _rows.clear();
  _rowsComplete = false;
  _limit = kPageRows;
  addRows(_generation, 0);
}

void HistoryScreen::growIfNearEnd() {
  // While a page is still being added a second request is ignored, so two batch chains cannot run
  // over the same indexes.
  if (!_rowsComplete || _rows.size() >= _shown.size()) return;
  const QScrollBar* bar = _scroll->verticalScrollBar();
  // Near the end means that no more than one view height is left below. With a view of 600 and a
  // maximum of 1500, the next page is requested from position 900 on.
  if (bar->maximum() - bar->value() > _scroll->viewport()->height()) return;
  // _rows gets one entry for each shown index, so its size is also the index of the next row to
  // make. After 30 rows the limit becomes 60 and adding resumes at index 30.
  _limit = static_cast<int>(_rows.size()) + kPageRows;
  _rowsComplete = false;
  addRows(_generation, static_cast<int>(_rows.size()));
}

// With 75 entries shown, the first page stops at 30 and is made as 0-9, 10-19 and 20-29; the later
// pages stop at 60 and 75. For an empty list both bounds are 0, so it completes at once and still
// emits rowsCompleted.
void HistoryScreen::addRows(quint64 generation, int from) {
  if (generation != _generation) return;
  const int last = std::min<int>(_limit, _shown.size());
  const int end = std::min<int>(from + kRowsPerTurn, last);
  for (int i = from; i < end; ++i) {
    const RecentRemote& entry = _shown[i];
    // The index runs over the whole shown list, so the first row of a later batch or page also
    // gets its line, and the top row has none.
    if (i > 0) {
      QWidget* line = hairline(_panel);
      _panel->body()->addWidget(line);
      _rowWidgets.append(line);
    }
    auto* row = new HistoryRow(entry, _counts.value(entry.deviceCode()), _panel);
    // The lambda holds its own copy of the entry, because the reference points into _shown, which
    // the next refresh replaces.
    connect(row, &HistoryRow::actionRequested, this,
            [this, entry](HistoryRow::Action action) { onRowAction(entry, action); });
    _panel->body()->addWidget(row);
    _rowWidgets.append(row);
    _rows.append(row);
  }
  if (end < last) {
    // Passing this as the timer's context drops the pending call if the screen is destroyed first.
    QTimer::singleShot(0, this, [this, generation, end] { addRows(generation, end); });
    return;
  }
  _rowsComplete = true;
  emit rowsCompleted();
  // A page that does not fill the view asks for the next one itself (once it is laid out).
  QTimer::singleShot(0, this, &HistoryScreen::growIfNearEnd);
}

void HistoryScreen::onRowAction(const RecentRemote& entry, HistoryRow::Action action) {
  const QString code = entry.deviceCode();
  switch (action) {
    case HistoryRow::Action::connect:
      // Later: connecting reloads the list, which replaces the row whose signal this is.
      QTimer::singleShot(0, this, [this, entry] { connectTo(entry); });
      return;
    case HistoryRow::Action::copyCode:
      QGuiApplication::clipboard()->setText(groupedCode(code));
      HvNotice::show(this, HistoryWording::codeCopied());
      return;
    case HistoryRow::Action::remark:
      // A failed store keeps the dialog open with what was typed, and says so.
      HistoryDialogs::editRemark(this, entry, this, [this, code](const QString& remark) {
        try {
          takeHistory(_prefs.updateRemoteRemark(code, remark));
        } catch (const std::exception& e) {
          qDebug().noquote() << "[history] remark not stored:" << e.what();
          HvNotice::show(this, ApiErrors::friendly(e));
          return false;
        }
        return true;
      });
      return;
    case HistoryRow::Action::note:
      HistoryDialogs::editNote(this, entry, this, [this, code](const QString& note) {
        try {
          takeHistory(_prefs.updateRemoteNote(code, note));
        } catch (const std::exception& e) {
          qDebug().noquote() << "[history] note not stored:" << e.what();
          HvNotice::show(this, ApiErrors::friendly(e));
          return false;
        }
        HvNotice::show(this, HistoryWording::noteSaved());
        return true;
      });
      return;
    case HistoryRow::Action::remove:
      HistoryDialogs::confirm(this, HistoryWording::removeTitle(), HistoryWording::removeText(entry.title()),
                              HistoryWording::remove(), "primary", this, [this, code] {
                                try {
                                  takeHistory(_prefs.removeRemote(code));
                                } catch (const std::exception& e) {
                                  qDebug().noquote() << "[history] entry not removed:" << e.what();
                                  HvNotice::show(this, ApiErrors::friendly(e));
                                }
                              });
      return;
    case HistoryRow::Action::viewScreenshots:
      viewScreenshots(entry);
      return;
  }
}

void HistoryScreen::connectTo(const RecentRemote& entry) {
  const std::optional<DeskRefusal> refusal =
      openRemoteViewer(_desk, entry.deviceCode(), entry.password(), entry.title());
  if (refusal) HvNotice::show(this, ViewerWording::deskRefusal(*refusal));
  load();
}

// The records are read afresh, as the count on the row dates from the last load. A failed read
// leaves the list empty and ends in the same notice as having no records.
void HistoryScreen::viewScreenshots(const RecentRemote& entry) {
  QList<QJsonObject> records;
  try {
    records = _prefs.getScreenshots(entry.deviceCode());
  } catch (const std::exception& e) {
    qDebug().noquote() << "[history] screenshot list unreadable:" << e.what();
  }
  if (records.isEmpty()) {
    HvNotice::show(this, HistoryWording::noScreenshotRecords());
    return;
  }
  auto* dialog = new ScreenshotsDialog(this, _prefs, entry.deviceCode(), entry.title(), records, _thumbnails);
  // Reloading on close brings the row's screenshot count, and with it the image button, back in
  // line with the store.
  connect(dialog, &ScreenshotsDialog::closed, this, &HistoryScreen::load);
  dialog->open();
}

}  // namespace halvoren::ui
