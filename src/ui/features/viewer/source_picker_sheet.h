#pragma once

#include "platform/desktop_capturer.h"

#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace halvoren {

// The bottom sheet that lists the host's screens: a heading with the current screen, then one
// row per screen. Covers its parent with a dimmed backdrop; a tap on the backdrop closes it
// without a choice. Deletes itself once closed.
class SourcePickerSheet : public QWidget {
  Q_OBJECT
 public:
  SourcePickerSheet(const std::vector<DesktopSourceInfo>& sources, const std::optional<QString>& currentId,
                    const std::optional<QString>& currentName, QWidget* parent);

  // Rows in list order (for keyboard-less use and tests).
  QList<QWidget*> rows() const { return _rows; }

 signals:
  void picked(const QString& sourceId);
  void dismissed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void finish(const std::optional<QString>& id);

  QWidget* _panel;
  QList<QWidget*> _rows;
  bool _done = false;
};

}  // namespace halvoren
