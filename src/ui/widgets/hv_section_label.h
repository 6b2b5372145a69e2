#pragma once

#include <QLabel>

namespace halvoren::ui {

// A small heading above a group of controls: 12 px, bold, letter spacing 0.96, muted grey.
class HvSectionLabel : public QLabel {
  Q_OBJECT
 public:
  explicit HvSectionLabel(const QString& text, QWidget* parent = nullptr);
};

}  // namespace halvoren::ui
