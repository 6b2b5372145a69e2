#pragma once

#include <QWidget>

class QLabel;

namespace halvoren {

namespace ui {
class HvIconAction;
}

// One tab in the strip: its title (cut beyond 140 px), highlighted while active; a tap focuses
// the tab, the cross closes it.
class SessionChip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTitleMaxWidth = 140;

  SessionChip(const QString& tabId, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  void setActive(bool active);
  QString tabId() const { return _tabId; }
  QString title() const { return _fullTitle; }
  bool isActive() const { return _active; }
  ui::HvIconAction* closeButton() const { return _close; }

 signals:
  void focusRequested(const QString& tabId);
  void closeRequested(const QString& tabId);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _tabId;
  QString _fullTitle;
  QLabel* _title;
  ui::HvIconAction* _close;
  bool _active = false;
};

}  // namespace halvoren
