#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace halvoren::ui {

class HvIconAction;

// One running file transfer: a download (receiving) or upload (sending) icon in the accent
// colour, "正在接收 name (speed)" or "正在发送 …", a thin progress bar, the percentage and a
// cancel button ("取消传输") that emits cancelRequested(). The bar's fill holds the percentage
// to 0..100; the number is shown as given.
class FileXferBar : public QWidget {
  Q_OBJECT
 public:
  explicit FileXferBar(QWidget* parent = nullptr);

  void setTransfer(const QString& name, int percent, bool receiving, const QString& speed);
  QString line() const;
  // The bar's fill, 0..100.
  int fillPercent() const { return _percent; }
  HvIconAction* cancelButton() const { return _cancel; }

 signals:
  void cancelRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* _icon;
  QLabel* _line;
  QProgressBar* _progress;
  QLabel* _percentLabel;
  HvIconAction* _cancel;
  int _percent = 0;
};

}  // namespace halvoren::ui
