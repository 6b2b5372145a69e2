#pragma once

#include <QWidget>

class QVBoxLayout;

namespace halvoren::ui {

// The background of the shell and of full-window screens: a diagonal gradient from the window
// background through the surface colour to a darker tone, with two soft glows (accent, top left;
// sky blue, right) that are only paint and take no input. Put the content in body().
class HvBackdrop : public QWidget {
  Q_OBJECT
 public:
  explicit HvBackdrop(QWidget* parent = nullptr);

  // Margins 0, spacing 0.
  QVBoxLayout* body() const { return _body; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* _body;
};

}  // namespace halvoren::ui
