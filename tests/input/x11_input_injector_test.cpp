// The X11 backend driven against a private Xvfb with two RandR monitors, observed from outside:
// xdotool for the pointer position, a test window for button, wheel and key events.
#include "platform/linux/x11_input_injector.h"
#include "core/protocol/win_key_codes.h"
#include "platform/plugin_registry.h"
#include "services/host/host_input_service.h"
#include "support/xvfb_display.h"
#include "x_event_window.h"

#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace halvoren {
namespace {

using test::SeenEvent;
using test::XEventWindow;
using test::XvfbDisplay;

// The two rectangles must match the monitors that SetUpTestSuite adds. Side by side they span 1920
// + 1440 = 3360 columns, the width Xvfb is started with, and the taller one gives its height of
// 1080.
const DisplayRect kLeft{0, 0, 1920, 1080};     // primary
const DisplayRect kRight{1920, 0, 1440, 900};  // to its right, smaller
// The position in this list is the index into listDisplays(), so the second id stands for kRight.
const QStringList kIds{QStringLiteral("screen:0:0"), QStringLiteral("screen:1:0")};

// One Xvfb serves the whole suite, while each test gets its own clock and injector. Server state
// such as monitors, keymap, Num Lock and repeat timing therefore outlives a test, and a test that
// changes it has to put it back.
class X11InjectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new XvfbDisplay;
    // The chain stops at the first step that fails, so the error text kept below belongs to that
    // step. It is stored instead of asserted here, and SetUp turns it into a failure of the test
    // about to run.
    if (!xvfb->start(3360, 1080) || !xvfb->addMonitor(QStringLiteral("left"), 0, 0, 1920, 1080, true) ||
        !xvfb->addMonitor(QStringLiteral("right"), 1920, 0, 1440, 900))
      setupError = new QString(xvfb->error());
  }
  static void TearDownTestSuite() {
    delete xvfb;
    // Both pointers go back to null because the suite can be set up again in the same process, as
    // with gtest's repeat option, and a leftover setupError would fail the new round.
    xvfb = nullptr;
    delete setupError;
    setupError = nullptr;
  }

  void SetUp() override {
    // The message part is evaluated only when the assertion fails, so setupError is not
    // dereferenced while it is null.
    ASSERT_EQ(setupError, nullptr) << setupError->toStdString();
    // A new injector per test also means no binding and no earlier move, which the drag test
    // relies on when it checks the start position.
    injector = X11InputInjector::open(xvfb->displayName(), clock);
    ASSERT_NE(injector, nullptr);
  }
  // The injector is null here if SetUp failed, or if the test moved it into a HostInputService,
  // which then owns it.
  void TearDown() override {
    // Whatever a test left held must not leak into the next one.
    if (injector) injector->releaseAll();
  }

  // Where the server says the pointer is.
  std::pair<int, int> pointer() {
    // xdotool asks over its own connection, so the injector's requests have to be processed by the
    // server first; otherwise the old position could be read.
    injector->sync();
    const QString out = xvfb->run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")});
    // Without a match the captures are empty and convert to 0, so the caller gets (0, 0) along
    // with the failure recorded below.
    const auto m = QRegularExpression(QStringLiteral("x:(-?\\d+) y:(-?\\d+)")).match(out);
    EXPECT_TRUE(m.hasMatch()) << out.toStdString() << xvfb->error().toStdString();
    return {m.captured(1).toInt(), m.captured(2).toInt()};
  }

  // Syncs first so that input already sent is included, then takes what the window has collected.
  // Tests also call it and ignore the result, to drop earlier events before the step they want to
  // measure.
  std::vector<SeenEvent> seen(XEventWindow& window) {
    injector->sync();
    return window.take();
  }

  // With only an id given there is no frame size to fall back on, so the id alone has to select
  // the monitor.
  void bind(std::optional<QString> id, std::optional<int> w = std::nullopt,
            std::optional<int> h = std::nullopt, QStringList ids = kIds) {
    injector->bindCapture(CaptureBinding{ids, std::move(id), w, h});
  }

  static XvfbDisplay* xvfb;
  static QString* setupError;
  // Must stay declared before the injector: members are destroyed in reverse order, so the clock
  // outlives the injector that was opened with it.
  ManualClock clock;
  std::unique_ptr<X11InputInjector> injector;
};

