#pragma once

#include <QWidget>

class QAbstractButton;

namespace halvoren::ui {

// The three window buttons (minimize, maximize/restore, close), 36×28 each, 2 px apart. Close
// never closes anything itself: it emits closeRequested(), which the lifecycle turns into the
// close prompt.
//
// The maximize button keeps its own idea of the window state: it asks the window once when
// created and again on each press, and flips its icon only after its own action, so a maximize
// done by other means leaves the icon as it was until the button is used.
class HvWindowControls : public QWidget {
  Q_OBJECT
 public:
  explicit HvWindowControls(QWidget* parent = nullptr);

  // What the maximize button believes (true shows the two-squares restore icon).
  bool shownMaximized() const { return _maximized; }
  QAbstractButton* minimizeButton() const { return _minimize; }
  QAbstractButton* maximizeButton() const { return _maximize; }
  QAbstractButton* closeButton() const { return _close; }

 signals:
  void closeRequested();

 private:
  void toggleMaximized();

  QAbstractButton* _minimize;
  QAbstractButton* _maximize;
  QAbstractButton* _close;
  bool _maximized = false;
};

}  // namespace halvoren::ui
