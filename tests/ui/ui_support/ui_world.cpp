#include "ui_support/ui_world.h"

#include "core/async/run_sync.h"
#include "services/cloud/auth_user_notifier.h"
#include "support/event_pump.h"
#include "support/fake_peer_connection.h"
#include "support/memory_secret_store.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>

#include <cstdlib>
#include <stdexcept>

namespace halvoren::test {

CloudServiceProcess& sharedCloud() {
  // Lives until the test binary exits; the destructor stops the process.
  static QTemporaryDir data;
  // Declared after the folder, so it is destroyed first and the process stops before its data is
  // removed.
  static CloudServiceProcess cloud(data.path());
  // Later calls find the process running and skip the start. A failed start throws with the
  // process output as its message.
  if (!cloud.running() && !cloud.start()) throw std::runtime_error(cloud.output().toStdString());
  return cloud;
}

UiWorld::UiWorld(const QString& apiBase) {
  previousConfigHome = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  plugins.add<SecretStore>(QStringLiteral("memory"), [] { return std::make_unique<MemorySecretStore>(); });
  plugins.add<rtc::PeerConnectionFactory>(QStringLiteral("fake"), [this] {
    auto factory = std::make_unique<FakePeerConnectionFactory>();
    peerConnections = factory.get();
    return factory;
  });
  config.apiBase = apiBase.isEmpty() ? sharedCloud().baseUrl() : apiBase;
  config.webBase = config.apiBase;
  config.appVersion = QStringLiteral("1.2.3");
  services = std::make_unique<ServiceContainer>(config, plugins);
  context = std::make_unique<ui::AppContext>(*services);
  context->setLocalNetworkServices(false);
}

UiWorld::~UiWorld() {
  // The context was built on the container, so it goes first. The variable is put back only when
  // both are gone.
  context.reset();
  services.reset();
  qputenv("XDG_CONFIG_HOME", previousConfigHome);
}

QString UiWorld::uniqueEmail() {
  static QAtomicInt counter;
  // The counter separates two addresses made within the same millisecond: they end in -0 and -1,
  // for instance.
  return QStringLiteral("ui%1-%2@example.test")
      .arg(QDateTime::currentMSecsSinceEpoch())
      .arg(counter.fetchAndAddRelaxed(1));
}

QString UiWorld::signUp(const QString& password) {
  const QString email = uniqueEmail();
  runSync(context->authUser().registerAccount(email, password, QStringLiteral("Tester")));
  // Throws because gtest's ASSERT macros need a function returning void, and this one returns the
  // address.
  if (!context->authUser().state()) throw std::runtime_error("no user after sign-up");
  return email;
}

}  // namespace halvoren::test