XvfbDisplay* X11InjectorTest::xvfb = nullptr;
QString* X11InjectorTest::setupError = nullptr;

// Keeps the order of arrival, so front() and back() of the result are the first and last event of
// that kind.
std::vector<SeenEvent> ofKind(const std::vector<SeenEvent>& events, SeenEvent::Kind kind) {
  std::vector<SeenEvent> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out),
               [&](const auto& e) { return e.kind == kind; });
  return out;
}

// Displays come in the capture side's source order (left to right, then top to bottom), so
// "screen:N:0" and the N-th display are the same monitor.
TEST_F(X11InjectorTest, ListsRandrMonitorsInLayoutOrder) {
  EXPECT_EQ(injector->listDisplays(), (std::vector<DisplayRect>{kLeft, kRight}));
  EXPECT_EQ(injector->primaryDisplay(), kLeft);

  // Monitors coming and going are seen at once.
  ASSERT_TRUE(xvfb->addMonitor(QStringLiteral("third"), 0, 900, 640, 180)) << xvfb->error().toStdString();
  // The third monitor shares x = 0 with the left one and so sorts after it by y, but before the
  // right one at x = 1920. This check is not fatal, so the monitor is still removed below if the
  // order is wrong.
  EXPECT_EQ(injector->listDisplays(),
            (std::vector<DisplayRect>{kLeft, DisplayRect{0, 900, 640, 180}, kRight}));
  ASSERT_TRUE(xvfb->removeMonitor(QStringLiteral("third"))) << xvfb->error().toStdString();
  EXPECT_EQ(injector->listDisplays(), (std::vector<DisplayRect>{kLeft, kRight}));
}

TEST_F(X11InjectorTest, MovesLandOnTheBoundMonitor) {
  struct Row {
    const char* what;
    std::optional<CaptureBinding> binding;  // none: cleared, i.e. the primary monitor
    double x, y;
    int expectX, expectY;
  };
  const auto by = [](std::optional<QString> id, std::optional<int> w = {}, std::optional<int> h = {},
                     QStringList ids = kIds) {
    return CaptureBinding{ids, id, w, h};
  };
  // A coordinate is the monitor's origin plus the fraction of its size, held to the last pixel:
  // 0.5 on the right monitor is 1920 + 720 = 2640. When the id selects no monitor the frame size
  // decides: 2880x1800 is twice 1440x900, the shape of the right monitor and not of the left. If
  // that fails too, as with 0x0, the primary is used.
  const Row rows[] = {
      // Out-of-range values clamp; x = 1 is the monitor's last column (3360 would be off it).
      {"clamped corner of the right monitor", by(QStringLiteral("screen:1:0")), 1.4, -0.2, 3359, 0},
      {"centre of the right monitor", by(QStringLiteral("screen:1:0")), 0.5, 0.5, 2640, 450},
      {"bottom-left of the right monitor", by(QStringLiteral("screen:1:0")), 0.0, 1.0, 1920, 899},
      {"right edge of the left monitor stays on it", by(QStringLiteral("screen:0:0")), 1.0, 0.5, 1919, 540},
      {"unbound maps onto the primary", std::nullopt, 0.25, 0.75, 480, 810},
      {"id not in the list, parsed as screen 1", by(QStringLiteral("SCREEN:1"), {}, {}, {"a", "b"}), 0.0, 0.0,
       1920, 0},
      {"unknown id, exact frame size", by(QStringLiteral("7"), 1440, 900), 0.5, 0.0, 2640, 0},
      {"no id, proportional frame size", by(std::nullopt, 2880, 1800), 1.0, 1.0, 3359, 899},
      {"zero frame size falls back to the primary", by(QStringLiteral("x"), 0, 0), 0.5, 0.5, 960, 540},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Without this a row would inherit the binding of the row before it, and the unbound row would
    // test the wrong monitor.
    injector->clearCaptureBinding();
    if (row.binding) injector->bindCapture(*row.binding);
    injector->moveNormalized(row.x, row.y);
    EXPECT_EQ(pointer(), std::make_pair(row.expectX, row.expectY));
  }
}

