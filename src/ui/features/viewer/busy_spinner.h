#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace halvoren {

// A small turning arc for "working"; it only turns while shown.
class BusySpinner : public QWidget {
  Q_OBJECT
 public:
  explicit BusySpinner(int size_px, QColor colour, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor _colour;
  QTimer _timer;
  int _angle = 0;
};

}  // namespace halvoren
