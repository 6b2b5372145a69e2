#pragma once

#include "models/recent_remote.h"
#include "services/viewer/viewer_desk_state.h"
#include "ui/features/viewer/viewer_screen.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace halvoren {

class SessionGrid;
class TabStrip;
class ViewerDesk;
class ViewerScreenController;

// What the hub needs to build a tab's screen.
struct ViewerHubEnv {
  // A new tab's controller, not yet started (the screen starts it).
  std::function<ViewerScreenController*(ViewerConnectionInputs inputs)> createController;
  ViewerScreenEnv screenEnv;
  // The add-connection dialog's list; empty when absent.
  std::function<QList<RecentRemote>()> recentRemotes;
};

// The desk's screen: the tab strip over one tab at a time or the grid. Each tab keeps one
// screen for its whole life, whatever the layout, so its connection survives every rebuild.
class ViewerHub : public QWidget {
  Q_OBJECT
 public:
  ViewerHub(ViewerDesk& desk, ViewerHubEnv env, QWidget* parent = nullptr);
  ~ViewerHub() override;

  // The screen of a tab, or nullptr.
  ViewerScreen* screenFor(const QString& tabId) const;
  TabStrip* tabStrip() const { return _strip; }
  SessionGrid* body() const { return _body; }
  // The strip's add button.
  void addConnection();

 private:
  void onState(const ViewerDeskState& state);
  ViewerConnectionInputs inputsFor(const ViewerTab& tab, const ViewerDeskState& state) const;

  ViewerDesk& _desk;
  ViewerHubEnv _env;
  TabStrip* _strip;
  SessionGrid* _body;
  QHash<QString, QPointer<ViewerScreen>> _screens;
};

}  // namespace halvoren
