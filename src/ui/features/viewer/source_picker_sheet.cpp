/*
 * Builds a panel of rows once, from the list of sources, and holds it at the bottom of a dimmed
 * backdrop. Rows are plain widgets whose mouse events the sheet watches through an event filter,
 * with the source id stored on the row as a property. A row release and a backdrop press both end
 * in finish(), which emits one signal and closes the sheet.
 */
#include "ui/features/viewer/source_picker_sheet.h"

#include "ui/features/viewer/viewer_screen_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/theme/hv_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace halvoren {

using ui::HalvorenTheme;
using ui::HvIcons;

namespace {

// The label has no parent yet; the layout it is added to hands it to the widget that layout
// belongs to.
QLabel* textLabel(const QString& text, int px, QFont::Weight weight, const QColor& colour) {
  auto* label = new QLabel(text);
  label->setFont(HalvorenTheme::font(px, weight));
  HalvorenTheme::setTextColour(label, colour);
  return label;
}

}  // namespace

SourcePickerSheet::SourcePickerSheet(const std::vector<DesktopSourceInfo>& sources,
                                     const std::optional<QString>& currentId,
                                     const std::optional<QString>& currentName, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("viewer.sourceSheet"));
  // close() in finish() also deletes the sheet, so it must be created with new and not be used
  // after it has closed.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The stretch takes the spare height above the panel and so pushes it to the bottom edge.
  outer->addStretch(1);

  _panel = new QWidget(this);
  _panel->setObjectName(QStringLiteral("viewer.sourceSheetPanel"));
  // Without its own fill the panel would show the dimmed backdrop that paintEvent() draws behind
  // it.
  _panel->setAutoFillBackground(true);
  QPalette pal = _panel->palette();
  pal.setColor(QPalette::Window, HalvorenTheme::dialog());
  _panel->setPalette(pal);
  auto* panelLayout = new QVBoxLayout(_panel);
  panelLayout->setContentsMargins(20, 16, 20, 16);
  panelLayout->setSpacing(4);

  panelLayout->addWidget(
      textLabel(ViewerScreenWording::sourceSheetTitle(), 16, QFont::DemiBold, HalvorenTheme::text()));
  panelLayout->addWidget(textLabel(currentName ? ViewerScreenWording::sourceSheetCurrent(*currentName)
                                               : ViewerScreenWording::sourceSheetCurrentUnknown(),
                                   12, QFont::Normal, HalvorenTheme::muted()));
  panelLayout->addSpacing(8);

  int ordinal = 0;
  for (const DesktopSourceInfo& source : sources) {
    ++ordinal;
    // Without a currentId no row gets the check icon, bold name or current mark.
    const bool current = currentId && *currentId == source.id;
    auto* row = new QWidget(_panel);
    row->setObjectName(QStringLiteral("viewer.sourceRow"));
    // eventFilter() reads this property back to learn which source was chosen.
    row->setProperty("sourceId", source.id);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(52);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 6, 8, 6);
    rowLayout->setSpacing(12);
    auto* icon = new QLabel(row);
    icon->setPixmap(current ? HvIcons::pixmap(QStringLiteral("check"), 20, HalvorenTheme::accent())
                            : HvIcons::pixmap(QStringLiteral("monitor"), 20, HalvorenTheme::muted()));
    rowLayout->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(
        textLabel(source.name, 14, current ? QFont::Bold : QFont::Normal, HalvorenTheme::text()));
    // The host's own id for a screen means nothing to a person; its place in the host's list does.
    auto* sub =
        textLabel(ViewerScreenWording::sourceOrdinal(ordinal), 12, QFont::Normal, HalvorenTheme::muted());
    sub->setWordWrap(false);
    texts->addWidget(sub);
    rowLayout->addLayout(texts, 1);
    if (current) {
      rowLayout->addWidget(
          textLabel(ViewerScreenWording::sourceCurrentMark(), 12, QFont::DemiBold, HalvorenTheme::accent()));
    }
    row->installEventFilter(this);
    _rows << row;
    panelLayout->addWidget(row);
  }
  outer->addWidget(_panel);
  // The parent's rect() is in the same coordinates as a child's geometry, so it can be used
  // directly.
  if (parent) setGeometry(parent->rect());
}

// Emits either picked or dismissed, once; _done stops a second event from reporting again. The
// signal goes out before close(), while the sheet is still whole. A close() called from elsewhere
// emits neither.
void SourcePickerSheet::finish(const std::optional<QString>& id) {
  if (_done) return;
  _done = true;
  if (id) {
    emit picked(*id);
  } else {
    emit dismissed();
  }
  close();
}

bool SourcePickerSheet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* row = qobject_cast<QWidget*>(watched);
    if (row && _rows.contains(row)) {
      finish(row->property("sourceId").toString());
      // The release is consumed here and does not travel on to the panel or the sheet.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SourcePickerSheet::mousePressEvent(QMouseEvent* event) {
  // Presses on rows and labels bubble up to the sheet too, so the position decides whether the
  // backdrop was hit.
  if (!_panel->geometry().contains(event->position().toPoint())) finish(std::nullopt);
}

void SourcePickerSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Black at alpha 140 of 255 dims what lies behind by about 55 percent.
  p.fillRect(rect(), QColor(0, 0, 0, 140));
}

}  // namespace halvoren
