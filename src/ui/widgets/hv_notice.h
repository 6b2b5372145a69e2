#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

namespace halvoren::ui {

// Short messages that float at the bottom of the window on the surface colour with rounded
// corners, 4 seconds each. One host per top-level window, created on first use as a child of
// that window; a new message replaces the one on screen.
//
//   HvNotice::show(this, QStringLiteral("..."));
class HvNotice : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDefaultDurationMs = 4000;

  // Shows text in the window that holds from (any widget of it).
  static void show(QWidget* from, const QString& text, int duration_ms = kDefaultDurationMs);
  // The window's host, created when create is set; nullptr otherwise when there is none.
  static HvNotice* of(QWidget* from, bool create = true);

  QString text() const;
  bool showing() const { return isVisible(); }
  // How many messages this host has shown, for callers that must not repeat one.
  int shownCount() const { return _shownCount; }

 signals:
  void shown(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  explicit HvNotice(QWidget* window);
  void present(const QString& text, int duration_ms);
  void place();

  QLabel* _label;
  QTimer* _timer;
  int _shownCount = 0;
};

}  // namespace halvoren::ui
