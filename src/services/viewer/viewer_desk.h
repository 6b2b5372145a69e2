#pragma once

#include "services/viewer/viewer_desk_state.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace halvoren {

// Why the desk opened no tab.
enum class DeskRefusal {
  // It holds kMaxTabs already.
  tabLimit,
  // This build has no media backend and cannot connect anywhere.
  noMediaBackend,
};

// The open viewer tabs of the application: which exist, which is active, whether the desk covers
// the application and whether tabs are shown one at a time or in a grid. Every way of opening a
// remote machine goes through open. One instance for the life of the process, owned by the
// service container. Event loop only.
class ViewerDesk : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxTabs = 4;

  // nowUs: microseconds since the epoch, for tab ids; the system clock by default.
  explicit ViewerDesk(std::function<qint64()> nowUs = {}, QObject* parent = nullptr);

  const ViewerDeskState& state() const { return _state; }

  // Absent on success (a new tab, or the existing tab of the same code made active); why not when
  // the tab limit is reached or the desk cannot connect at all.
  std::optional<DeskRefusal> open(const std::optional<QString>& deviceCode,
                                  const std::optional<QString>& deviceId, const QString& password,
                                  const QString& title);
  void show();
  void hide();
  void focus(const QString& tabId);
  void close(const QString& tabId);
  void closeAll();
  void setLayout(ViewerLayout layout);
  void toggleLayout();
  // Set when this build cannot connect anywhere (no media backend): every open is refused
  // instead of adding a tab that could never show anything.
  void setUnavailable(bool unavailable) { _unavailable = unavailable; }

  // The code with every run of white space removed.
  static QString normalizeCode(const std::optional<QString>& code);
  // The title a tab gets when the caller gives none; empty when there is no code either (the
  // screens show their own word for an untitled tab).
  static QString titleFor(const QString& title, const QString& normalizedCode);

 signals:
  void stateChanged(const halvoren::ViewerDeskState& state);

 private:
  void publish(ViewerDeskState next);
  QString newTabId(const QString& suffix) const;

  std::function<qint64()> _nowUs;
  ViewerDeskState _state;
  bool _unavailable = false;
};

// Opens a remote machine in the desk (home screen, history, the add-connection dialog and the
// viewer route all come here); absent, or why not.
std::optional<DeskRefusal> openRemoteViewer(ViewerDesk& desk, const std::optional<QString>& deviceCode,
                                            const QString& password, const QString& title,
                                            const std::optional<QString>& deviceId = std::nullopt);

}  // namespace halvoren
