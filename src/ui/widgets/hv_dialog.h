#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace halvoren::ui {

// A dialog drawn inside the window: a dimming barrier over everything (window buttons
// included) and a card on the dialog colour with a title, a body and a row of actions at the
// bottom right. Being part of the window, it appears in window grabs and needs no window
// manager.
//
//   auto* d = new HvDialog(this, QStringLiteral("title"));
//   d->body()->addWidget(...);
//   d->addAction(QStringLiteral("cancel text"), QStringLiteral("cancel"));
//   d->addAction(QStringLiteral("ok text"), QStringLiteral("ok"), "primary");
//   connect(d, &HvDialog::finished, this, [](const QString& result) { ... });  // or co_await
//   d->open();
//
// finished(result) fires once: with an action's result, with the text given to done(), or with
// an empty text when dismissed (a tap outside or Escape while dismissible). The dialog deletes
// itself afterwards.
class HvDialog : public QWidget {
  Q_OBJECT
 public:
  HvDialog(QWidget* anyWidgetInWindow, const QString& title, int width = 400);

  QVBoxLayout* body() const { return _body; }
  QLabel* titleLabel() const { return _title; }
  // A button in the action row that closes the dialog with result. kind is a button variant of
  // the theme ("text" by default, "primary", "danger", ...).
  QPushButton* addAction(const QString& text, const QString& result, const char* kind = "text");
  // Whether a tap outside the card or Escape closes the dialog (default true).
  void setDismissible(bool dismissible) { _dismissible = dismissible; }
  bool dismissible() const { return _dismissible; }

  void open();
  void done(const QString& result);
  bool isOpen() const { return _open; }
  QWidget* card() const { return _card; }

 signals:
  void finished(const QString& result);
  // Escape or a tap outside while the dialog is not dismissible (say, to ask before work typed
  // into it is thrown away).
  void dismissRefused();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab and Shift+Tab go round the dialog's own controls, never to what it covers.
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QWidget* _card;
  QLabel* _title;
  QVBoxLayout* _body;
  QHBoxLayout* _actions;
  int _width;
  bool _dismissible = true;
  bool _open = false;
  bool _finished = false;
};

}  // namespace halvoren::ui
