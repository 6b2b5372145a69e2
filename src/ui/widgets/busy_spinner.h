#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace halvoren::ui {

// A small turning arc in the accent colour for work whose end is not known. Turns only while
// visible, so a hidden spinner costs nothing.
class BusySpinner : public QWidget {
  Q_OBJECT
 public:
  explicit BusySpinner(int size = 28, QWidget* parent = nullptr);
  void setColour(const QColor& colour);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int _size;
  int _angle = 0;
  QColor _colour;
  QTimer* _timer;
};

}  // namespace halvoren::ui
