#pragma once

// Qt first: moc fails on the standard <concepts> header when it meets it before the toolkit's.
#include <QObject>

#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "services/lan/discovered_device.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QStackedWidget;

namespace halvoren {

namespace ui {
class BusySpinner;
class HvDialog;
class HvIconAction;
}  // namespace ui

// "局域网设备": probes the local network for hosts and lets the user pick one. The scan is
// given as a function so the dialog can run it again ("重新扫描") and tests can script it.
// Tapping outside does not close it. `done` runs once with the picked host or with nothing.
class LanScanDialog : public QObject {
  Q_OBJECT
 public:
  using Scan = std::function<Task<QList<DiscoveredDevice>>()>;

  static LanScanDialog* open(QWidget* anchor, Scan scan,
                             std::function<void(std::optional<DiscoveredDevice>)> done);
  // With a LAN scanner of the dialog's own, made with it and used for each of its scans.
  static LanScanDialog* open(QWidget* anchor, std::function<void(std::optional<DiscoveredDevice>)> done);

  ui::HvDialog* dialog() const { return _dialog; }
  bool scanning() const { return _scanning; }
  const std::optional<QList<DiscoveredDevice>>& results() const { return _results; }
  ui::HvIconAction* rescanButton() const { return _rescan; }
  QListWidget* list() const { return _list; }
  QLabel* message() const { return _message; }

  void rescan();
  void pick(int row);

 private:
  LanScanDialog(QWidget* anchor, Scan scan, std::function<void(std::optional<DiscoveredDevice>)> done);
  Task<> _runScan();
  void refresh();
  static QWidget* deviceRow(const DiscoveredDevice& device, QWidget* parent);
  void finish(std::optional<DiscoveredDevice> device);

  ui::HvDialog* _dialog;
  ui::BusySpinner* _spinner;
  ui::HvIconAction* _rescan;
  QStackedWidget* _bodyStack;
  QLabel* _message;
  QListWidget* _list;
  Scan _scan;
  std::function<void(std::optional<DiscoveredDevice>)> _done;
  bool _scanning = true;
  std::optional<QList<DiscoveredDevice>> _results;
  bool _finished = false;
  TaskScope _tasks;  // last: its frames use every member above
};

}  // namespace halvoren