TEST_F(X11InjectorTest, HeldButtonsTurnMovesIntoDragsAtTheLastPosition) {
  XEventWindow window(xvfb->displayName());
  ASSERT_TRUE(window.ok());
  bind(QStringLiteral("screen:0:0"));

  // Before any move a press lands on the start position, the middle of the bound monitor.
  injector->mouseButton(QStringLiteral("down"), QStringLiteral("left"));
  // 0.1 of 1920x1080 is (192, 108), and the plain move after the release goes to (384, 216). Both
  // points are looked for in the motion events below.
  injector->moveNormalized(0.1, 0.1);
  injector->mouseButton(QStringLiteral("up"), QStringLiteral("left"));
  injector->moveNormalized(0.2, 0.2);
  auto events = seen(window);
  auto downs = ofKind(events, SeenEvent::ButtonDown);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].button, 1u);
  EXPECT_EQ(std::make_pair(downs[0].rootX, downs[0].rootY), std::make_pair(960, 540));
  auto moves = ofKind(events, SeenEvent::Motion);
  // A lower bound, because bringing the pointer to the start position for the press may show up as
  // a further motion.
  ASSERT_GE(moves.size(), 2u);
  EXPECT_TRUE(std::any_of(moves.begin(), moves.end(), [](const auto& e) {
    return e.rootX == 192 && e.rootY == 108 && (e.state & Button1Mask);
  })) << "the move while held is a drag";
  // An X event carries the button state from just before it, so a motion during the hold has the
  // button's mask set and one after the release does not.
  EXPECT_EQ(moves.back().rootX, 384);
  EXPECT_FALSE(moves.back().state & Button1Mask) << "after the release moves are plain";

  // Right button: press, drag, release; an unknown action changes nothing.
  injector->mouseButton(QStringLiteral("down"), QStringLiteral("right"));
  // Sent while the button is down, so if it were taken for a press or a release, the counts of one
  // ButtonDown and one ButtonUp below would be off.
  injector->mouseButton(QStringLiteral("click"), QStringLiteral("right"));
  injector->moveNormalized(0.3, 0.3);
  injector->mouseButton(QStringLiteral("up"), QStringLiteral("right"));
  injector->moveNormalized(0.4, 0.4);
  events = seen(window);
  downs = ofKind(events, SeenEvent::ButtonDown);
  const auto ups = ofKind(events, SeenEvent::ButtonUp);
  ASSERT_EQ(downs.size(), 1u);
  ASSERT_EQ(ups.size(), 1u);
  // X numbers the buttons left 1, middle 2, right 3.
  EXPECT_EQ(downs[0].button, 3u);
  EXPECT_EQ(std::make_pair(downs[0].rootX, downs[0].rootY), std::make_pair(384, 216))
      << "the last moved-to position";
  // 0.3 of 1920x1080 is (576, 324): the release happens where the drag ended, not where it began.
  EXPECT_EQ(std::make_pair(ups[0].rootX, ups[0].rootY), std::make_pair(576, 324));
  moves = ofKind(events, SeenEvent::Motion);
  EXPECT_TRUE(std::any_of(moves.begin(), moves.end(),
                          [](const auto& e) { return e.rootX == 576 && (e.state & Button3Mask); }));
  EXPECT_FALSE(moves.back().state & Button3Mask);
}

TEST_F(X11InjectorTest, WheelClicksFollowTheRounding) {
  XEventWindow window(xvfb->displayName());
  ASSERT_TRUE(window.ok());
  bind(QStringLiteral("screen:0:0"));
  injector->moveNormalized(0.5, 0.5);
  struct Row {
    int delta;
    bool horizontal;
    unsigned button;
    size_t clicks;
  };
  // X reports wheel clicks as button presses: 4 up, 5 down, 6 left, 7 right. A positive horizontal
  // delta is expected on 6. The counts follow the wheel rule: 6000 is 50 steps of 120 but stops at
  // 20, and 30 still gives one click. The zero row expects no press, so its button number is not
  // compared.
  const Row rows[] = {
      {240, false, 4, 2},  {-30, false, 5, 1}, {30, false, 4, 1}, {6000, false, 4, 20},
      {-180, false, 5, 2}, {-120, true, 7, 1}, {30, true, 6, 1},  {0, false, 4, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "delta " << row.delta << (row.horizontal ? " horizontal" : " vertical"));
    // Drops the events of the previous row, so that the count below covers this delta alone.
    seen(window);
    injector->mouseWheel(row.delta, row.horizontal);
    const auto downs = ofKind(seen(window), SeenEvent::ButtonDown);
    EXPECT_EQ(downs.size(), row.clicks);
    for (const auto& d : downs) EXPECT_EQ(d.button, row.button);
  }
}

