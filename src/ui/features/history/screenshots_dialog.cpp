#include "ui/features/history/screenshots_dialog.h"

#include "core/local_prefs.h"
#include "ui/features/history/history_text.h"
#include "ui/features/history/history_wording.h"
#include "ui/features/history/screenshot_preview.h"
#include "ui/features/history/screenshot_tile.h"
#include "ui/features/history/thumbnail_cache.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_icon_action.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace halvoren::ui {

namespace {
constexpr int kMargin = 32;
constexpr int kHeaderHeight = 64;
constexpr int kPadding = 20;
}  // namespace

ScreenshotsDialog::ScreenshotsDialog(QWidget* anyWidgetInWindow, LocalPrefs& prefs, QString deviceCode,
                                     const QString& title, const QList<QJsonObject>& records,
                                     ThumbnailCache& thumbnails)
    : QWidget(anyWidgetInWindow->window()),
      _prefs(prefs),
      _deviceCode(std::move(deviceCode)),
      _title(title),
      _stored(records),
      _records(screenshotsNewestFirst(records)),
      _thumbnails(thumbnails),
      _header(new QWidget(this)),
      _empty(new QLabel(HistoryWording::noScreenshots(), this)),
      _scroll(new QScrollArea(this)),
      _grid(new QWidget) {
  setObjectName(QStringLiteral("screenshotsDialog"));
  setFocusPolicy(Qt::StrongFocus);
  auto* header = new QHBoxLayout(_header);
  header->setContentsMargins(kPadding + 4, 0, kPadding, 0);
  // The constructor's parameter hides the method of the same name, so this-> is needed to get the
  // full wording instead of the bare name.
  auto* heading = new QLabel(this->title(), _header);
  heading->setObjectName(QStringLiteral("screenshotsTitle"));
  // Plain text keeps a title that contains markup from being rendered as rich text.
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(HalvorenTheme::font(18, QFont::DemiBold));
  header->addWidget(heading, 1);
  auto* close = new HvIconAction(QStringLiteral("close"), QString(), _header);
  close->setObjectName(QStringLiteral("screenshotsClose"));
  close->setIconSize(22);
  connect(close, &HvIconAction::triggered, this, &ScreenshotsDialog::close);
  header->addWidget(close);

  _empty->setAlignment(Qt::AlignCenter);
  _empty->setFont(HalvorenTheme::font(14));
  _empty->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  // The scroll area takes ownership of the grid, which was created without a parent.
  _scroll->setWidget(_grid);
  // The grid keeps the size placeTiles gives it, and that size decides how far the area scrolls.
  _scroll->setWidgetResizable(false);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  _scroll->viewport()->setAutoFillBackground(false);
  _grid->setAutoFillBackground(false);
  parentWidget()->installEventFilter(this);
  rebuild();
  hide();
}

QString ScreenshotsDialog::title() const {
  return HistoryWording::screenshotsTitle(_title);
}

void ScreenshotsDialog::open() {
  setGeometry(parentWidget()->rect());
  _returnFocus = QApplication::focusWidget();
  show();
  raise();
  setFocus();
}

void ScreenshotsDialog::close() {
  if (_closed) return;
  _closed = true;
  hide();
  if (_returnFocus) _returnFocus->setFocus(Qt::OtherFocusReason);
  emit closed();
  deleteLater();
}

