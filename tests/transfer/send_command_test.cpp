// `halvoren --view CODE --send FILE` as a user runs it, against a host online on the real
// halvoren-cloud on loopback; the host's transfer companion is the default one, so the file lands
// in its download folder.
#include "core/async/run_sync.h"
#include "core/async/serial_queue.h"
#include "core/async/task_scope.h"
#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "core/protocol/message_types.h"
#include "platform/linux/file_secret_store.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/device_service.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/cloud/signal_client.h"
#include "services/session/webrtc_session.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/memory_secret_store.h"
#include "support/synthetic_screen_share.h"

#include <QJsonArray>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// Limit for each runSync call here; the wait for the viewer process below has its own, longer one.
constexpr Ms kWatchdog{15000};

// A host on the cloud that accepts every ring and shares a synthetic screen; its sessions keep
// the default transfer companion.
class CloudHost {
 public:
  CloudHost(AppConfig config, CloudPrefs& prefs, rtc::PeerConnectionFactory& factory, QString deviceId)
      : _signal(std::make_unique<SignalClient>(config, prefs)),
        _factory(factory),
        _deviceId(std::move(deviceId)) {
    _handler = makeSignalHandler([this](const QJsonObject& m) {
      // The flag is set as the message arrives, not in the queued task, because goOnline() polls
      // it.
      if (m.value("type").toString() == signal_type::ready) _ready = true;
      (void)_queue.enqueue(handle(m), "[host] signal");
    });
    _signal->addHandler(_handler);
  }
  ~CloudHost() {
    // The session goes first, while the signal client it was built with still exists and the queue
    // has not been cleared.
    if (_session) runSync(_session->dispose(), kWatchdog);
    _queue.clear();
    _scope.cancelAll();
  }
  bool goOnline() {
    runSync(_signal->connect(QStringLiteral("agent"), _deviceId), kWatchdog);
    return pumpUntil([this] { return _ready; });
  }

 private:
  Task<> handle(QJsonObject m) {
    const QString type = m.value("type").toString();
    const QString sessionId = m.value("sessionId").toString();
    if (type == signal_type::incoming) {
      // This message carries the id inside its `session` object, so the top-level `sessionId` read
      // above is not used here.
      _signal->send(signal_type::accept,
                    QJsonObject{{"sessionId", m.value("session").toObject().value("id").toString()}});
    } else if (type == signal_type::accepted) {
      WebrtcSessionServices services{_factory, systemClock(), nullptr};
      // With the built-in STUN list emptied, the servers passed in below come only from the
      // accepted message. The viewer is started with --no-public-stun to match.
      services.builtInStunUrls = {};
      services.companions.screenShare = [](SessionContext& s) {
        return std::make_unique<SyntheticScreenShare>(s);
      };
      _session = std::make_unique<WebrtcSession>(m.value("iceServers").toArray().toVariantList(),
                                                 WebrtcRole::agent, sessionId, *_signal, services);
      auto init = _session->init();
      co_await std::move(init);
      // A viewer may have reported ready before this session existed. Its id is then already in
      // the list, and the offer has to go out here, after init() has finished.
      if (_viewerReady.contains(sessionId)) {
        auto offering = _session->createAndSendOffer();
        co_await std::move(offering);
      }
    } else if (type == signal_type::viewerReady) {
      // The id is noted even when there is no session yet, so that the accepted branch can find it
      // and send the offer itself.
      _viewerReady << sessionId;
      if (_session && _session->sessionId() == sessionId && !_offered) {
        _offered = true;
        auto offering = _session->createAndSendOffer();
        co_await std::move(offering);
      }
    } else if ((type == signal_type::answer || type == signal_type::iceCandidate) && _session &&
               _session->sessionId() == sessionId) {
      // Answers and candidates reach the session only when their id matches; those for another id,
      // or arriving before a session exists, are dropped.
      auto handling = _session->handleRemoteSignal(m.toVariantMap());
      co_await std::move(handling);
    }
  }

  // Declared before the session, so it is destroyed after it: the session is constructed with a
  // reference to this client.
  std::unique_ptr<SignalClient> _signal;
  rtc::PeerConnectionFactory& _factory;
  QString _deviceId;
  bool _ready = false;
  bool _offered = false;
  QStringList _viewerReady;
  std::unique_ptr<WebrtcSession> _session;
  SignalHandler _handler;
  SerialQueue _queue;
  TaskScope _scope;
};

QByteArray fileHash(const QString& path) {
  QFile f(path);
  // No hex digest can equal this text, so a file that never arrived fails the comparison with the
  // source instead of stopping the test.
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result().toHex();
}

