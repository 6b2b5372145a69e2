#pragma once

#include "ui/features/viewer/viewer_hub.h"

#include <QPointer>
#include <QWidget>

namespace halvoren {

class ViewerDesk;

// The layer above the routed screens that shows the desk. With no tabs it holds nothing; with
// tabs it holds the hub, shown over everything while the desk is visible and hidden (not painted,
// no input) otherwise, so hidden tabs stay connected.
class ViewerDeskOverlay : public QWidget {
  Q_OBJECT
 public:
  ViewerDeskOverlay(ViewerDesk& desk, ViewerHubEnv env, QWidget* parent = nullptr);

  ViewerHub* hub() const { return _hub; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onState();

  ViewerDesk& _desk;
  ViewerHubEnv _env;
  QPointer<ViewerHub> _hub;
};

}  // namespace halvoren