TEST_F(X11InjectorTest, WindowsKeyCodesArriveAsTheirKeys) {
  XEventWindow window(xvfb->displayName());
  ASSERT_TRUE(window.ok());
  struct Row {
    const char* what;
    std::vector<std::pair<int, bool>> keys;  // Windows code, down
    // Presses of modifiers count too, including those the injector adds by itself to reach a level
    // of the layout.
    std::vector<unsigned long> keysyms;      // of the key presses seen, in order
    // As in X events generally, this is the state before the press, so a modifier shows up only on
    // keys pressed after it.
    unsigned stateOfLast = 0;                // modifier mask on the last press
    bool numLock = false;
    QString layout = QStringLiteral("us");
  };
  using namespace win_vk;
  // Codes are written as a base plus an offset: KeyA + 2 is C and F1 + 4 is F5. The German and
  // French rows press no Shift, so the XK_Shift_L they expect comes from the injector, and the
  // zero state on the last press shows that this Shift was let go again. No AltGr press is listed
  // for the German bracket, so one would fail that row.
  const Row rows[] = {
      {"letter", {{KeyA, true}, {KeyA, false}}, {XK_a}},
      {"shifted letter",
       {{LShift, true}, {KeyA, true}, {KeyA, false}, {LShift, false}},
       {XK_Shift_L, XK_A},
       ShiftMask},
      {"digit and shifted digit",
       {{Digit0 + 1, true},
        {Digit0 + 1, false},
        {RShift, true},
        {Digit0 + 1, true},
        {Digit0 + 1, false},
        {RShift, false}},
       {XK_1, XK_Shift_R, XK_exclam},
       ShiftMask},
      {"control chord",
       {{LControl, true}, {KeyA + 2, true}, {KeyA + 2, false}, {LControl, false}},
       {XK_Control_L, XK_c},
       ControlMask},
      {"punctuation",
       {{Oem1, true},
        {Oem1, false},
        {OemComma, true},
        {OemComma, false},
        {Oem4, true},
        {Oem4, false},
        {Oem7, true},
        {Oem7, false}},
       {XK_semicolon, XK_comma, XK_bracketleft, XK_apostrophe}},
      {"page and line keys",
       {{Prior, true},
        {Prior, false},
        {Next, true},
        {Next, false},
        {End, true},
        {End, false},
        {Home, true},
        {Home, false}},
       {XK_Prior, XK_Next, XK_End, XK_Home}},
      {"editing and function keys",
       {{Return, true},
        {Return, false},
        {Back, true},
        {Back, false},
        {Escape, true},
        {Escape, false},
        {F1 + 4, true},
        {F1 + 4, false}},
       {XK_Return, XK_BackSpace, XK_Escape, XK_F5}},
      {"side-neutral modifiers and unknown codes do nothing",
       {{Control, true}, {Control, false}, {Shift, true}, {255, true}},
       {}},
      // Keypad digits sit on the second level of keys whose first is navigation: they must
      // arrive as digits whatever the host's Num Lock and Shift say.
      {"keypad with Num Lock off",
       {{Numpad0 + 1, true},
        {Numpad0 + 1, false},
        {Numpad0 + 9, true},
        {Numpad0 + 9, false},
        {Decimal, true},
        {Decimal, false},
        {Multiply, true},
        {Multiply, false}},
       {XK_KP_1, XK_KP_9, XK_KP_Decimal, XK_KP_Multiply}},
      {"keypad with Num Lock on",
       {{Numpad0 + 1, true}, {Numpad0 + 1, false}, {Decimal, true}, {Decimal, false}},
       {XK_KP_1, XK_KP_Decimal},
       0,
       true},
      {"keypad digit under the viewer's Shift",
       {{LShift, true}, {Numpad0 + 2, true}, {Numpad0 + 2, false}, {Numpad0 + 3, true}, {Numpad0 + 3, false}},
       {XK_Shift_L, XK_KP_2, XK_KP_3},
       ShiftMask},
      // Semicolon is shifted comma there, the bracket an AltGr level, and z where us has y.
      {"German layout",
       {{Oem1, true}, {Oem1, false}, {Oem4, true}, {Oem4, false}, {KeyZ, true}, {KeyZ, false}},
       {XK_Shift_L, XK_semicolon, XK_bracketleft, XK_z},
       0,
       false,
       QStringLiteral("de")},
      // Digits are the shifted level there, semicolon the plain one.
      {"French layout",
       {{Digit0 + 1, true}, {Digit0 + 1, false}, {Oem1, true}, {Oem1, false}},
       {XK_Shift_L, XK_1, XK_semicolon},
       0,
       false,
       QStringLiteral("fr")},
  };
  QString layout = QStringLiteral("us");
  // Runs setxkbmap only when the layout differs from the current one. The new name is stored
  // before the result is checked, so after a failed switch the guard below still sees a difference
  // and sets us again.
  const auto useLayout = [&](const QString& wanted) {
    if (wanted == layout) return true;
    xvfb->run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), wanted});
    layout = wanted;
    // Reads the layout back from the server, since the first command's outcome is not looked at.
    // The word boundary keeps a longer name that starts the same from matching.
    const QString now = xvfb->run(QStringLiteral("setxkbmap"), {QStringLiteral("-query")});
    return now.contains(QRegularExpression(QStringLiteral("layout:\\s+%1\\b").arg(wanted)));
  };
  // The server is shared with the other tests: leave it as it was found.
  const auto restore = qScopeGuard([&] {
    injector->releaseAll();
    window.setNumLock(false);
    useLayout(QStringLiteral("us"));
  });
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(useLayout(row.layout)) << xvfb->error().toStdString();
    // Set before the events are dropped on the next line, so that anything this causes is not
    // counted as input of the row.
    window.setNumLock(row.numLock);
    seen(window);
    for (auto [code, down] : row.keys) injector->keyEvent(down, code);
    const auto presses = ofKind(seen(window), SeenEvent::KeyDown);
    std::vector<unsigned long> syms;
    for (const auto& p : presses) syms.push_back(p.keysym);
    EXPECT_EQ(syms, row.keysyms);
    // The row of side-neutral modifiers has no presses, and back() on an empty vector is
    // undefined. Only Shift and Control are compared, so the Num Lock bit does not matter.
    if (!presses.empty()) {
      EXPECT_EQ(presses.back().state & (ShiftMask | ControlMask), row.stateOfLast);
    }
    // Some rows leave keys down on purpose, such as LShift in the keypad row, and a held Shift
    // would change the keysyms of the next row.
    injector->releaseAll();
  }
}

