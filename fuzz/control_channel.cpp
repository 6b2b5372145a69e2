// The session's data-channel intake on either end: text and binary messages on both channels
// (clipboard parts among them), with time passing in between, then the session's end. Besides memory safety
// it checks that injected input stays on the display and that no partial file outlives the session.
#include "fuzz_app.h"
#include "fuzz_messages.h"

#include "clipboard/clipboard_fakes.h"
#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "core/protocol/message_types.h"
#include "platform/pointer_rules.h"
#include "services/host/host_input_service.h"
#include "services/session/clipboard_sync.h"
#include "services/session/file_transfer.h"
#include "services/session/webrtc_session.h"
#include "support/fake_peer_connection.h"
#include "support/recording_host_input.h"

#include <QDirIterator>

#include <cmath>
#include <cstdlib>

// Each input builds a fresh WebrtcSession in one of the two roles on a fake peer connection, and
// the rest of the bytes become messages for its two data channels. Time is a ManualClock that the
// message loop moves forward, so delays cost no real waiting. In the agent role, input messages
// can reach CheckingInjector through HostInputService, and it aborts on a result out of range. The
// clipboard and file-transfer companions write to one download folder, which is searched once the
// session has been disposed and destroyed.
HALVOREN_FUZZ_APP()

namespace halvoren::fuzz {
namespace {

// An injector on one 1920x1080 display that refuses to be driven anywhere else.
class CheckingInjector : public InputInjector {
 public:
  void moveNormalized(double x, double y) override {
    const pointer_rules::MappedPoint p = pointer_rules::toGlobal(x, y, _display);
    // Both edges count as inside: an x of 0 or 1920 passes, -1 or 1921 aborts. Because the whole
    // condition is negated, a NaN coordinate would abort as well.
    if (!(p.x >= 0 && p.x <= _display.width && p.y >= 0 && p.y <= _display.height)) std::abort();
  }
  void mouseButton(const QString&, const QString& button) override {
    (void)pointer_rules::pointerButtonFromName(button);
  }
  void mouseWheel(int delta, bool) override {
    // Either direction may scroll up to 20 lines for one message; exactly 20 still passes.
    if (std::abs(pointer_rules::wheelLines(delta)) > 20) std::abort();
  }
  void keyEvent(bool, int) override {}
  void typeText(const QString&) override {}
  void releaseAll() override {}
  std::optional<DisplayRect> primaryDisplay() override { return _display; }
  std::vector<DisplayRect> listDisplays() override { return {_display}; }
  void bindCapture(const CaptureBinding&) override {}
  void clearCaptureBinding() override {}
  bool isAccessibilityTrusted() override { return true; }
  void requestAccessibilityPermission() override {}
  Task<void> openAccessibilitySettings() override { co_return; }
  bool isScreenCaptureGranted() override { return true; }
  bool requestScreenCapturePermission() override { return true; }
  Task<void> openScreenCaptureSettings() override { co_return; }

 private:
  // The origin has to stay at 0,0, because moveNormalized compares global coordinates with the
  // bare width and height.
  DisplayRect _display{0, 0, 1920, 1080};
};

}  // namespace
}  // namespace halvoren::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvoren;
  namespace ct = control_type;
  FuzzedDataProvider in(data, size);
  const QString downloads = fuzzApp().home.filePath(QStringLiteral("control"));
  // Emptied first, so a partial file left by an earlier input cannot fail this one; the removal
  // takes the folder itself, hence the mkpath.
  QDir(downloads).removeRecursively();
  QDir().mkpath(downloads);
  // nextPeerMessage picks from this list by index, so a type missing here can only turn up through
  // raw text.
  const QStringList types = {ct::mouseMove,     ct::mouseButton,    ct::mouseWheel,
                             ct::key,           ct::text,           ct::heartbeat,
                             ct::control,       ct::privacy,        ct::viewerVisibility,
                             ct::videoRefresh,  ct::listSources,    ct::switchSource,
                             ct::sourcesList,   ct::sourceSwitched, ct::sourceSwitchFailed,
                             ct::clipboard,     ct::clipboardImage, ct::fileStart,
                             ct::fileChunk,     ct::fileEnd,        ct::fileAbort,
                             ct::fileAck,       ct::fileNack,       ct::fileChunkAck,
                             ct::clipboardCaps, ct::clipboardPart};
  const WebrtcRole role = in.ConsumeBool() ? WebrtcRole::agent : WebrtcRole::viewer;
  {
    // Everything the session refers to is declared before it and so destroyed after it.
    ManualClock clock;
    test::FakePeerConnectionFactory factory;
    test::RecordingSignalSender signal;
    HostInputService input(std::make_unique<fuzz::CheckingInjector>());
    test::MemoryClipboard memoryClipboard;
    SessionCompanionFactories companions;
    // A real clipboard companion on a memory clipboard, so its message intake is fuzzed too.
    companions.clipboard = [&downloads, &memoryClipboard](SessionContext& context) {
      ClipboardSyncOptions options;
      // The same folder as the downloads, so the final search also covers the clipboard's
      // temporary files.
      options.tempDir = downloads;
      options.downloadDir = [downloads] { return downloads; };
      return std::make_unique<ClipboardSync>(context, memoryClipboard, options);
    };
    companions.fileTransfer = [&downloads](SessionContext& context) {
      FileTransferOptions options;
      options.downloadDir = downloads;
      return std::make_unique<FileTransfer>(context, options);
    };
    WebrtcSession session(
        {}, role, QStringLiteral("fuzz"), signal,
        WebrtcSessionServices{factory, clock, role == WebrtcRole::agent ? &input : nullptr, companions, {}});
    // Must finish before factory.last is read for the connection and its channels.
    runSync(session.init());
    test::FakePeerConnection* pc = factory.last;
    test::FakeDataChannel* channels[] = {pc->channel(QStringLiteral("input")),
                                         pc->channel(QStringLiteral("xfer"))};
    for (test::FakeDataChannel* channel : channels) channel->setState(QStringLiteral("open"));
    while (in.remaining_bytes() > 0) {
      // About one step in 16 sends nothing and moves the clock by 0 to 7000 ms instead. This draw
      // uses up input on every pass, so the loop ends.
      if (in.ConsumeIntegralInRange(0, 15) == 0) {
        clock.advance(Ms(in.ConsumeIntegralInRange(0, 7000)));
        continue;
      }
      test::FakeDataChannel* channel = channels[in.ConsumeBool() ? 1 : 0];
      const fuzz::PeerMessage message = fuzz::nextPeerMessage(in, types);
      if (message.binary)
        channel->receiveBinary(message.bytes);
      else
        channel->receiveText(QString::fromUtf8(message.bytes));
      clock.settle();
    }
    runSync(session.dispose());
    clock.settle();
  }
  // Handles events still queued after the session's scope has closed, before the folder is judged.
  QCoreApplication::processEvents();
  // Hidden files are listed too, otherwise a partial file whose name starts with a dot would go
  // unnoticed.
  QDirIterator it(downloads, QDir::Files | QDir::Hidden | QDir::System);
  while (it.hasNext())
    if (it.next().endsWith(QStringLiteral(".partial"))) std::abort();
  return 0;
}
