#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace halvoren::ui {

// The project's own line icons (src/ui/theme/icons/<name>.svg), drawn in one colour at the size
// asked for. Names: monitor, history, gear, update, info, globe, logout, refresh, copy, eye,
// eye_off, upload, download, hangup, radar, cast, pencil, bookmark_plus, delete, warning, close,
// minimize, maximize, restore, check. "app_icon" is the application icon in its own colours.
class HvIcons {
 public:
  // The icon tinted with colour, sized in logical pixels at devicePixelRatio. An unknown name
  // gives a null pixmap.
  static QPixmap pixmap(const QString& name, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
  // The application icon at size (its own colours, rounded corners drawn in).
  static QPixmap appIcon(int size, qreal devicePixelRatio = 1.0);
  static QIcon appIconSet();
  static QString resourcePath(const QString& name);
};

}  // namespace halvoren::ui
