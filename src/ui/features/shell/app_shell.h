#pragma once

#include "core/async/task_scope.h"
#include "ui/features/shell/shell_hooks.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace halvoren::ui {

class AppContext;
class RailEntry;
class Router;

// The frame of the three main screens: the side rail (96 px, 12 px from the left, top and
// bottom) and the current screen beside it, on the backdrop. The rail's selection follows the
// router's path ("/" home, "/history", "/settings"); secondary entries and "退出" never show as
// selected. Once per shell, 900 ms after its first frame and only if still shown, it runs the
// quiet update check.
class AppShell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRailWidth = 96;
  static constexpr int kRailMargin = 12;
  static constexpr int kUpdateDelayMs = 900;

  AppShell(AppContext& context, Router& router, ShellHooks hooks, QWidget* parent = nullptr);
  ~AppShell() override;

  // The screen of the current shell route; the previous one is deleted.
  void setChild(QWidget* child);
  QWidget* child() const { return _child; }
  void setPath(const QString& path);
  // The key of the selected entry ("home", "history", "settings"), empty when none.
  QString selectedKey() const { return _selectedKey; }
  RailEntry* entry(const QString& key) const;
  bool updateCheckDone() const { return _updateChecked; }

  static QString keyForPath(const QString& path);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void moveHighlight(bool animate);
  void openWebSite();
  static Task<> signOut(AppContext& context);
  // The rail's "退出": asks first; signs out only on the confirming answer.
  Task<> confirmSignOut();

  AppContext& _context;
  Router& _router;
  ShellHooks _hooks;
  QWidget* _rail;
  QWidget* _highlight;
  QVBoxLayout* _contentLayout;
  QPointer<QWidget> _child;
  std::vector<RailEntry*> _entries;
  QString _selectedKey;
  bool _updateChecked = false;
  TaskScope _tasks;
};

}  // namespace halvoren::ui
