#pragma once

#include <QWidget>

#include <functional>

namespace halvoren::ui {

// What the shell's "update" and "about" entries (and its delayed update check) call. Other
// screen areas plug in the real dialogs; until then the defaults only log the check and show a
// small about box.
struct ShellHooks {
  // context: a widget of the window; quietIfLatest: say nothing when no update is found.
  std::function<void(QWidget* context, bool quietIfLatest)> promptUpdate;
  // Shows the about dialog over the window of context.
  std::function<void(QWidget* context)> showAbout;
};

}  // namespace halvoren::ui
