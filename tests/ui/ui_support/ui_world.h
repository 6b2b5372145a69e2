#pragma once

#include "core/app_config.h"
#include "platform/plugin_registry.h"
#include "services/service_container.h"
#include "support/cloud_service_process.h"
#include "ui/app/app_context.h"

#include <QTemporaryDir>

#include <memory>

namespace halvoren::test {

class FakePeerConnectionFactory;

// One cloud for a whole suite of screen tests: started on first use, stopped at exit.
CloudServiceProcess& sharedCloud();

// A fresh machine for one test: its own preferences folder, keys in memory, the fake WebRTC
// backend, and the service container and screen context on the shared cloud.
struct UiWorld {
  // On the shared cloud, or on the one at apiBase when given.
  explicit UiWorld(const QString& apiBase = {});
  ~UiWorld();

  // Registers a new account (unique address) and waits until the user is published.
  QString signUp(const QString& password = QStringLiteral("pass-word-1"));
  static QString uniqueEmail();

  QTemporaryDir home;
  QByteArray previousConfigHome;
  PluginRegistry plugins;
  AppConfig config;
  std::unique_ptr<ServiceContainer> services;
  std::unique_ptr<ui::AppContext> context;
  // The fake backend the host's sessions use, once the host made it (its connections and data
  // channels for tests that play the remote end).
  FakePeerConnectionFactory* peerConnections = nullptr;
};

}  // namespace halvoren::test
