#pragma once

#include "core/async/task_scope.h"
#include "models/recent_remote.h"
#include "services/host/agent_host_state.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace halvoren {
class ViewerDeskState;
}

namespace halvoren::ui {

class BusySpinner;

class AppContext;
class FileXferBar;
class HvIconAction;
class HvPanel;
class HvStatusPill;

// The route "/": this machine as a host on the left (its code and password, whether someone
// controls it, a transfer in progress) and the form for controlling another machine on the
// right, with the host's online status above and, while viewer tabs are open, a bar back to
// them. It reads the host's and the desk's published state and calls their operations; it
// holds no protocol logic. Panels stand side by side from 900 px of width, stacked below.
class HomeScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSideBySideMinWidth = 900;
  static constexpr int kRecentsMinHeight = 84;

  explicit HomeScreen(AppContext& context, QWidget* parent = nullptr);
  ~HomeScreen() override;

  // Where "发送文件给对方" gets its file (a file dialog by default); empty when cancelled.
  void setFilePicker(std::function<QString(QWidget*)> picker) { _pickFile = std::move(picker); }
  // Puts a LAN host's address into the code field, as it is (no grouping).
  void applyLanPick(const QString& address);

  // What the screen shows for a host state (also called on every published state).
  void applyHostState(const AgentHostState& state);
  void applyDeskState(const ViewerDeskState& state);
  void reloadRecents();
  void connectRemote();

  bool sideBySide() const { return _sideBySide; }
  const QList<RecentRemote>& recents() const { return _recents; }
  QLineEdit* codeField() const { return _code; }
  QLineEdit* passwordField() const { return _password; }
  QWidget* localPanel() const;
  QWidget* remotePanel() const;
  QWidget* recentsList() const { return _recentsBox; }
  QWidget* activeSessionsBar() const { return _sessionsBar; }
  FileXferBar* fileXferBar() const { return _xferBar; }
  QLabel* codeDisplay() const { return _codeLabel; }
  QLabel* passwordDisplay() const { return _passwordLabel; }
  QWidget* accessibilityBanner() const { return _banner; }

 signals:
  // "发现局域网设备" was pressed; answer with applyLanPick when a host was chosen.
  void lanScanRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHeader();
  HvPanel* buildLocalPanel();
  HvPanel* buildRemotePanel();
  QWidget* buildSessionsBar();
  void applyWidth();
  void refreshLocal();
  void rebuildRecents();
  void copyValue(const QString& value, const QString& label);
  void editRemark(const RecentRemote& remote);
  void notify(const QString& text);
  Task<> refreshPassword();
  Task<> sendFile();
  Task<> hangup();
  // IfStopped when the screen comes up; Reconnect for the explicit "go online again".
  enum class HostStart { IfStopped, Reconnect };
  Task<> startHost(HostStart how);

  AppContext& _context;
  AgentHostState _host;
  std::optional<FileXferEvent> _lastEvent;
  QList<RecentRemote> _recents;
  bool _showPassword = true;
  bool _sendingFile = false;
  // The last read of the recents failed; its notice was shown once.
  bool _recentsUnreadable = false;
  bool _sideBySide = true;
  bool _started = false;
  std::function<QString(QWidget*)> _pickFile;

  QLabel* _subtitle = nullptr;
  HvStatusPill* _pill = nullptr;
  FileXferBar* _xferBar = nullptr;
  QWidget* _sessionsBar = nullptr;
  QLabel* _sessionsTitle = nullptr;
  QLabel* _sessionsNames = nullptr;
  QScrollArea* _scroll = nullptr;
  QBoxLayout* _panelsLayout = nullptr;
  HvPanel* _local = nullptr;
  HvPanel* _remote = nullptr;
  QLabel* _deviceName = nullptr;
  QWidget* _banner = nullptr;
  QLabel* _bannerText = nullptr;
  QLabel* _codeLabel = nullptr;
  HvIconAction* _copyCode = nullptr;
  QLabel* _passwordLabel = nullptr;
  HvIconAction* _eye = nullptr;
  HvIconAction* _copyPassword = nullptr;
  QPushButton* _newPassword = nullptr;
  QPushButton* _sendFile = nullptr;
  BusySpinner* _sendSpinner = nullptr;
  QPushButton* _hangup = nullptr;
  QLineEdit* _code = nullptr;
  QLineEdit* _password = nullptr;
  QWidget* _recentsHeader = nullptr;
  QWidget* _recentsBox = nullptr;
  QVBoxLayout* _recentsLayout = nullptr;
  QScrollArea* _recentsScroll = nullptr;
  QWidget* _recentsSpacer = nullptr;
  TaskScope _tasks;  // last
};

}  // namespace halvoren::ui
