// Two real sessions on GStreamer, signalled through memory: the host's desktop clipboard (this
// binary's Xvfb, xclip as the program that copies and pastes) against a viewer's clipboard in
// memory, on the real poll clock.
#include "clipboard/clipboard_fakes.h"
#include "clipboard/clipboard_test_app.h"
#include "core/async/clock.h"
#include "core/async/process_runner.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "platform/linux/qt_clipboard_bridge.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/session/clipboard_sync.h"
#include "services/session/webrtc_session.h"
#include "support/event_pump.h"
#include "support/memory_signal.h"
#include "support/synthetic_screen_share.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

namespace halvoren::test {
namespace {

// One side of the connection. The signal is declared before the session, so it is destroyed after
// the session that uses it. The two companion pointers are borrowed: the session's factories fill
// them in, and they must not be used once the session has released its companions.
struct End {
  MemorySignal signal;
  std::unique_ptr<WebrtcSession> session;
  ClipboardSync* clipboard = nullptr;
  RecordingFileSender* files = nullptr;
  QStringList fileEvents;
  QStringList statuses;
};

TEST(ClipboardSessionTest, CopiesCrossARealConnectionOnceEachWay) {
  if (!clipboardDisplayError().isEmpty()) GTEST_SKIP() << clipboardDisplayError().toStdString();
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QtClipboardBridge desktop;
  MemoryClipboard viewerClipboard;
  rtc::GstPeerConnectionFactory factory;
  TaskScope scope;
  End agent, viewer;
  for (auto [end, role] : {std::pair{&agent, WebrtcRole::agent}, std::pair{&viewer, WebrtcRole::viewer}}) {
    WebrtcSessionServices services{factory, systemClock()};
    services.builtInStunUrls = {};
    // A connection carrying only data channels never reports ICE as connected; a picture does.
    if (role == WebrtcRole::agent)
      services.companions.screenShare = [](SessionContext& s) {
        return std::make_unique<SyntheticScreenShare>(s);
      };
    ClipboardBridge* bridge =
        role == WebrtcRole::agent ? static_cast<ClipboardBridge*>(&desktop) : &viewerClipboard;
    const QString downloads = temp.path();
    services.companions.clipboard = [end = end, bridge, downloads](SessionContext& s) {
      ClipboardSyncOptions options;
      options.tempDir = downloads;
      options.downloadDir = [downloads] { return downloads; };
      auto sync = std::make_unique<ClipboardSync>(s, *bridge, options);
      end->clipboard = sync.get();
      return sync;
    };
    services.companions.fileTransfer = [end = end](SessionContext&) {
      auto files = std::make_unique<RecordingFileSender>();
      end->files = files.get();
      return files;
    };
    end->session = std::make_unique<WebrtcSession>(QVariantList{}, role, QStringLiteral("clip-1"),
                                                   end->signal, services);
    QObject::connect(end->session.get(), &WebrtcSession::fileEvents,
                     [end = end](const FileXferEvent& e) { end->fileEvents << FileXferEvent::code(e.kind); });
    QObject::connect(end->session.get(), &WebrtcSession::statusEvents,
                     [end = end](const SessionStatus& st) { end->statuses << st.text(); });
    end->signal.scope = &scope;
  }
  agent.signal.peer = viewer.session.get();
  viewer.signal.peer = agent.session.get();

  // What the host had copied before the connection stays there.
  runSync(desktop.write(ClipboardSnapshot{QStringLiteral("old"), std::nullopt, {}}));
  runSync(agent.session->init(), Ms(15000));
  runSync(viewer.session->init(), Ms(15000));
  runSync(agent.session->createAndSendOffer(), Ms(15000));
  ASSERT_TRUE(pumpUntil([&] { return agent.clipboard->polling() && viewer.clipboard->polling(); }))
      << agent.statuses.join(',').toStdString() << " / " << viewer.statuses.join(',').toStdString();

  // Another program on the host copies: the viewer's clipboard gets it, once.
  QProcess xclip;
  xclip.setStandardInputFile(QProcess::nullDevice());
  xclip.setStandardOutputFile(QProcess::nullDevice());
  xclip.setStandardErrorFile(QProcess::nullDevice());
  const QString input = temp.filePath("copied");
  {
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("copied on the host") > 0);
  }
  xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i", input});
  ASSERT_TRUE(pumpUntil([&] { return xclip.state() == QProcess::NotRunning; }));
  ASSERT_TRUE(
      pumpUntil([&] { return viewerClipboard.content.text == QStringLiteral("copied on the host"); }));
  EXPECT_EQ(viewer.fileEvents, QStringList{"clipboard_received"});

  // The viewer copies: it reaches the host's desktop, and comes back neither way.
  viewerClipboard.content = ClipboardSnapshot{QStringLiteral("copied on the viewer"), std::nullopt, {}};
  QByteArray pasted;
  ASSERT_TRUE(pumpUntil([&] {
    const QStringList arguments = {"-selection", "clipboard", "-o"};
    pasted = runSync(runProcess(QStringLiteral("xclip"), arguments, Ms(10000))).standardOutput;
    return pasted == "copied on the viewer";
  })) << pasted.toStdString();
  EXPECT_EQ(agent.fileEvents, QStringList{"clipboard_received"});
  // Two more polls on each end: nothing new is written anywhere.
  const QString agentFingerprint = agent.clipboard->lastFingerprint().value_or(QString());
  int polls = 0;
  const Timer counting = systemClock().every(ClipboardSync::pollInterval, [&] { ++polls; });
  ASSERT_TRUE(pumpUntil([&] { return polls >= 2; }));
  EXPECT_EQ(viewerClipboard.writes, 1);
  EXPECT_EQ(viewer.fileEvents.size(), 1);
  EXPECT_EQ(agent.clipboard->lastFingerprint(), agentFingerprint);

  // An image that fits one message arrives whole; so does a larger one, in parts, because both
  // ends announced that they take them: it lands on the host's clipboard, not in a file.
  const QByteArray image = fakePng(48000, 'L');
  viewerClipboard.content = ClipboardSnapshot{std::nullopt, image, {}};
  QByteArray pastedImage;
  ASSERT_TRUE(pumpUntil([&] {
    const QStringList arguments = {"-selection", "clipboard", "-o", "-t", "image/png"};
    pastedImage = runSync(runProcess(QStringLiteral("xclip"), arguments, Ms(10000))).standardOutput;
    return pastedImage == image;
  })) << "pasted "
      << pastedImage.size() << " bytes";
  EXPECT_EQ(agent.fileEvents, (QStringList{"clipboard_received", "clipboard_received"}));
  const QByteArray screenshot = fakePng(2 * 1000 * 1000, 'S');
  viewerClipboard.content = ClipboardSnapshot{std::nullopt, screenshot, {}};
  ASSERT_TRUE(pumpUntil([&] {
    const QStringList arguments = {"-selection", "clipboard", "-o", "-t", "image/png"};
    pastedImage = runSync(runProcess(QStringLiteral("xclip"), arguments, Ms(10000))).standardOutput;
    return pastedImage == screenshot;
  })) << "pasted "
      << pastedImage.size() << " bytes";
  EXPECT_TRUE(viewer.files->sent.empty());

  for (End* end : {&viewer, &agent}) runSync(end->session->dispose(), Ms(15000));
  scope.cancelAll();
}

}  // namespace
}  // namespace halvoren::test