TEST_F(X11InjectorTest, TypesAnyCharacterAndRestoresTheKeymapAfterwards) {
  XEventWindow window(xvfb->displayName());
  ASSERT_TRUE(window.ok());
  // Returns the keysyms without left Shift, which typing needs for characters such as Z, together
  // with the full press events, whose keycodes are used further down.
  const auto typed = [&](const QString& text) {
    seen(window);
    injector->typeText(text);
    std::vector<SeenEvent> presses = ofKind(seen(window), SeenEvent::KeyDown);
    std::vector<unsigned long> syms;
    for (const auto& p : presses)
      if (p.keysym != XK_Shift_L) syms.push_back(p.keysym);
    return std::make_pair(syms, presses);
  };

  const auto [syms, presses] = typed(QStringLiteral("aZ9;é中😀\n"));
  // Characters without a keysym of their own use 0x1000000 plus the code point, so U+4E2D becomes
  // 0x1004E2D. The emoji takes two UTF-16 units in the QString but must arrive as one press, and
  // the newline arrives as Return.
  EXPECT_EQ(syms, (std::vector<unsigned long>{XK_a, XK_Z, XK_9, XK_semicolon, XK_eacute, 0x1004E2D, 0x101F600,
                                              XK_Return}));
  EXPECT_EQ(injector->temporaryKeysymCount(), 3u) << "é, 中 and the emoji have no key on the layout";

  // A held Shift must not turn typed lower-case text into capitals.
  injector->keyEvent(true, win_vk::LShift);
  EXPECT_EQ(typed(QStringLiteral("a!é")).first, (std::vector<unsigned long>{XK_a, XK_exclam, XK_eacute}));
  injector->keyEvent(false, win_vk::LShift);

  // Finds the spare keycode that carried the emoji. Zero can mark "not found" because X keycodes
  // start at 8.
  unsigned emojiKeycode = 0;
  for (const auto& p : presses)
    if (p.keysym == 0x101F600) emojiKeycode = p.keycode;
  ASSERT_NE(emojiKeycode, 0u);
  EXPECT_EQ(window.keysymOf(emojiKeycode), 0x101F600u);
  // The clock moves only by hand, so the idle time passes without a wait. The sync() after it
  // gives the injector the occasion to take its temporary keysyms back.
  clock.advance(X11InputInjector::kTempKeysymIdle);
  injector->sync();
  EXPECT_EQ(injector->temporaryKeysymCount(), 0u);
  EXPECT_EQ(window.keysymOf(emojiKeycode), static_cast<unsigned long>(NoSymbol))
      << "the spare keycode is empty again";

  // And typing it again after the restore still works.
  EXPECT_EQ(typed(QStringLiteral("😀")).first, (std::vector<unsigned long>{0x101F600}));
}

