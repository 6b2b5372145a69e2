#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

namespace halvoren::ui {

// A thin handle along one edge or at one corner of a frameless window: shows the resize cursor
// for its edges and hands a press to the window system's own resize, as the window's drag hands
// its moves to the system move. Without a window manager that takes it (a bare X server) the
// grip resizes the window itself, never below the window's minimum size.
class HvResizeGrip : public QWidget {
  Q_OBJECT
 public:
  HvResizeGrip(Qt::Edges edges, QWidget* parent);

  Qt::Edges edges() const { return _edges; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Qt::Edges _edges;
  bool _manual = false;
  QPoint _pressAt;
  QRect _startGeometry;
};

}  // namespace halvoren::ui
