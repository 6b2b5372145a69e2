#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace halvoren::ui {

// An 18 px icon button with a tooltip. Use setActionEnabled (not setEnabled) to turn it off: the
// icon drops to 35 % opacity and clicks are ignored, while the tooltip still shows. Connect to
// triggered(), which only fires while the action is enabled (clicked() fires for any click).
//
//   auto* copy = new HvIconAction(QStringLiteral("copy"), tooltip, parent);
//   connect(copy, &HvIconAction::triggered, this, [this] { ... });
class HvIconAction : public QAbstractButton {
  Q_OBJECT
 public:
  HvIconAction(const QString& iconName, const QString& tooltip, QWidget* parent = nullptr);

  void setIconName(const QString& iconName);
  QString iconName() const { return _iconName; }
  void setActionEnabled(bool enabled);
  bool actionEnabled() const { return _actionEnabled; }
  // The icon's colour while enabled (muted by default).
  void setColour(const QColor& colour);
  void setIconSize(int size);

  QSize sizeHint() const override;

 signals:
  void triggered();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void nextCheckState() override {}

 private:
  QString _iconName;
  QColor _colour;
  int _iconSize = 18;
  bool _actionEnabled = true;
  bool _hovered = false;
};

}  // namespace halvoren::ui
