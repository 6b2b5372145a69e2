// What a host does not accept from its viewer, between two real sessions on GStreamer in one
// process: the host's injector, clipboard and download folder stay untouched, and the viewer
// hears the refusal's code, once per kind rather than once per message.
#include "core/async/clock.h"
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "core/protocol/message_types.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "services/session/file_transfer.h"
#include "services/session/webrtc_session.h"
#include "support/event_pump.h"
#include "support/memory_signal.h"
#include "support/recording_host_input.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace halvoren::test {
namespace {

// The host's clipboard: every item the session would put on it.
class RecordingClipboard : public ClipboardHook {
 public:
  explicit RecordingClipboard(QStringList& calls) : _calls(calls) {}
  void applyRemoteText(const QString& text) override { _calls << "text " + text; }
  void applyRemoteImage(const QJsonObject&) override { _calls << "image"; }
  void takeMessage(const QJsonObject& message) override { _calls << message.value("type").toString(); }

 private:
  QStringList& _calls;
};

class HostAllowancePairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    WebrtcSessionServices agentServices{factory, systemClock(), &input};
    agentServices.builtInStunUrls = {};
    agentServices.allowances = [this] { return allowed; };
    agentServices.companions.clipboard = [this](SessionContext&) {
      return std::make_unique<RecordingClipboard>(clipboardCalls);
    };
    agentServices.companions.fileTransfer = [this](SessionContext& s) {
      return std::make_unique<FileTransfer>(s, FileTransferOptions{downloads()});
    };
    agent = std::make_unique<WebrtcSession>(QVariantList{}, WebrtcRole::agent, "allow-1", agentSignal,
                                            agentServices);

    WebrtcSessionServices viewerServices{factory, systemClock()};
    viewerServices.builtInStunUrls = {};
    viewerServices.companions.fileTransfer = [this](SessionContext& s) {
      auto transfer = std::make_unique<FileTransfer>(s, FileTransferOptions{folder.filePath("viewer")});
      viewerTransfer = transfer.get();
      return transfer;
    };
    viewer = std::make_unique<WebrtcSession>(QVariantList{}, WebrtcRole::viewer, "allow-1", viewerSignal,
                                             viewerServices);
    QObject::connect(viewer.get(), &WebrtcSession::controlEvents,
                     [this](const QString& code) { viewerCodes << code; });
    QObject::connect(viewer.get(), &WebrtcSession::fileEvents, [this](const FileXferEvent& e) {
      if (e.kind == FileXferKind::failed) viewerFileFailures << e.error.value_or(QString());
    });

