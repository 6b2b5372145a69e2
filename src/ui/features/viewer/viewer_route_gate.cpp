#include "ui/features/viewer/viewer_route_gate.h"

#include "services/viewer/viewer_desk.h"
#include "ui/features/viewer/viewer_desk_notices.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>

namespace halvoren {

ViewerRouteGate::ViewerRouteGate(ViewerDesk& desk, ViewerRouteArgs args,
                                 std::function<void(const QString&)> go, QWidget* parent)
    : QWidget(parent), _desk(desk), _args(std::move(args)), _go(std::move(go)) {
  setObjectName(QStringLiteral("viewer.routeGate"));
}

void ViewerRouteGate::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Qt::black);
  if (_opened) return;
  _opened = true;
  // After this frame, and only if the gate is still there by then.
  QPointer<ViewerRouteGate> self = this;
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->openTab();
      },
      Qt::QueuedConnection);
}

void ViewerRouteGate::openTab() {
  const auto error = openRemoteViewer(_desk, _args.deviceCode, _args.password,
                                      _args.title.value_or(QString()), _args.deviceId);
  showRemoteViewerError(this, error);
  // From the loop: going home replaces (and deletes) this gate.
  if (_go)
    QMetaObject::invokeMethod(
        qApp, [go = _go] { go(QStringLiteral("/")); }, Qt::QueuedConnection);
}

}  // namespace halvoren