TEST_F(X11InjectorTest, HeldKeysRepeatOnlyAsTheViewerRepeatsThem) {
  XEventWindow window(xvfb->displayName());
  ASSERT_TRUE(window.ok());
  // A short server repeat delay, so a held key would repeat many times within the wait below.
  window.setAutoRepeatTiming(30, 10);
  const unsigned keyA = window.keycodeOf(XK_a);
  // If the key did not repeat to begin with, the check at the end that its repeat is back could
  // not hold.
  ASSERT_TRUE(window.autoRepeats(keyA));

  injector->keyEvent(true, win_vk::KeyA);
  injector->sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // A down for a key already held counts as a repeat, so together with the first press three
  // KeyDown events are due.
  injector->keyEvent(true, win_vk::KeyA);  // two repeats from the viewer
  injector->keyEvent(true, win_vk::KeyA);
  injector->sync();
  // Waits once more, so that a server repeat switched back on by the viewer's repeats would show
  // up as extra presses.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  injector->keyEvent(false, win_vk::KeyA);
  const auto events = seen(window);
  EXPECT_EQ(ofKind(events, SeenEvent::KeyDown).size(), 3u);
  // A repeat reaches X as a release followed by a new press: two releases from the repeats plus
  // the final one make three.
  EXPECT_EQ(ofKind(events, SeenEvent::KeyUp).size(), 3u);
  EXPECT_TRUE(window.autoRepeats(keyA)) << "the local keyboard repeats that key again";

  // A key whose release never comes stays down but does not type on by itself.
  injector->keyEvent(true, win_vk::KeyA + 1);
  injector->sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(ofKind(seen(window), SeenEvent::KeyDown).size(), 1u);
  injector->releaseAll();
  // The press was already taken above, so this holds only what releaseAll caused. It must also
  // give the key its server repeat back, which the next check looks at.
  EXPECT_EQ(ofKind(seen(window), SeenEvent::KeyUp).size(), 1u);
  EXPECT_TRUE(window.autoRepeats(window.keycodeOf(XK_b)));
  // The repeat timing belongs to the shared server, so the short values must not stay in force for
  // later tests.
  window.setAutoRepeatTiming(660, 40);
}

TEST_F(X11InjectorTest, FollowsAKeymapChangedByAnotherProgram) {
  XEventWindow window(xvfb->displayName());
  ASSERT_TRUE(window.ok());
  // Gives the keysym of the first press that one down and up of the code produces, or 0 if no
  // press arrived.
  const auto pressed = [&](int code) {
    seen(window);
    injector->keyEvent(true, code);
    injector->keyEvent(false, code);
    const auto presses = ofKind(seen(window), SeenEvent::KeyDown);
    return presses.empty() ? 0ul : presses.front().keysym;
  };
  // Prime the injector's view of the keymap, then swap A and Q behind its back.
  ASSERT_EQ(pressed(win_vk::KeyA), static_cast<unsigned long>(XK_a));
  // Both keycodes are looked up before the swap; afterwards a search for XK_a would find the other
  // key.
  const unsigned keyA = window.keycodeOf(XK_a), keyQ = window.keycodeOf(XK_q);
  ASSERT_NE(keyA, 0u);
  ASSERT_NE(keyQ, 0u);
  window.setKeysyms(keyA, XK_q, XK_Q);
  window.setKeysyms(keyQ, XK_a, XK_A);
  // Only stored here and compared after the keymap is back, so a wrong result does not leave the
  // keys swapped on the shared server.
  const auto afterSwap = pressed(win_vk::KeyA);
  window.setKeysyms(keyA, XK_a, XK_A);
  window.setKeysyms(keyQ, XK_q, XK_Q);
  // With the old keymap in mind the injector would have pressed the first key, which produced q at
  // that moment. Getting a means it looked the key up again.
  EXPECT_EQ(afterSwap, static_cast<unsigned long>(XK_a));
  EXPECT_EQ(pressed(win_vk::KeyA), static_cast<unsigned long>(XK_a));
}

