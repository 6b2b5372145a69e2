// The desktop portal's backends against the real portal and its GNOME backend on a headless
// compositor started by the test. The portal's dialog is answered as a person at the machine
// would: a helper finds it over the accessibility bus, picks the monitors and presses Share.
#include "headless_gnome_stack.h"
#include "picture_probe.h"
#include "platform/linux/desktop_backend_selector.h"
#include "platform/linux/portal_remote_desktop_session.h"
#include "platform/linux/remote_desktop_capturer.h"
#include "platform/linux/remote_desktop_input_injector.h"
#include "support/frame_collector.h"
#include "support/memory_secret_store.h"
#include "support/missing_prerequisite.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Watches for the portal's dialog while a session opens, and presses Share in it.
class DialogApprover {
 public:
  enum class Answer { share, cancel };

  explicit DialogApprover(const QProcessEnvironment& env, Answer answer = Answer::share) {
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(
        QString::fromLatin1(kPython),
        {QStringLiteral(HALVOREN_SOURCE_DIR "/tests/wayland/approve_portal_dialog.py"), QStringLiteral("90"),
         answer == Answer::cancel ? QStringLiteral("cancel") : QStringLiteral("share")});
    _process.waitForStarted(5000);
  }
  ~DialogApprover() {
    if (_process.state() != QProcess::NotRunning) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }
  // Whether it pressed Share, with what it said.
  bool approved(QString* said) {
    _process.waitForFinished(10000);
    *said = QString::fromUtf8(_process.readAll());
    return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
  }

 private:
  QProcess _process;
};

std::string describeLight(const std::optional<CapturedFrame>& f) {
  if (!f) return "(no frame)";
  const auto box = lightBox(*f);
  if (!box) return "(nothing light in the picture)";
  return std::to_string(box->x()) + "," + std::to_string(box->y()) + " " + std::to_string(box->width()) +
         "x" + std::to_string(box->height());
}

std::shared_ptr<MemorySecretStore> sharedStore() {
  return std::make_shared<MemorySecretStore>();
}

DesktopBackendSelector::SecretStoreFactory storeFactory(const std::shared_ptr<MemorySecretStore>& store) {
  // The selector opens the store each time it needs it; here every opening is the same map.
  struct Borrowed final : SecretStore {
    std::shared_ptr<MemorySecretStore> store;
    std::optional<QString> read(const QString& key) override { return store->read(key); }
    void write(const QString& key, const QString& value) override { store->write(key, value); }
    void remove(const QString& key) override { store->remove(key); }
    QString backendName() const override { return store->backendName(); }
  };
  return [store]() -> std::unique_ptr<SecretStore> {
    auto borrowed = std::make_unique<Borrowed>();
    borrowed->store = store;
    return borrowed;
  };
}

}  // namespace

