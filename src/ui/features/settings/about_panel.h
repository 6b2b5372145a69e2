#pragma once

// Qt's headers first: moc cannot parse the standard <concepts> header when it meets it before them.
#include <QString>
#include <QWidget>

#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "ui/features/update/update_prompt.h"

class QPushButton;

namespace halvoren {
class ServiceContainer;
class SystemOpener;
}  // namespace halvoren

namespace halvoren::ui {

class BusySpinner;

struct AboutPanelServices {
  UpdatePromptServices updates;
  // The product web site (the web base address).
  QString webSite;
  SystemOpener& opener;
};

// What the about dialog shows: the application's icon, name and version, its one-line
// description, an update check that says what it found, and the product web site.
class AboutPanel : public QWidget {
  Q_OBJECT
 public:
  explicit AboutPanel(AboutPanelServices services, QWidget* parent = nullptr);

  bool checking() const { return _checking; }
  QPushButton* checkButton() const { return _check; }
  QPushButton* siteButton() const { return _site; }

 signals:
  // An update check ended (tests wait for it).
  void checkFinished();

 private:
  void startCheck();
  Task<> _runCheck();
  Task<> _openSite();
  void refresh();

  AboutPanelServices _services;
  bool _checking = false;
  QPushButton* _check;
  BusySpinner* _spinner;
  QPushButton* _site;
  TaskScope _tasks;
};

// The about dialog ("关于 Halvoren") over the window of `from`; completes when it is closed.
Task<> showAboutDialogHv(QWidget* from, AboutPanelServices services);
Task<> showAboutDialogHv(QWidget* from, ServiceContainer& container);

}  // namespace halvoren::ui