TEST_F(X11InjectorTest, SessionTeardownLetsGoOfHeldKeysAndButtons) {
  XEventWindow window(xvfb->displayName());
  ASSERT_TRUE(window.ok());
  // The service takes ownership on the next line, so this plain pointer is kept for calling sync()
  // and is valid only as long as inject lives.
  auto* backend = injector.get();
  HostInputService inject(std::move(injector));
  inject.bindCaptureScreen(kIds, QStringLiteral("screen:1:0"));
  inject.moveNormalized(0.5, 0.5);
  inject.keyEvent(true, win_vk::LControl);
  inject.mouseButton(QStringLiteral("down"), QStringLiteral("middle"));
  backend->sync();
  // Drops the presses and the move, so what is taken later comes only from clearing the binding
  // and the move after it.
  window.take();

  // The releases checked below have to come from this call, since the test sends no key or button
  // up itself.
  inject.clearCaptureBinding();
  inject.moveNormalized(0.5, 0.5);
  backend->sync();
  const auto events = window.take();
  const auto keyUps = ofKind(events, SeenEvent::KeyUp);
  const auto buttonUps = ofKind(events, SeenEvent::ButtonUp);
  ASSERT_EQ(keyUps.size(), 1u);
  EXPECT_EQ(keyUps[0].keysym, static_cast<unsigned long>(XK_Control_L));
  ASSERT_EQ(buttonUps.size(), 1u);
  EXPECT_EQ(buttonUps[0].button, 2u);
  const auto moves = ofKind(events, SeenEvent::Motion);
  ASSERT_FALSE(moves.empty());
  EXPECT_FALSE(moves.back().state & (Button2Mask | ControlMask));
  // Half of the primary's 1920x1080 is (960, 540); under the old binding the same move would have
  // gone to (2640, 450).
  EXPECT_EQ(std::make_pair(moves.back().rootX, moves.back().rootY), std::make_pair(960, 540))
      << "unbound again: the primary monitor";
}

TEST_F(X11InjectorTest, FacadeReportsPermissionsOfTheDisplay) {
  HostInputService inject(std::move(injector));
  EXPECT_TRUE(inject.isAccessibilityTrusted()) << "Xvfb offers XTest";
  EXPECT_TRUE(inject.isScreenCaptureGranted());
  EXPECT_TRUE(inject.ensureHostInputPermission());
  EXPECT_TRUE(inject.ensureHostScreenCapturePermission());
  // Nothing to open on X11; both complete without side effects.
  runSync(inject.openHostInputPermissionSettings());
  runSync(inject.openHostScreenCapturePermissionSettings());
}

// Uses no fixture, because no running server is needed: open() has to return null for a display it
// can't reach.
TEST(X11InjectorOpen, UnreachableDisplayGivesNoBackendAndAnInertFacade) {
  EXPECT_EQ(X11InputInjector::open(QStringLiteral(":65000")), nullptr);

  PluginRegistry plugins;
  // The factory is registered but yields null, so fromRegistry must still return a service, only
  // one without a backend.
  plugins.add<InputInjector>(QStringLiteral("x11-xtest"),
                             [] { return X11InputInjector::open(QStringLiteral(":65000")); });
  auto inject = HostInputService::fromRegistry(plugins);
  ASSERT_NE(inject, nullptr);
  EXPECT_FALSE(inject->hasBackend());
  EXPECT_FALSE(inject->ensureHostInputPermission());
  EXPECT_FALSE(inject->ensureHostScreenCapturePermission());
  // Nothing is asserted for these calls; the test passes if they return without a backend and the
  // coroutine at the end completes.
  inject->moveNormalized(0.5, 0.5);
  inject->keyEvent(true, win_vk::KeyA);
  inject->typeText(QStringLiteral("x"));
  runSync(inject->openHostInputPermissionSettings());
}

}  // namespace
}  // namespace halvoren
