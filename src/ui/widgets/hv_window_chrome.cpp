/*
 * Stacks three layers in a frameless window: the content over the full area, then a drag strip,
 * then the window buttons. Each resize and each change of content ends in layoutOverlay(), which
 * places the upper two and raises them again. The close request of the buttons is passed on as a
 * signal, and nothing is closed here.
 */
#include "ui/widgets/hv_window_chrome.h"

#include "ui/widgets/hv_window_controls.h"

#include <QMouseEvent>
#include <QWindow>

namespace halvoren::ui {

namespace {
// The move goes to the window system when it takes it (so snapping and multi-monitor rules
// apply); without a window manager (a bare X server) the strip moves the window itself.
class DragStrip : public QWidget {
 public:
  explicit DragStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hvDragStrip"));
    // The strip paints nothing, so the content below shows through.
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // Cleared before the system move is tried, since a move the window system has taken over must
    // not also be done by mouseMoveEvent.
    _manual = false;
    QWindow* handle = window()->windowHandle();
    if (handle && handle->startSystemMove()) return;
    _manual = true;
    // Offset of the pointer inside the frame: a press at (300, 60) on a frame at (100, 50) stores
    // (200, 10), and a pointer at (350, 80) then moves the frame to (150, 70).
    _grab = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (_manual && (event->buttons() & Qt::LeftButton))
      window()->move(event->globalPosition().toPoint() - _grab);
  }
  void mouseReleaseEvent(QMouseEvent*) override { _manual = false; }
  // The QWidget default would call mousePressEvent and start another move on the second click.
  void mouseDoubleClickEvent(QMouseEvent*) override {}

 private:
  bool _manual = false;
  QPoint _grab;
};
}  // namespace

HvWindowChrome::HvWindowChrome(QWidget* parent)
    : QWidget(parent), _drag(new DragStrip(this)), _controls(new HvWindowControls(this)) {
  connect(_controls, &HvWindowControls::closeRequested, this, &HvWindowChrome::closeRequested);
  layoutOverlay();
}

void HvWindowChrome::setContent(QWidget* content) {
  if (_content == content) return;
  // The old content is deleted at once, so callers must not keep using pointers to it; the check
  // above keeps the same widget from being deleted when it is set twice.
  delete _content;
  _content = content;
  if (_content) {
    _content->setParent(this);
    _content->setGeometry(rect());
    // Reparenting hides a widget, so it has to be shown again.
    _content->show();
  }
  // Newly added content lands on top of its siblings; this lifts the strip and the buttons back
  // over it.
  layoutOverlay();
}

void HvWindowChrome::resizeEvent(QResizeEvent*) {
  if (_content) _content->setGeometry(rect());
  layoutOverlay();
}

void HvWindowChrome::layoutOverlay() {
  // A window 1280 px wide gets a strip of 674 px; at 606 px or less the strip has no width.
  const int dragWidth = std::max(0, width() - kDragLeft - kDragRightGap);
  _drag->setGeometry(kDragLeft, 0, dragWidth, kDragHeight);
  const QSize c = _controls->sizeHint();
  _controls->setGeometry(width() - 12 - c.width(), 10, c.width(), c.height());
  _drag->raise();
  _controls->raise();
}

}  // namespace halvoren::ui
