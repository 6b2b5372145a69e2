#pragma once

#include <QAbstractButton>
#include <QString>

namespace halvoren::ui {

// One entry of the side rail: an icon over a short label. Selected, both turn accent and the
// label heavier (the tinted highlight behind it is the rail's, so it can glide between entries).
class RailEntry : public QAbstractButton {
  Q_OBJECT
 public:
  RailEntry(QString key, QString icon, const QString& label, QWidget* parent = nullptr);

  const QString& key() const { return _key; }
  void setSelected(bool selected);
  bool selected() const { return _selected; }

  QSize sizeHint() const override { return {72, 58}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _key;
  QString _icon;
  bool _selected = false;
};

}  // namespace halvoren::ui