TEST(SendCommandTest, DeliversAByteIdenticalFileAndExitsZeroOnlyOnConfirmation) {
  QTemporaryDir dataDir;
  CloudServiceProcess cloud(dataDir.path());
  ASSERT_TRUE(cloud.start()) << cloud.output().toStdString();

  QTemporaryDir home;
  AppConfig config;
  config.apiBase = cloud.baseUrl();
  config.webBase = cloud.baseUrl();
  config.appVersion = "1.0.0";
  MemorySecretStore secrets;
  LocalPrefs local(home.filePath("prefs.ini"), secrets, systemClock());
  LocalCloudPrefs prefs(local);
  auto client = createHalvorenClient(config, prefs.tokenSource());
  AuthService auth(config, *client, prefs);
  const QString email = QStringLiteral("sender-%1@example.com").arg(QDateTime::currentMSecsSinceEpoch());
  runSync(auth.registerAccount(email, "sender-pass-1", QString("Sender")), kWatchdog);
  DeviceService devices(*client, prefs);
  const auto device = runSync(devices.create("Host Box", DeviceService::randomPassword()), kWatchdog);
  const QString password = DeviceService::randomPassword();
  // The password given at creation is not kept, so it is replaced by one the test knows and can
  // hand to the viewer through its environment.
  runSync(devices.resetPassword(device.id, password), kWatchdog);

  // Declared before the host, which holds a reference to it and must therefore be destroyed first.
  rtc::GstPeerConnectionFactory factory;
  CloudHost host(config, prefs, factory, device.id);
  // The host must be online before the viewer starts, since it is the host that accepts the ring.
  ASSERT_TRUE(host.goOnline());

  // The viewer process's own profile, signed in to the same account.
  QTemporaryDir profile;
  const QString configDir = profile.filePath(".config/halvoren");
  {
    // The inner block destroys the store and the preferences before the viewer process starts on
    // the same profile. The folder matches XDG_CONFIG_HOME below plus `halvoren`.
    FileSecretStore store(QDir(configDir).filePath(FileSecretStore::defaultFileName()));
    LocalPrefs childPrefs(QDir(configDir).filePath("preferences.ini"), store, systemClock());
    childPrefs.setToken(local.getToken().value());
  }
  // The time in the name keeps this file apart from others in the download folder, which is not
  // one of the test's temporary folders.
  const QString name = QStringLiteral("cli-%1.bin").arg(QDateTime::currentMSecsSinceEpoch());
  const QString source = profile.filePath(name);
  {
    // The file closes at the end of this block, which flushes its last bytes before the viewer
    // reads it.
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < 3; ++i) {
      // Each pass refills the whole block, 262144 words of 4 bytes, so it may start uninitialized.
      // The three blocks differ, and a lost, repeated or swapped one would change the hash.
      QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
      f.write(block);
    }
    // The total is 3 * 1048576 + 4 = 3145732 bytes, so a chunk size that is a power of two above 4
    // leaves a partial last chunk.
    f.write("tail");
  }

  QProcess viewerProcess;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", profile.path());
  env.insert("XDG_CONFIG_HOME", profile.filePath(".config"));
  // The copied environment would otherwise let the viewer reach the session bus and X display of
  // whoever runs the test.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  env.remove("DISPLAY");
  env.insert("HALVOREN_API_BASE", cloud.baseUrl());
  env.insert("HALVOREN_WEB_BASE", cloud.baseUrl());
  env.insert("HALVOREN_DEVICE_PASSWORD", password);
  viewerProcess.setProcessEnvironment(env);
  viewerProcess.setProcessChannelMode(QProcess::MergedChannels);
  viewerProcess.start(QStringLiteral(HALVOREN_BINARY_DIR "/native/halvoren"),
                      {"--view", device.deviceCode, "--send", source, "--no-public-stun"});
  // The host lives in this process and needs its event loop to answer the viewer, so a blocking
  // wait on the process would stall both sides. A viewer that fails to start also counts as not
  // running; the output check then fails, as nothing was printed.
  ASSERT_TRUE(pumpUntil([&] { return viewerProcess.state() == QProcess::NotRunning; }, 120000));
  const QString output = QString::fromUtf8(viewerProcess.readAll());
  EXPECT_EQ(viewerProcess.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[send] " + name)) << output.toStdString();
  // The file went out once the channel was open, so the first attempt carried it.
  EXPECT_FALSE(output.contains("attempt 1 failed")) << output.toStdString();

  const QString saved =
      QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath("Halvoren/" + name);
  // The file is read straight after the viewer exits, without polling, so exit code 0 has to mean
  // that it is already complete in the folder.
  EXPECT_EQ(fileHash(saved), fileHash(source)) << saved.toStdString();
  QFile::remove(saved);
}

}  // namespace
}  // namespace halvoren::test
