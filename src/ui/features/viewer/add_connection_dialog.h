#pragma once

#include "models/recent_remote.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;

namespace halvoren {

namespace ui {
class HvDialog;
}

// What the add-connection dialog hands back: the tab to open.
struct ConnectDraft {
  QString code;  // white space removed
  QString password;
  QString title;

  bool operator==(const ConnectDraft&) const = default;
};

// "再连一台": a device code (typed 3-3-3, digits only) and its password, or one of the recent
// remotes. Opens inside the window of `anchor`; `done` runs once, with the draft or with
// nothing when cancelled. The dialog deletes itself when closed.
class AddConnectionDialog : public QObject {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;
  static constexpr int kRecentListMaxHeight = 180;

  static AddConnectionDialog* open(QWidget* anchor, QList<RecentRemote> recents,
                                   std::function<void(std::optional<ConnectDraft>)> done);

  ui::HvDialog* dialog() const { return _dialog; }
  QLineEdit* codeField() const { return _code; }
  QLineEdit* passwordField() const { return _password; }
  // The recents list; nullptr when there are none.
  QListWidget* recentList() const { return _recentList; }

  // The "连接" button and Enter in either field.
  void submit();
  // A tap on a recent row: closes with that entry, whatever the fields hold.
  void pickRecent(int index);

 private:
  AddConnectionDialog(QWidget* anchor, QList<RecentRemote> recents,
                      std::function<void(std::optional<ConnectDraft>)> done);
  void finish(std::optional<ConnectDraft> draft);

  ui::HvDialog* _dialog;
  QLineEdit* _code;
  QLineEdit* _password;
  QListWidget* _recentList = nullptr;
  QList<RecentRemote> _recents;
  std::function<void(std::optional<ConnectDraft>)> _done;
  bool _finished = false;
};

}  // namespace halvoren
