#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;

namespace halvoren {

// One file on its way, either direction: name, progress, percent, detail (speed) and a cancel
// control.
class TransferStrip : public QWidget {
  Q_OBJECT
 public:
  explicit TransferStrip(QWidget* parent = nullptr);

  void show(const QString& name, int percent, bool receiving, const std::optional<QString>& detail);
  QString name() const;

 signals:
  void cancelRequested();

 private:
  using QWidget::show;

  QLabel* _direction;
  QLabel* _name;
  QProgressBar* _bar;
  QLabel* _percent;
  QLabel* _detail;
  QToolButton* _cancel;
};

}  // namespace halvoren
