#pragma once

#include "core/app_config.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "models/viewer_allowances.h"
#include "platform/desktop_capturer.h"
#include "services/host/agent_host_state.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace halvoren {
class AgentHost;
class HostInputService;
class LaunchAtLogin;
class LocalPrefs;
}  // namespace halvoren

namespace halvoren::ui {

class ToggleSwitch;

struct SettingsScreenServices {
  AppConfig config;
  LocalPrefs& prefs;
  AgentHost& agent;
  HostInputService& input;
  // Lists the shareable screens; nullptr when this machine cannot capture.
  DesktopCapturer* capturer = nullptr;
  // Registers this application with the system's launch-at-login service and turns it on or
  // off there. Its failures are only logged.
  std::function<Task<>(bool enabled)> launchAtLogin;
};

// The "/settings" screen: the service endpoints, the agent's status and whether sessions may
// use public STUN servers, the two host permissions with a way to grant each, launch at login,
// and the share quality and screen. The quality and screen shown are the agent's published
// state, never a copy held here.
class SettingsScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsScreen(SettingsScreenServices services, QWidget* parent = nullptr);
  ~SettingsScreen() override;

  bool loading() const { return _loading; }
  bool launchAtStartup() const { return _launchAtStartup; }
  const std::vector<DesktopSourceInfo>& sources() const { return _sources; }

  ToggleSwitch* launchSwitch() const { return _switch; }
  ToggleSwitch* publicStunSwitch() const { return _publicStun; }
  ToggleSwitch* clipboardSwitch() const { return _clipboardSwitch; }
  ToggleSwitch* shareSoundSwitch() const { return _shareSoundSwitch; }
  ToggleSwitch* playSoundSwitch() const { return _playSoundSwitch; }
  // What viewers of this host may do: control, files, clipboard.
  ToggleSwitch* allowControlSwitch() const { return _allowControl; }
  ToggleSwitch* allowFilesSwitch() const { return _allowFiles; }
  ToggleSwitch* allowClipboardSwitch() const { return _allowClipboard; }
  QPushButton* qualityButton(const QString& id) const;
  QComboBox* screenBox() const { return _screens; }
  QLabel* accessibilityRow() const { return _accessibility; }
  QLabel* screenCaptureRow() const { return _screenCapture; }
  QPushButton* accessibilityButton() const { return _openAccessibility; }
  QPushButton* screenCaptureButton() const { return _openScreenCapture; }
  QLabel* statusValue() const { return _status; }

 signals:
  void loaded();
  // A request to the agent or the system finished (tests wait for it).
  void settled();

 protected:
  bool event(QEvent* event) override;

 private:
  void load();
  void refresh();
  void refreshPermissions();
  void showAgentState(const AgentHostState& state);
  Task<> _setLaunchAtStartup(bool value);
  void _setUsePublicStun(bool value);
  Task<> _grantAccessibility();
  Task<> _grantScreenCapture();
  Task<> _setQuality(QString id);
  // Host: a running session stops or starts its capture at once. Viewer: read as each tab's
  // session gets ready.
  Task<> _setShareSound(bool on);
  void _setPlaySound(bool on);
  void _setClipboardAutoSync(bool on);
  // Stores what viewers may do; a running session applies it at its next message.
  void _setAllowances(const ViewerAllowances& allowances);
  Task<> _setSource(std::optional<QString> id);

  SettingsScreenServices _services;
  bool _launchAtStartup = false;
  bool _usePublicStun = true;
  bool _clipboardAutoSync = true;
  bool _shareSound = true;
  bool _playSound = true;
  ViewerAllowances _allowances;
  std::vector<DesktopSourceInfo> _sources;
  bool _loading = true;

  QLabel* _status = nullptr;
  QLabel* _accessibility = nullptr;
  QLabel* _screenCapture = nullptr;
  QPushButton* _openAccessibility = nullptr;
  QPushButton* _openScreenCapture = nullptr;
  ToggleSwitch* _switch = nullptr;
  ToggleSwitch* _publicStun = nullptr;
  ToggleSwitch* _clipboardSwitch = nullptr;
  ToggleSwitch* _allowControl = nullptr;
  ToggleSwitch* _allowFiles = nullptr;
  ToggleSwitch* _allowClipboard = nullptr;
  ToggleSwitch* _shareSoundSwitch = nullptr;
  ToggleSwitch* _playSoundSwitch = nullptr;
  QButtonGroup* _qualities = nullptr;
  QProgressBar* _screensLoading = nullptr;
  QComboBox* _screens = nullptr;
  bool _showingScreens = false;

  TaskScope _tasks;
};

// Registers the running program under the application's name with `entry` and turns it on or
// off there; nothing without an entry. LaunchAtLoginError reaches the caller.
Task<> applyLaunchAtLogin(LaunchAtLogin* entry, bool enabled);

}  // namespace halvoren::ui
