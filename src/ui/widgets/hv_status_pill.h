#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace halvoren::ui {

// A rounded pill with a 7 px dot and a 12 px bold label, all in one colour (fill at 12 %,
// border at 35 % of it). The colour is the tone the owner gives: muted grey when idle, success
// green when all is well, alert red when something failed or went away.
class HvStatusPill : public QWidget {
  Q_OBJECT
 public:
  enum class Tone { idle, ok, alert };

  explicit HvStatusPill(const QString& label = {}, Tone tone = Tone::idle, QWidget* parent = nullptr);

  void setStatus(const QString& label, Tone tone);
  QString label() const { return _label; }
  Tone tone() const { return _tone; }
  QColor colour() const { return colourFor(_tone); }

  // The colour rule on its own.
  static QColor colourFor(Tone tone);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _label;
  Tone _tone;
};

}  // namespace halvoren::ui
