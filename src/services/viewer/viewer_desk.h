#pragma once

#include "services/viewer/viewer_desk_state.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace halvoren {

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

  // Absent on success (a new tab, or the existing tab of the same code made active); the text to
  // show when the tab limit is reached or the desk cannot connect at all.
  std::optional<QString> open(const std::optional<QString>& deviceCode,
                              const std::optional<QString>& deviceId, const QString& password,
                              const QString& title);
  void show();
  void hide();
  void focus(const QString& tabId);
  void close(const QString& tabId);
  void closeAll();
  void setLayout(ViewerLayout layout);
  void toggleLayout();
  // Set when this build cannot connect anywhere (no media backend): every open is refused with
  // this text instead of adding a tab that could never show anything.
  void setUnavailable(std::optional<QString> reason) { _unavailable = std::move(reason); }

  // The code with every run of white space removed.
  static QString normalizeCode(const std::optional<QString>& code);
  // The title a tab gets when the caller gives none.
  static QString titleFor(const QString& title, const QString& normalizedCode);

 signals:
  void stateChanged(const halvoren::ViewerDeskState& state);

 private:
  void publish(ViewerDeskState next);
  QString newTabId(const QString& suffix) const;

  std::function<qint64()> _nowUs;
  ViewerDeskState _state;
  std::optional<QString> _unavailable;
};

// Opens a remote machine in the desk (home screen, history, the add-connection dialog and the
// viewer route all come here); absent or the text to show as a notice.
std::optional<QString> openRemoteViewer(ViewerDesk& desk, const std::optional<QString>& deviceCode,
                                        const QString& password, const QString& title,
                                        const std::optional<QString>& deviceId = std::nullopt);

}  // namespace halvoren