QRect ScreenshotsDialog::card() const {
  return rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

void ScreenshotsDialog::rebuild() {
  qDeleteAll(_tiles);
  _tiles.clear();
  for (const QJsonObject& record : _records) {
    auto* tile = new ScreenshotTile(record, _thumbnails, _grid);
    connect(tile, &ScreenshotTile::openRequested, this, [this](const QJsonObject& r) {
      // The preview makes the window its parent, not this dialog, so it covers the window and has
      // its own lifetime.
      auto* preview = new ScreenshotPreview(this, screenshotPath(r));
      preview->setObjectName(QStringLiteral("screenshotPreview"));
    });
    // Later, not inside the tile's own signal: removing rebuilds the grid and so deletes the tile.
    connect(tile, &ScreenshotTile::deleteRequested, this, &ScreenshotsDialog::removeRecord,
            Qt::QueuedConnection);
    _tiles.append(tile);
    // A child added to a parent that is already visible stays hidden until it is shown, which
    // matters when rebuilding an open dialog.
    tile->show();
  }
  _empty->setVisible(_records.isEmpty());
  _scroll->setVisible(!_records.isEmpty());
  placeTiles();
}

void ScreenshotsDialog::placeTiles() {
  const QRect c = card();
  _header->setGeometry(c.x(), c.y(), c.width(), kHeaderHeight);
  // The extra 1 leaves room for the separator line under the header; half the padding goes above
  // the body and half below.
  const QRect body(c.x() + kPadding, c.y() + kHeaderHeight + 1 + kPadding / 2, c.width() - 2 * kPadding,
                   c.height() - kHeaderHeight - 1 - kPadding);
  _empty->setGeometry(body);
  _scroll->setGeometry(body);
  // The scroll bar's width is reserved even when no bar shows, so tiles do not change size when
  // one appears.
  const int scrollBar = _scroll->verticalScrollBar()->sizeHint().width();
  const int width = std::max(0, body.width() - scrollBar - 4);
  // With 932 px of width, two gaps of 16 leave 900, so tiles are 300 wide and 187 high (187.5 cut
  // off). The minimum of 1 keeps the width positive in a tiny window.
  const int tileW = std::max(1, (width - (kColumns - 1) * kGap) / kColumns);
  const int tileH = static_cast<int>(tileW / kTileAspect);
  for (int i = 0; i < _tiles.size(); ++i) {
    const int row = i / kColumns;
    const int col = i % kColumns;
    _tiles[i]->setGeometry(col * (tileW + kGap), row * (tileH + kGap), tileW, tileH);
  }
  // Rounds up: 7 tiles give (7 + 2) / 3 = 3 rows. Gaps lie only between rows, so at 187 px a tile
  // the grid is 3 * 187 + 2 * 16 = 593 high.
  const int rows = (static_cast<int>(_tiles.size()) + kColumns - 1) / kColumns;
  _grid->resize(width, rows == 0 ? 0 : rows * tileH + (rows - 1) * kGap);
}

// The tiles connect to this through a queued connection, which copies the record, so it stays
// valid when rebuild deletes the tile that sent it.
void ScreenshotsDialog::removeRecord(const QJsonObject& record) {
  const QString path = screenshotPath(record);
  // A file that is already gone, or cannot be removed, must not keep its record alive.
  if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
    qDebug().noquote() << "[history] screenshot file could not be removed";
  // Records are compared by value and one match is removed from each list, so an identical
  // duplicate stays.
  _records.removeOne(record);
  _stored.removeOne(record);
  _thumbnails.forget(path);
  rebuild();
  try {
    // The list in stored order is saved, not the sorted one. This comes last, so a failure to
    // store is only logged and the grid already shows the removal.
    _prefs.setScreenshots(_deviceCode, _stored);
  } catch (const std::exception& e) {
    qDebug().noquote() << "[history] screenshot list not stored:" << e.what();
  }
}

bool ScreenshotsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
    setGeometry(parentWidget()->rect());
  return false;
}

void ScreenshotsDialog::resizeEvent(QResizeEvent*) {
  placeTiles();
}

void ScreenshotsDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ScreenshotsDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(0, 0, 0, 138));
  const QRect c = card();
  p.setPen(QPen(HalvorenTheme::hairline(), 1));
  p.setBrush(HalvorenTheme::dialog());
  p.drawRoundedRect(QRectF(c).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
  // Falls in the 1 px row that placeTiles leaves free between header and body.
  p.drawLine(QPointF(c.left() + 1, c.top() + kHeaderHeight + 0.5),
             QPointF(c.right(), c.top() + kHeaderHeight + 0.5));
}

}  // namespace halvoren::ui