    for (MemorySignal* s : {&agentSignal, &viewerSignal}) s->scope = &scope;
    agentSignal.peer = viewer.get();
    viewerSignal.peer = agent.get();
    runSync(agent->init(), Ms(10000));
    runSync(viewer->init(), Ms(10000));
    runSync(agent->createAndSendOffer(), Ms(10000));
    ASSERT_TRUE(pumpUntil([&] {
      for (WebrtcSession* s : {agent.get(), viewer.get()}) {
        auto* ch = s->transferChannel();
        if (!ch || ch->readyState() != rtc::DataChannelState::Open) return false;
      }
      return true;
    }));
  }

  void TearDown() override {
    for (WebrtcSession* s : {viewer.get(), agent.get()}) runSync(s->dispose(), Ms(10000));
    scope.cancelAll();
  }

  QString downloads() const { return folder.filePath("downloads"); }
  QStringList savedFiles() const {
    return QDir(downloads()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  // Sends the messages from the viewer on the ordered channel, then a privacy request whose
  // answer (this host cannot darken: "privacy_unsupported") comes after every answer to them;
  // returns the codes the viewer heard before it.
  QStringList sendAndCollect(const QList<QJsonObject>& messages) {
    viewerCodes.clear();
    for (const QJsonObject& m : messages) viewer->sendOnTransferPath(m);
    viewer->sendOnTransferPath({{"type", control_type::privacy}, {"on", true}});
    EXPECT_TRUE(pumpUntil([&] { return viewerCodes.contains("privacy_unsupported"); }));
    QStringList heard = viewerCodes;
    heard.removeAll("privacy_unsupported");
    return heard;
  }

  QString sendFile() {
    const QString path = folder.filePath("notes.txt");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(70000, 'x'));
    f.close();
    try {
      runSync(viewerTransfer->sendFile(path, false), Ms(60000));
      return QString();
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  }

  static QJsonObject move(double x) { return {{"type", control_type::mouseMove}, {"x", x}, {"y", 0.5}}; }
  static QJsonObject key(int code, bool down) {
    return {{"type", control_type::key}, {"keyCode", code}, {"down", down}};
  }

  rtc::GstPeerConnectionFactory factory;
  QTemporaryDir folder;
  ViewerAllowances allowed;
  RecordingHostInput input;
  QStringList clipboardCalls;
  MemorySignal agentSignal;
  MemorySignal viewerSignal;
  std::unique_ptr<WebrtcSession> agent;
  std::unique_ptr<WebrtcSession> viewer;
  FileTransfer* viewerTransfer = nullptr;
  QStringList viewerCodes;
  QStringList viewerFileFailures;
  TaskScope scope;
};

// Each setting off, the viewer sends several messages of its kind: none has an effect on the
// host, the viewer hears one code, and the other kinds still work.
TEST_F(HostAllowancePairTest, ASettingOffRefusesItsKindOnceAndLeavesTheOthers) {
  const QList<QJsonObject> inputs = {
      move(0.25),
      move(0.75),
      key(65, true),
      key(65, false),
      {{"type", control_type::mouseButton}, {"button", "left"}, {"action", "down"}},
      {{"type", control_type::mouseWheel}, {"delta", 120}},
      {{"type", control_type::text}, {"text", "hello"}}};
  const QList<QJsonObject> clipboard = {
      {{"type", control_type::clipboard}, {"text", "secret"}},
      {{"type", control_type::clipboard}, {"text", "again"}},
      {{"type", control_type::clipboardImage}, {"data", "AAAA"}, {"mime", "image/png"}},
      {{"type", control_type::clipboardPart}, {"id", "c1"}, {"index", 0}, {"data", "AAAA"}}};
  struct Case {
    const char* name;
    bool ViewerAllowances::*setting;
    QList<QJsonObject> messages;
    QString code;
  };
  const Case cases[] = {
      {"control", &ViewerAllowances::control, inputs, "control_not_allowed"},
      {"clipboard", &ViewerAllowances::clipboard, clipboard, "clipboard_not_allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    allowed = {};
    allowed.*c.setting = false;
    input.calls.clear();
    clipboardCalls.clear();
    EXPECT_EQ(sendAndCollect(c.messages), QStringList{c.code});
    EXPECT_EQ(sendAndCollect(c.messages), QStringList{}) << "told again while nothing changed";
    EXPECT_TRUE(input.calls.isEmpty()) << input.calls.join(", ").toStdString();
    EXPECT_TRUE(clipboardCalls.isEmpty()) << clipboardCalls.join(", ").toStdString();
    // The other kinds are untouched by this setting.
    if (c.setting != &ViewerAllowances::control) {
      EXPECT_EQ(sendAndCollect({move(0.5)}), QStringList{});
      EXPECT_EQ(input.calls, QStringList{"move 0.5 0.5"});
    }
    if (c.setting != &ViewerAllowances::clipboard) {
      EXPECT_EQ(sendAndCollect({clipboard.first()}), QStringList{});
      EXPECT_EQ(clipboardCalls, QStringList{"text secret"});
    }
    EXPECT_EQ(sendFile(), QString());
  }
  // Both files arrived while files were allowed.
  EXPECT_EQ(savedFiles().size(), 2);
}

// A file offer is refused before its first byte, with the code as the sender's failure after one
// attempt; input and clipboard still work.
TEST_F(HostAllowancePairTest, FilesOffRefusesTheOfferBeforeItsFirstByte) {
  allowed.files = false;
  EXPECT_EQ(sendFile(), "files_not_allowed");
  EXPECT_EQ(viewerFileFailures, QStringList{"files_not_allowed"});
  EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(", ").toStdString();
  EXPECT_EQ(sendAndCollect({move(0.5), {{"type", control_type::clipboard}, {"text", "t"}}}), QStringList{});
  EXPECT_EQ(input.calls, QStringList{"move 0.5 0.5"});
  EXPECT_EQ(clipboardCalls, QStringList{"text t"});

  allowed.files = true;
  EXPECT_EQ(sendFile(), QString());
  EXPECT_EQ(savedFiles(), QStringList{"notes.txt"});
}

// The setting is read at each message: turned off mid-session it refuses the next input (and lets
// go of the key the viewer held down), turned on again it lets input through, and off once more
// it tells the viewer again.
TEST_F(HostAllowancePairTest, AChangeMidSessionAppliesAtTheNextMessage) {
  EXPECT_EQ(sendAndCollect({move(0.25), key(16, true)}), QStringList{});
  EXPECT_EQ(input.calls, (QStringList{"move 0.25 0.5", "key down 16"}));

  allowed.control = false;
  input.calls.clear();
  EXPECT_EQ(sendAndCollect({move(0.5), key(16, false)}), QStringList{"control_not_allowed"});
  EXPECT_EQ(input.calls, QStringList{"key up 16"}) << "only the held key is let go";

  allowed.control = true;
  input.calls.clear();
  EXPECT_EQ(sendAndCollect({move(0.75)}), QStringList{});
  EXPECT_EQ(input.calls, QStringList{"move 0.75 0.5"});

  allowed.control = false;
  input.calls.clear();
  EXPECT_EQ(sendAndCollect({move(0.5), move(0.6)}), QStringList{"control_not_allowed"});
  EXPECT_TRUE(input.calls.isEmpty()) << input.calls.join(", ").toStdString();
}

// A host whose desktop refused input tells the viewer once, whatever the setting, and injects
// nothing; the clipboard is not its platform's business and still works.
TEST_F(HostAllowancePairTest, APlatformThatRefusesInputIsToldOnceAndInjectsNothing) {
  input.platformRefuses = true;
  EXPECT_EQ(sendAndCollect({move(0.5), key(16, true)}), QStringList{"platform_input_refused"});
  EXPECT_EQ(sendAndCollect({move(0.6)}), QStringList{}) << "told again while nothing changed";
  EXPECT_TRUE(input.calls.isEmpty()) << input.calls.join(", ").toStdString();
  EXPECT_EQ(sendAndCollect({{{"type", control_type::clipboard}, {"text", "t"}}}), QStringList{});
  EXPECT_EQ(clipboardCalls, QStringList{"text t"});
}

}  // namespace
}  // namespace halvoren::test