// What the host reports before any session opened: which backend, and how often its platform
// asks.
TEST(DesktopAccessOfTheChoice, FollowsTheBackendAndThePortalsVersions) {
  using B = DesktopAccessBackend;
  using C = DesktopConsent;
  const DesktopSessionEnvironment x11{QString(), QStringLiteral("x11"), QStringLiteral(":0")};
  const DesktopSessionEnvironment wayland{QStringLiteral("wayland-0"), QStringLiteral("wayland"), QString()};
  struct Row {
    const char* what;
    DesktopSessionEnvironment env;
    DesktopServiceProbe probe;
    DesktopAccess expected;
  };
  const Row rows[] = {
      {"X11", x11, {true, true, 4, 2}, {B::x11, C::notNeeded, C::notNeeded}},
      {"GNOME's own API", wayland, {true, true, 4, 1}, {B::gnomeCompositor, C::notNeeded, C::notNeeded}},
      {"GNOME 43's portal: the picture once, control every time",
       wayland,
       {false, false, 4, 1},
       {B::desktopPortal, C::once, C::everySession}},
      {"a portal that keeps remote-desktop choices",
       wayland,
       {false, false, 5, 2},
       {B::desktopPortal, C::once, C::once}},
      {"a portal too old to keep anything",
       wayland,
       {false, false, 3, 1},
       {B::desktopPortal, C::everySession, C::everySession}},
      {"nothing to reach", wayland, {}, {B::none, C::refused, C::refused}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DesktopBackendSelector selector(row.env, row.probe, {});
    EXPECT_EQ(selector.access(), row.expected);
    EXPECT_EQ(selector.access().platformLimits(), row.expected.capture == C::everySession ||
                                                      row.expected.input == C::everySession ||
                                                      row.expected.input == C::refused);
  }
}

class HeadlessPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    QString missing = HeadlessGnomeStack::missingProgram();
    if (missing.isEmpty()) missing = HeadlessGnomeStack::missingPortalProgram();
    if (missing.isEmpty() && !QFileInfo(QString::fromLatin1(kPython)).isExecutable())
      missing = QString::fromLatin1(kPython);
    if (missing.isEmpty() && QProcess::execute(QString::fromLatin1(kPython),
                                               {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0)
      missing = QStringLiteral("python3-pyatspi");
    if (!missing.isEmpty()) HALVOREN_SKIP_UNLESS_CI(("not installed: " + missing).toStdString());
    _stack = std::make_unique<HeadlessGnomeStack>(std::vector<QSize>{QSize(1280, 720), QSize(640, 480)});
    ASSERT_TRUE(_stack->ok()) << _stack->error().toStdString();
    ASSERT_TRUE(_stack->startPortal()) << _stack->error().toStdString();
    _probe = probeSessionBus();
    ASSERT_GT(_probe.portalScreenCastVersion, 0u);
    ASSERT_GT(_probe.portalRemoteDesktopVersion, 0u);
    // What the host would see on a desktop whose compositor offers only the portal.
    _probe.mutterRemoteDesktop = false;
    _probe.mutterScreenCast = false;
  }
  void TearDown() override { _stack.reset(); }

  DesktopSessionEnvironment wayland() const {
    return DesktopSessionEnvironment{QStringLiteral("wayland-halvoren"), QStringLiteral("wayland"),
                                     QString()};
  }

  std::unique_ptr<HeadlessGnomeStack> _stack;
  DesktopServiceProbe _probe;
};

// The chooser is answered once; the host keeps the portal's token in its secret store, and the
// next session (a later run of the host) starts from it with nobody at the machine.
TEST_F(HeadlessPortal, TheChooserIsAnsweredOnceAndTheNextSessionRestoresItsChoice) {
  auto store = sharedStore();
  // GNOME 43's remote desktop cannot keep a choice: the picture comes from a screen cast that can.
  const bool sharedRemoteDesktop = _probe.portalRemoteDesktopVersion >= 2;
  const QString key = sharedRemoteDesktop ? DesktopBackendSelector::remoteDesktopTokenKey()
                                          : DesktopBackendSelector::screenCastTokenKey();
  const QString otherKey = sharedRemoteDesktop ? DesktopBackendSelector::screenCastTokenKey()
                                               : DesktopBackendSelector::remoteDesktopTokenKey();
  {
    DesktopBackendSelector selector(wayland(), _probe, storeFactory(store));
    ASSERT_EQ(selector.kind(), DesktopBackendKind::portal);
    DialogApprover approver(_stack->clientEnvironment());
    auto session = selector.captureSession();
    QString said;
    ASSERT_TRUE(approver.approved(&said)) << said.toStdString();
    ASSERT_TRUE(session) << _stack->logTail().toStdString();
    EXPECT_EQ(selector.access().capture, DesktopConsent::once);

    RemoteDesktopCapturer capturer(session);
    const auto sources = capturer.listSources();
    ASSERT_EQ(sources.size(), 2u) << "both monitors were picked";
    CaptureConstraints constraints;
    constraints.maxWidth = 1920;
    constraints.maxHeight = 1080;
    constraints.sourceId = sources[1].id;
    FrameCollector sink;
    auto stream = capturer.startCapture(constraints, &sink);
    ASSERT_TRUE(stream);
    auto frame = sink.waitFor([](const CapturedFrame& f) { return f.width == 640 && f.height == 480; });
    ASSERT_TRUE(frame) << "no picture of the second monitor through the portal's PipeWire connection";
    stream->stop();
  }
  const auto first = store->values.value(key);
  ASSERT_FALSE(first.isEmpty()) << "no restore token kept";

  // Nobody answers this time: the session must start without a dialog.
  DesktopBackendSelector later(wayland(), _probe, storeFactory(store));
  auto session = later.captureSession();
  ASSERT_TRUE(session) << "the restore token did not stand in for the dialog\n"
                       << _stack->logTail().toStdString();
  EXPECT_EQ(session->monitors().size(), 2u);
  // What the portal handed back is kept for the next run (this portal hands back the same).
  EXPECT_FALSE(store->values.value(key).isEmpty());
  EXPECT_TRUE(store->values.value(otherKey).isEmpty());
}

// Input through the portal: the remote-desktop dialog is approved, the session says how often
// the platform asks, and a pointer move lands where sent on the shared monitor (read back from
// the pointer drawn into the session's own stream).
TEST_F(HeadlessPortal, RemoteDesktopIsApprovedAndThePointerLandsWhereSent) {
  PortalSessionRequest request;
  request.input = true;
  request.embedCursor = true;
  request.screenCastVersion = _probe.portalScreenCastVersion;
  request.remoteDesktopVersion = _probe.portalRemoteDesktopVersion;
  DialogApprover approver(_stack->clientEnvironment());
  QString error;
  PortalRefusal refusal = PortalRefusal::none;
  auto session = PortalRemoteDesktopSession::open(request, &refusal, &error);
  QString said;
  ASSERT_TRUE(approver.approved(&said)) << said.toStdString();
  ASSERT_TRUE(session) << error.toStdString();
  EXPECT_EQ(session->consent(),
            _probe.portalRemoteDesktopVersion >= 2 ? PortalConsent::once : PortalConsent::everySession);
  ASSERT_TRUE(session->acceptsInput());

  RemoteDesktopCapturer capturer(session);
  RemoteDesktopInputInjector injector(session);
  QStringList ids;
  for (const auto& s : capturer.listSources()) ids << s.id;
  ASSERT_EQ(ids.size(), 2);
  CaptureConstraints constraints;
  constraints.maxWidth = 1920;
  constraints.maxHeight = 1080;
  constraints.drawCursor = true;
  constraints.sourceId = ids[0];
  FrameCollector sink;
  auto stream = capturer.startCapture(constraints, &sink);
  ASSERT_TRUE(stream);
  injector.bindCapture(CaptureBinding{ids, ids[0], 1280, 720});
  for (const auto& [nx, ny] : {std::pair{0.25, 0.5}, std::pair{0.75, 0.25}}) {
    const QPoint expected(int(nx * 1280), int(ny * 720));
    SCOPED_TRACE(std::to_string(expected.x()) + "," + std::to_string(expected.y()));
    const size_t before = sink.count();
    injector.moveNormalized(nx, ny);
    EXPECT_TRUE(
        sink.waitFor([&](const CapturedFrame& f) { return !f.repeat && pointerAt(f, expected); }, before))
        << "the pointer never showed there";
  }
  // Buttons, wheel and keys are accepted by the portal (what they do is the compositor's part,
  // tested with its own API).
  injector.mouseButton(QStringLiteral("down"), QStringLiteral("left"));
  injector.mouseButton(QStringLiteral("up"), QStringLiteral("left"));
  injector.mouseWheel(120, false);
  injector.mouseWheel(30, true);
  injector.keyEvent(true, 0x41);
  injector.keyEvent(false, 0x41);
  injector.typeText(QStringLiteral("ok"));
  // A later motion is placed only after everything before it was handled, in order.
  const size_t before = sink.count();
  injector.moveNormalized(0.5, 0.5);
  const auto centred = sink.waitFor(
      [&](const CapturedFrame& f) { return !f.repeat && pointerAt(f, QPoint(640, 360)); }, before);
  EXPECT_TRUE(centred) << "last seen at " << describeLight(sink.last());
  EXPECT_EQ(session->failedCalls(), 0) << session->lastFailure().toStdString();
}

// The person at the machine declines control: the session is refused with a typed reason, and
// the host reports input as refused by its platform (so the viewer hears why).
TEST_F(HeadlessPortal, ADeclinedDialogIsReportedAsTheRefusalItIs) {
  auto store = sharedStore();
  DesktopBackendSelector selector(wayland(), _probe, storeFactory(store));
  DialogApprover decliner(_stack->clientEnvironment(), DialogApprover::Answer::cancel);
  EXPECT_FALSE(selector.inputSession());
  QString said;
  ASSERT_TRUE(decliner.approved(&said)) << said.toStdString();
  EXPECT_EQ(selector.access().input, DesktopConsent::refused);
  EXPECT_TRUE(selector.access().platformLimits());

  PortalSessionRequest request;
  request.screenCastVersion = _probe.portalScreenCastVersion;
  request.remoteDesktopVersion = _probe.portalRemoteDesktopVersion;
  DialogApprover again(_stack->clientEnvironment(), DialogApprover::Answer::cancel);
  PortalRefusal refusal = PortalRefusal::none;
  EXPECT_FALSE(PortalRemoteDesktopSession::open(request, &refusal));
  ASSERT_TRUE(again.approved(&said)) << said.toStdString();
  EXPECT_EQ(refusal, PortalRefusal::declined);
}

// Nobody at the machine and no token: the session gives up after its time with a typed reason.
TEST_F(HeadlessPortal, AnUnansweredDialogEndsAsTimedOut) {
  PortalSessionRequest request;
  request.input = true;
  request.screenCastVersion = _probe.portalScreenCastVersion;
  request.remoteDesktopVersion = _probe.portalRemoteDesktopVersion;
  request.consentTimeoutMs = 3000;
  PortalRefusal refusal = PortalRefusal::none;
  QString error;
  EXPECT_FALSE(PortalRemoteDesktopSession::open(request, &refusal, &error));
  EXPECT_EQ(refusal, PortalRefusal::timedOut) << error.toStdString();
}

}  // namespace halvoren::test
