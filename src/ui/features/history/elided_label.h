#pragma once

#include <QString>
#include <QWidget>

namespace halvoren::ui {

// One line of text cut with an ellipsis at the right when it does not fit.
class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return _text; }
  void setColour(const QColor& colour);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  QColor _colour;
};

}  // namespace halvoren::ui
