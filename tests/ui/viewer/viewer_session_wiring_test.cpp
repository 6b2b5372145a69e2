// A viewer tab's session in the application takes the public STUN servers as the stored
// setting says, read as the session starts, so a change holds from the next tab on.
#include "ui/features/viewer/viewer_app_wiring.h"

#include "core/async/run_sync.h"
#include "core/local_prefs.h"
#include "platform/desktop_capturer.h"
#include "platform/plugin_registry.h"
#include "services/service_container.h"
#include "services/session/ice_server_list.h"
#include "services/session/webrtc_session.h"
#include "support/fake_peer_connection.h"
#include "support/memory_secret_store.h"
#include "support/memory_signal.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// Checks that a viewer session's STUN servers follow the stored setting as it is when the session
// is created. Real services run on an in-memory secret store, a fake factory keeps the last peer
// connection for inspection, and a capturer without sources fills the argument a viewer has no use
// for. Each round stores the setting, creates and initialises a session, reads the recorded
// configuration and disposes of the session.
class NothingToCapture final : public DesktopCapturer {
 public:
  std::vector<DesktopSourceInfo> listSources() override { return {}; }
  std::unique_ptr<DesktopCaptureStream> startCapture(const CaptureConstraints&, CaptureFrameSink*) override {
    return nullptr;
  }
};

TEST(ViewerSessionWiring, PublicStunServersFollowTheStoredSettingSessionBySession) {
  QTemporaryDir config;
  // Set before the services are built, so that settings go to the temporary folder.
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  PluginRegistry plugins;
  plugins.add<SecretStore>(QStringLiteral("memory"), []() -> std::unique_ptr<SecretStore> {
    return std::make_unique<MemorySecretStore>();
  });
  ServiceContainer services(AppConfig{}, plugins);
  FakePeerConnectionFactory factory;
  NothingToCapture capturer;
  MemorySignal signal;
  const QString cloudStun = QStringLiteral("stun:cloud-stun.example:3478");

  // On, off and on again with the same services shows that neither value sticks from an earlier
  // session.
  for (const bool usePublic : {true, false, true}) {
    SCOPED_TRACE(usePublic);
    services.localPrefs().setUsePublicStun(usePublic);
    std::unique_ptr<WebrtcSession> session =
        createViewerSession(services, factory, capturer, QVariantList{QVariantMap{{"urls", cloudStun}}},
                            QStringLiteral("ses_1"), signal);
    runSync(session->init());
    ASSERT_TRUE(factory.last);
    const rtc::RtcConfiguration& used = factory.last->configuration;
    const QStringList expected = usePublic ? defaultStunUrls() : QStringList{};
    EXPECT_EQ(used.builtInStunUrls, expected);
    ASSERT_FALSE(used.iceServers.isEmpty());
    // The public servers come first and the cloud's own follows in the same entry; with the
    // setting off, only the cloud's remains.
    EXPECT_EQ(used.iceServers[0].urls, expected + QStringList{cloudStun});
    runSync(session->dispose());
  }
}

}  // namespace
}  // namespace halvoren::test
