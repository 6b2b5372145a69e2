#pragma once

#include <QWidget>

namespace halvoren::ui {

class HvWindowControls;

// Stands in for the hidden title bar over the whole window: the content fills it, a 36 px drag
// strip along the top (56 px from the left, ending 550 px before the right edge) moves the
// window through the window system, and the window buttons sit 10 px from the top, 12 px from
// the right. Both stay above the content.
class HvWindowChrome : public QWidget {
  Q_OBJECT
 public:
  explicit HvWindowChrome(QWidget* parent = nullptr);

  // Takes ownership; replaces (and deletes) the previous content.
  void setContent(QWidget* content);
  QWidget* content() const { return _content; }
  HvWindowControls* controls() const { return _controls; }
  QWidget* dragStrip() const { return _drag; }

  static constexpr int kDragHeight = 36;
  static constexpr int kDragLeft = 56;
  static constexpr int kDragRightGap = 550;

 signals:
  // The close button was pressed.
  void closeRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutOverlay();

  QWidget* _content = nullptr;
  QWidget* _drag;
  HvWindowControls* _controls;
};

}  // namespace halvoren::ui
