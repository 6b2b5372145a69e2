#pragma once

#include "models/recent_remote.h"

#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace halvoren::ui {

class HvDialog;

// The small dialogs of the history screen. Each opens inside the window of `from` and calls
// back only on its confirming action, and only while `context` still exists; any other way of
// closing it does nothing. The editors close on "保存" only when onSave says the text was kept
// (true); otherwise they stay open with what was typed.
class HistoryDialogs {
 public:
  static constexpr int kRemarkLimit = 32;
  static constexpr int kNoteLimit = 50000;

  // "编辑备注": one line, at most 32 characters; Enter saves.
  static HvDialog* editRemark(QWidget* from, const RecentRemote& entry, QObject* context,
                              std::function<bool(QString)> onSave);
  // "设备笔记": many lines in an 800 × 600 field, at most 50000 characters; Enter starts a line.
  static HvDialog* editNote(QWidget* from, const RecentRemote& entry, QObject* context,
                            std::function<bool(QString)> onSave);
  // A question with "取消" and a confirming action of the given button kind.
  static HvDialog* confirm(QWidget* from, const QString& title, const QString& text, const QString& action,
                           const char* kind, QObject* context, std::function<void()> onConfirm);
};

}  // namespace halvoren::ui
