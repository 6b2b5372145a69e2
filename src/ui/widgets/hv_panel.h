#pragma once

#include <QWidget>

class QVBoxLayout;

namespace halvoren::ui {

// A card: rounded corners (radius 20), a diagonal two-tone fill and a hairline border. The
// highlighted form (accent-tinted fill, accent border at 35 %) marks the one panel that is about
// this machine; every other panel is plain.
//
//   auto* panel = new HvPanel(parent, /*highlighted=*/false, /*padding=*/20);
//   panel->body()->addWidget(...);
class HvPanel : public QWidget {
  Q_OBJECT
 public:
  explicit HvPanel(QWidget* parent = nullptr, bool highlighted = false, int padding = 20);

  // The panel's own vertical layout, inset by the padding.
  QVBoxLayout* body() const { return _body; }
  bool highlighted() const { return _highlighted; }
  void setHighlighted(bool highlighted);
  void setPadding(int padding);

  static constexpr int kRadius = 20;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* _body;
  bool _highlighted;
};

}  // namespace halvoren::ui
