#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace halvoren::ui {

// A rounded pill with a 7 px dot and a 12 px bold label, all in one colour (fill at 12 %,
// border at 35 % of it). The colour follows the label first: any of the words for failed,
// offline, disconnected, interrupted or ended makes it alert red even when active; otherwise
// success green when active, muted grey when not.
class HvStatusPill : public QWidget {
  Q_OBJECT
 public:
  explicit HvStatusPill(const QString& label = {}, bool active = false, QWidget* parent = nullptr);

  void setStatus(const QString& label, bool active);
  QString label() const { return _label; }
  bool active() const { return _active; }
  QColor colour() const { return colourFor(_label, _active); }

  // The colour rule on its own.
  static QColor colourFor(const QString& label, bool active);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _label;
  bool _active;
};

}  // namespace halvoren::ui
