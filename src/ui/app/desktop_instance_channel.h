#pragma once

#include "ui/app/connect_launch.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;

namespace halvoren::ui {

// A second launch of the desktop application on the same profile hands over to the first and
// ends: it asks the first, through a local socket in the user's runtime folder named after the
// profile folder, to bring its window forward, and to open the launch's connection when it has
// one. Only the holder of the profile's host lock
// listens, so a socket file left behind by a killed process can be replaced without asking
// whose it is. Loop thread only.
class DesktopInstanceChannel : public QObject {
  Q_OBJECT
 public:
  explicit DesktopInstanceChannel(QObject* parent = nullptr);
  ~DesktopInstanceChannel() override;

  // The socket's path for a profile folder (the runtime folder is private to the user).
  static QString socketPath(const QString& profileDir);

  // The first instance: listens for later ones. False (and logged) when it cannot.
  bool listen(const QString& profileDir);
  // A later instance, before its own loop runs: asks the first to show its window (and open
  // `connect`) and waits up to timeoutMs for it to confirm (it may still be starting up and not
  // listen yet).
  static bool askFirstToShow(const QString& profileDir, int timeoutMs,
                             const std::optional<ConnectLaunch>& connect = std::nullopt);

 signals:
  // Another launch asked for the window.
  void showRequested();
  // Another launch asked for the window and a connection (after showRequested).
  void connectRequested(const halvoren::ui::ConnectLaunch& launch);

 private:
  void onConnection();

  std::unique_ptr<QLocalServer> _server;
};

}  // namespace halvoren::ui
