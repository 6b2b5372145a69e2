#pragma once

#include "models/recent_remote.h"
#include "ui/features/history/history_row.h"
#include "ui/features/history/thumbnail_cache.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace halvoren {
class LocalPrefs;
class ViewerDesk;
}  // namespace halvoren

namespace halvoren::ui {

class BusySpinner;
class HvPanel;

// The "/history" screen: every device this user connected to, searchable, with one-tap
// reconnect, remark and note, copy, delete, clear-all and the device's screenshots. Reads and
// changes the history only through the preferences store; results are shown only while the
// screen exists (its dialogs call back through it).
class HistoryScreen : public QWidget {
  Q_OBJECT
 public:
  // Rows are made a page at a time, the next page when the list is scrolled near its end, so a
  // long history costs no more than what is looked at; within a page, a few rows per loop turn.
  static constexpr int kPageRows = 30;
  static constexpr int kRowsPerTurn = 10;

  HistoryScreen(LocalPrefs& prefs, ViewerDesk& desk, QWidget* parent = nullptr);

  bool loading() const { return _loading; }
  const QList<RecentRemote>& history() const { return _history; }
  int screenshotCount(const QString& deviceCode) const { return _counts.value(deviceCode); }
  // The rows made so far: the first pages of the filtered list.
  QList<HistoryRow*> rows() const;
  // No row is being added (the pages asked for are all there).
  bool rowsComplete() const { return _rowsComplete; }
  // Asks for the next page when the view is near the end of the rows made so far.
  void growIfNearEnd();
  HistoryRow* rowFor(const QString& deviceCode) const;

  QLineEdit* searchField() const { return _search; }
  QPushButton* clearButton() const { return _clear; }
  QString countLine() const;
  // The centred text of an empty body; empty while rows (or the spinner) are shown.
  QString emptyText() const;

  // Reads the history and screenshot counts again.
  void load();

 signals:
  // A load finished and the screen shows its result.
  void loaded();
  // Every row of the current list has been added.
  void rowsCompleted();

 private:
  void refresh();
  void rebuildRows();
  void addRows(quint64 generation, int from);
  void onRowAction(const RecentRemote& entry, HistoryRow::Action action);
  void connectTo(const RecentRemote& entry);
  void viewScreenshots(const RecentRemote& entry);
  void takeHistory(QList<RecentRemote> history);

  LocalPrefs& _prefs;
  ViewerDesk& _desk;
  ThumbnailCache _thumbnails;

  QList<RecentRemote> _history;
  QHash<QString, int> _counts;
  bool _loading = true;
  // The stored history could not be read: the screen says so instead of looking empty.
  bool _unreadable = false;
  QList<RecentRemote> _shown;
  quint64 _generation = 0;
  int _limit = kPageRows;
  bool _rowsComplete = false;

  QLabel* _countLine;
  QPushButton* _clear;
  QLineEdit* _search;
  BusySpinner* _spinner;
  QLabel* _empty;
  QScrollArea* _scroll;
  HvPanel* _panel;
  QList<QPointer<HistoryRow>> _rows;
  QList<QWidget*> _rowWidgets;
};

}  // namespace halvoren::ui
