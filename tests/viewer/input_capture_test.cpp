// Input capture against recorded messages: letterbox mapping, coalesced moves, buttons, wheel
// and pan conversion, key dispatch, keyboard hooking and release of held input.
#include "services/viewer/host_ime.h"
#include "services/viewer/letterbox_mapper.h"
#include "services/viewer/remote_key_map.h"
#include "services/viewer/viewer_input_capture.h"

#include "fake_ime_lock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace halvoren {
namespace {

using test::FakeImeLock;

struct LetterboxCase {
  const char* name;
  QSizeF view;
  int videoWidth;
  int videoHeight;
  QPointF at;
  // Empty when the point lies outside the picture, on a bar or in a view without area.
  std::optional<QPointF> expected;
};

// The picture keeps its aspect ratio and is centred. A 500x1000 view is limited by its width:
// 1920x1080 becomes 500x281.25, so the picture spans y from 359.375 to 640.625. A point at y = 100
// is on the top bar, while (500, 640.625) is the far corner and still counts as inside, giving (1,
// 1).
class LetterboxTest : public testing::TestWithParam<LetterboxCase> {};

TEST_P(LetterboxTest, MapsThroughThePicture) {
  const auto& c = GetParam();
  const auto got = LetterboxMapper::toNormalized(c.at, c.view, c.videoWidth, c.videoHeight);
  // Fatal on purpose: going on after a mismatch would dereference an empty optional below.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    // The tolerance absorbs the rounded inputs. x = 55.6 in the 1000x500 view is really 0.04 past
    // the edge, or about 0.00005 of the width.
    EXPECT_NEAR(got->x(), c.expected->x(), 1e-3);
    EXPECT_NEAR(got->y(), c.expected->y(), 1e-3);
  }
}

// The picture is 888.9 wide, with bars of 55.6 on each side.

INSTANTIATE_TEST_SUITE_P(
    Cases, LetterboxTest,
    testing::Values(
        LetterboxCase{"WideViewLeftEdge", {1000, 500}, 1920, 1080, {55.6, 250}, QPointF(0, 0.5)},
        LetterboxCase{"WideViewOverBar", {1000, 500}, 1920, 1080, {30, 250}, std::nullopt},
        LetterboxCase{"WideViewRightBar", {1000, 500}, 1920, 1080, {945, 250}, std::nullopt},
        LetterboxCase{"WideViewCentre", {1000, 500}, 1920, 1080, {500, 250}, QPointF(0.5, 0.5)},
        LetterboxCase{"UnknownVideoSizeIsFullHd", {1000, 500}, 0, 0, {55.6, 250}, QPointF(0, 0.5)},
        LetterboxCase{"TallViewTopBar", {500, 1000}, 1920, 1080, {250, 100}, std::nullopt},
        LetterboxCase{"TallViewBottomEdge", {500, 1000}, 1920, 1080, {500, 500 + 140.625}, QPointF(1, 1)},
        LetterboxCase{"EmptyView", {0, 0}, 1920, 1080, {0, 0}, std::nullopt},
        LetterboxCase{"ZeroHeightView", {100, 0}, 1920, 1080, {0, 0}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The defaults describe a key from the main block with no known side and no known position.
RemoteKey key(int qtKey, bool keypad = false, KeySide side = KeySide::None, uint32_t usage = 0) {
  return RemoteKey{qtKey, keypad, side, usage};
}

TEST(RemoteKeyMap, TableOfVirtualKeys) {
  struct Row {
    RemoteKey key;
    std::optional<int> vk;
  };
  // Shifted characters map to the key that carries them, so colon and semicolon share 186. The
  // keypad flag separates keys with the same Qt code: minus is 189 on the main block and 109 on
  // the keypad. A modifier without a side counts as the left one, as Shift does with 160. Keys
  // without a code give an empty result, which lets the dispatcher fall back to text.
  std::vector<Row> rows = {
      {key(Qt::Key_Backspace), 8},
      {key(Qt::Key_Tab), 9},
      {key(Qt::Key_Backtab), 9},
      {key(Qt::Key_Return), 13},
      {key(Qt::Key_Enter, true), 13},
      {key(Qt::Key_Shift, false, KeySide::Left), 160},
      {key(Qt::Key_Shift, false, KeySide::Right), 161},
      {key(Qt::Key_Shift), 160},
      {key(Qt::Key_Control, false, KeySide::Left), 162},
      {key(Qt::Key_Control, false, KeySide::Right), 163},
      {key(Qt::Key_Alt, false, KeySide::Left), 164},
      {key(Qt::Key_Alt, false, KeySide::Right), 165},
      {key(Qt::Key_AltGr), 165},
      {key(Qt::Key_Meta, false, KeySide::Left), 91},
      {key(Qt::Key_Meta, false, KeySide::Right), 92},
      {key(Qt::Key_Super_L), 91},
      {key(Qt::Key_Super_R), 92},
      {key(Qt::Key_Escape), 27},
      {key(Qt::Key_Space), 32},
      {key(Qt::Key_PageUp), 33},
      {key(Qt::Key_PageDown), 34},
      {key(Qt::Key_End), 35},
      {key(Qt::Key_Home), 36},
      {key(Qt::Key_Left), 37},
      {key(Qt::Key_Up), 38},
      {key(Qt::Key_Right), 39},
      {key(Qt::Key_Down), 40},
      {key(Qt::Key_Insert), 45},
      {key(Qt::Key_Delete), 46},
      {key(Qt::Key_CapsLock), 20},
      {key(Qt::Key_Semicolon), 186},
      {key(Qt::Key_Colon), 186},
      {key(Qt::Key_Equal), 187},
      {key(Qt::Key_Comma), 188},
      {key(Qt::Key_Minus), 189},
      {key(Qt::Key_Period), 190},
      {key(Qt::Key_Slash), 191},
      {key(Qt::Key_QuoteLeft), 192},
      {key(Qt::Key_BracketLeft), 219},
      {key(Qt::Key_Backslash), 220},
      {key(Qt::Key_BracketRight), 221},
      {key(Qt::Key_Apostrophe), 222},
      {key(Qt::Key_Asterisk, true), 106},
      {key(Qt::Key_Plus, true), 107},
      {key(Qt::Key_Minus, true), 109},
      {key(Qt::Key_Period, true), 110},
      {key(Qt::Key_Slash, true), 111},
      {key(Qt::Key_Home, true), 36},  // keypad with Num Lock off
      {key(Qt::Key_A), 65},
      {key(Qt::Key_Z), 90},
      {key(Qt::Key_0), 48},
      {key(Qt::Key_9), 57},
      {key(Qt::Key_Exclam), 49},  // shifted 1
      {key(Qt::Key_Eacute), std::nullopt},
      {key(Qt::Key_Print), std::nullopt},
      {key(0x4E2D), std::nullopt},  // a CJK character key
  };
  // Relies on consecutive Qt codes: F1 to F12 become 112 to 123.
  for (int i = 0; i < 12; ++i) rows.push_back({key(Qt::Key_F1 + i), 112 + i});
  // Keypad digits become 96 to 105, apart from the 48 to 57 of the main row.
  for (int i = 0; i < 10; ++i) rows.push_back({key(Qt::Key_0 + i, true), 96 + i});
  for (const auto& row : rows) {
    EXPECT_EQ(logicalKeyToWindowsVk(row.key), row.vk)
        << "Qt key 0x" << std::hex << row.key.qtKey << (row.key.keypad ? " keypad" : "");
  }
}

TEST(RemoteKeyMap, AlwaysVkKeys) {
  for (int k :
       {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Tab,      Qt::Key_Return, Qt::Key_Enter,    Qt::Key_Escape,
        Qt::Key_Space,     Qt::Key_Left,   Qt::Key_Up,       Qt::Key_Right,  Qt::Key_Down,     Qt::Key_Home,
        Qt::Key_End,       Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Insert, Qt::Key_CapsLock, Qt::Key_Shift,
        Qt::Key_Control,   Qt::Key_Alt,    Qt::Key_Meta,     Qt::Key_F1,     Qt::Key_F12}) {
    EXPECT_TRUE(isAlwaysVkLogicalKey(key(k))) << std::hex << k;
  }
  // Character keys are not in the set, and the function keys in it stop before F13.
  for (int k : {Qt::Key_A, Qt::Key_Semicolon, Qt::Key_F13, Qt::Key_Eacute}) {
    EXPECT_FALSE(isAlwaysVkLogicalKey(key(k))) << std::hex << k;
  }
  for (uint32_t usage :
       {0x0007002Au, 0x0007004Cu, 0x00070028u, 0x00070058u, 0x0007002Bu, 0x00070029u, 0x0007002Cu}) {
    EXPECT_TRUE(isAlwaysVkPhysicalKey(usage)) << std::hex << usage;
  }
  EXPECT_FALSE(isAlwaysVkPhysicalKey(0x00070004));  // A
  // Zero is what a key without a known position carries, so it must not match anything.
  EXPECT_FALSE(isAlwaysVkPhysicalKey(0));
}

TEST(RemoteKeyMap, ReadsSideKeypadAndPositionFromX11Events) {
  // Right Control: X keycode 105, keysym Control_R.
  QKeyEvent rightControl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, 105, 0xffe4, 0);
  // Qt::Key_Control does not say which side was pressed. The right side has to come from the
  // native codes, otherwise the result would be 162.
  EXPECT_EQ(logicalKeyToWindowsVk(remoteKeyFromEvent(rightControl)), 163);
  QKeyEvent keypadFive(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, 84, 0xffb5, 0, QStringLiteral("5"));
  // 96 + 5. Without the keypad modifier the same Qt key would give 53.
  EXPECT_EQ(logicalKeyToWindowsVk(remoteKeyFromEvent(keypadFive)), 101);
  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, 22, 0xff08, 0);
  EXPECT_EQ(remoteKeyFromEvent(backspace).physicalUsage, hid_usage::Backspace);
}

// The result is the pan times -12, limited to 240 either way: -4 gives 48, and 30 would give -360
// but stops at -240. A pan that is not zero is never lost to rounding: 0.01 comes to -0.12 and is
// still sent as -1.
TEST(PanToWheel, ScalesClampsAndInverts) {
  const std::vector<std::pair<double, int>> rows = {{0.05, -1}, {-4, 48},   {30, -240}, {-30, 240},
                                                    {0, 0},     {0.01, -1}, {1, -12},   {20, -240}};
  for (auto [pan, wheel] : rows) EXPECT_EQ(ViewerInputCapture::panDeltaToWheel(pan), wheel) << pan;
}

// One capture with every message and outward call written down as a short line.
class InputCaptureTest : public testing::Test {
 protected:
  // The one open combination used here. Changing any single field closes the gate, which the
  // closed-gate test checks field by field.
  static constexpr InputGate kOpen{false, true, true};
  // Same shape as the wide letterbox cases: the picture starts at x = 55.6, and (500, 250) is its
  // centre.
  const QSizeF kView{1000, 500};

  InputCaptureTest() {
    ViewerInputHooks hooks;
    // Messages and outward calls go to the same log, so a test can check their order relative to
    // each other.
    hooks.send = [this](const QJsonObject& m) { log << describe(m); };
    hooks.focusTab = [this] { log << QStringLiteral("focus"); };
    hooks.toggleFullscreen = [this] { log << QStringLiteral("fullscreen"); };
    hooks.syncClipboard = [this] { log << QStringLiteral("clipboard"); };
    // Reads the member at the time of the call, so a test can change the focus after the capture
    // has been built.
    hooks.localEditableHasFocus = [this] { return editableFocused; };
    capture = std::make_unique<ViewerInputCapture>(ime, hooks);
    capture->setVideoSize(1920, 1080);
  }

  // Positions are rounded to two decimals, so small moves may look alike in the log: x = 520 maps
  // to 0.5225 and prints as 0.52. A type without a short form is written out as JSON, so an
  // unexpected message still breaks the comparison.
  static QString describe(const QJsonObject& m) {
    const QString type = m.value("type").toString();
    if (type == "mouse_move")
      return QStringLiteral("move %1,%2")
          .arg(m.value("x").toDouble(), 0, 'f', 2)
          .arg(m.value("y").toDouble(), 0, 'f', 2);
    if (type == "mouse_button")
      return QStringLiteral("button %1 %2").arg(m.value("button").toString(), m.value("action").toString());
    if (type == "mouse_wheel")
      return QStringLiteral("wheel %1 %2")
          .arg(m.value("delta").toInt())
          .arg(m.value("horizontal").toBool() ? "h" : "v");
    if (type == "key")
      return QStringLiteral("key %1 %2")
          .arg(m.value("keyCode").toInt())
          .arg(m.value("down").toBool() ? "down" : "up");
    if (type == "text") return QStringLiteral("text ") + m.value("text").toString();
    return QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact));
  }

  // Empties the log, so every check covers just what happened since the one before. An empty log
  // gives an empty string.
  QString take() {
    const QString joined = log.join(QStringLiteral(" | "));
    log.clear();
    return joined;
  }

  void move(QPointF at) {
    QMouseEvent e(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    capture->mouseMove(e, kView);
  }
  void press(QPointF at, Qt::MouseButton button, Qt::MouseButtons held = {}) {
    // In a Qt press event buttons() already includes the button that went down, so it is added to
    // those held before.
    QMouseEvent e(QEvent::MouseButtonPress, at, at, button, held | button, Qt::NoModifier);
    capture->mousePress(e, kView);
  }
  void release(QPointF at, Qt::MouseButton button) {
    // In a release event buttons() no longer includes the released button.
    QMouseEvent e(QEvent::MouseButtonRelease, at, at, button, Qt::NoButton, Qt::NoModifier);
    capture->mouseRelease(e, kView);
  }

  // The order of these members matters. They are destroyed in reverse, so a capture that is still
  // hooked can write to the log and give back its lock while ime and the backend exist.
  FakeImeLock imeBackend;
  // The hide callback does nothing, so the backend's list holds its own calls alone.
  HostIme ime{imeBackend, [] {}};
  QStringList log;
  bool editableFocused = false;
  std::unique_ptr<ViewerInputCapture> capture;
};

// Moves wait for the next frame and overwrite each other, so twenty of them cost one message. The
// last x is 520, and (520 - 55.6) / 888.9 is about 0.52.
TEST_F(InputCaptureTest, MovesWithinOneFrameBecomeOneMessageWithTheLastPosition) {
  capture->setGate(kOpen);
  for (int i = 1; i <= 20; ++i) move(QPointF(500 + i, 250));
  EXPECT_EQ(take(), "");
  capture->frameDrawn();
  EXPECT_EQ(take(), "move 0.52,0.50");
  capture->frameDrawn();
  EXPECT_EQ(take(), "");
  // The local pointer is in view coordinates, not normalized like the message.
  EXPECT_EQ(capture->localPointer(), QPointF(520, 250));
}

TEST_F(InputCaptureTest, ButtonCarriesThePointerToItsPositionFirst) {
  capture->setGate(kOpen);
  // Left pending on purpose, so the press has an older position to replace.
  move(QPointF(600, 250));
  press(QPointF(500, 250), Qt::LeftButton);
  EXPECT_EQ(take(), "focus | move 0.50,0.50 | button left down");
  capture->frameDrawn();  // the earlier pending move was replaced, not kept for this frame
  EXPECT_EQ(take(), "");
  // The picture fills the full height of 500, so y = 125 gives 0.25. The move goes out before the
  // button without waiting for a frame.
  release(QPointF(500, 125), Qt::LeftButton);
  EXPECT_EQ(take(), "move 0.50,0.25 | button left up");
}

// The button that was sent as down is remembered and decides what the release sends. In the last
// row the right button is already held while the left goes down: "right" is sent, and the release
// of the left button has to send "right" too, or the remote side would keep it pressed.
TEST_F(InputCaptureTest, ButtonChoiceAndRelease) {
  capture->setGate(kOpen);
  const QPointF at(500, 250);
  struct Row {
    Qt::MouseButton button;
    Qt::MouseButtons held;
    QString down;
    QString up;
  };
  for (const Row& row : {Row{Qt::RightButton, {}, "button right down", "button right up"},
                         Row{Qt::MiddleButton, {}, "button middle down", "button middle up"},
                         Row{Qt::BackButton, {}, "button left down", "button left up"},
                         Row{Qt::LeftButton, Qt::RightButton, "button right down", "button right up"}}) {
    press(at, row.button, row.held);
    // Only the end is compared, since a press also logs the focus call and the move.
    EXPECT_TRUE(take().endsWith(row.down)) << row.down.toStdString();
    release(at, row.button);
    EXPECT_TRUE(take().endsWith(row.up)) << row.up.toStdString();
  }
  // With no remembered button the release falls back to the button of the event itself.
  release(at, Qt::LeftButton);  // nothing remembered
  EXPECT_EQ(take(), "move 0.50,0.50 | button left up");
  press(at, Qt::RightButton);
  take();
  capture->pointerCancel();
  EXPECT_EQ(take(), "button right up");
  // The first cancel forgot the button, so a second one has nothing to release.
  capture->pointerCancel();
  EXPECT_EQ(take(), "");
}

TEST_F(InputCaptureTest, PointerOverBarOrClosedGateSendsNothingAndHidesTheCursor) {
  capture->setGate(kOpen);
  move(QPointF(500, 250));
  ASSERT_TRUE(capture->localPointer());
  // x = 30 is left of the picture, which starts at 55.6. The move makes no message of its own but
  // leaves the pending one alone.
  move(QPointF(30, 250));
  EXPECT_FALSE(capture->localPointer());
  capture->frameDrawn();
  EXPECT_EQ(take(), "move 0.50,0.50");  // the bar hides the cursor but the earlier move stands

  // Each gate differs from the open one in a single field, so no condition can be covered by
  // another.
  for (InputGate gate :
       {InputGate{true, true, true}, InputGate{false, false, true}, InputGate{false, true, false}}) {
    capture->setGate(gate);
    move(QPointF(500, 250));
    capture->frameDrawn();
    QWheelEvent wheel({500, 250}, {500, 250}, {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    capture->wheel(wheel);
    // False hands the key back to the application; a capture that claimed it while closed would
    // swallow local typing.
    EXPECT_FALSE(capture->dispatchRemoteKey(QEvent::KeyPress, false, key(Qt::Key_A), "a", Qt::NoModifier));
    EXPECT_EQ(take(), "");
    EXPECT_FALSE(capture->localPointer());
  }
}

// A wheel turn counts by its direction alone: angles of 60 and 360 both become one step of 120.
// Pixel deltas take the pan path and keep their size, 12 per pixel up to 240, so -4 gives -48 and
// 30 stops at 240. The axis with the larger delta wins, and a tie goes to the vertical one.
TEST_F(InputCaptureTest, WheelAndPanConversion) {
  capture->setGate(kOpen);
  struct Row {
    const char* name;
    QPoint pixel;
    QPoint angle;
    QString expected;
  };
  const Row rows[] = {
      {"NotchDown", {}, {0, -120}, "wheel -120 v"},
      {"ThreeNotchesDownStillOne", {}, {0, -360}, "wheel -120 v"},
      {"HalfNotchUp", {}, {0, 60}, "wheel 120 v"},
      {"ScrollRight", {}, {-240, 0}, "wheel -120 h"},
      {"ScrollLeft", {}, {120, 0}, "wheel 120 h"},
      {"MostlyVertical", {}, {-30, -40}, "wheel -120 v"},
      {"TieGoesVertical", {}, {50, 50}, "wheel 120 v"},
      {"Nothing", {}, {0, 0}, ""},
      {"PanDown", {0, -4}, {0, -4}, "wheel -48 v"},
      {"PanUpFar", {0, 30}, {0, 30}, "wheel 240 v"},
      {"PanRight", {-2, 1}, {-2, 1}, "wheel -24 h"},
  };
  for (const Row& row : rows) {
    QWheelEvent e({500, 250}, {500, 250}, row.pixel, row.angle, Qt::NoButton, Qt::NoModifier,
                  row.pixel.isNull() ? Qt::NoScrollPhase : Qt::ScrollUpdate, false);
    capture->wheel(e);
    EXPECT_EQ(take(), row.expected) << row.name;
  }
}

struct KeyStep {
  QEvent::Type type;
  RemoteKey key;
  QString text;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  bool repeat = false;
};

KeyStep down(RemoteKey k, QString text = {}, Qt::KeyboardModifiers m = Qt::NoModifier) {
  return {QEvent::KeyPress, k, text, m};
}
KeyStep up(RemoteKey k, QString text = {}, Qt::KeyboardModifiers m = Qt::NoModifier) {
  return {QEvent::KeyRelease, k, text, m};
}
KeyStep repeat(RemoteKey k, QString text = {}) {
  // Qt reports a held key as further presses flagged as repeats, so the type stays KeyPress.
  return {QEvent::KeyPress, k, text, Qt::NoModifier, true};
}

struct KeyCase {
  const char* name;
  std::vector<KeyStep> steps;
  // The whole log after the last step, with entries joined by " | ". It is empty when nothing may
  // be sent.
  QString expected;
};

// Adds just the parameter interface, because the fixture already derives from testing::Test and
// TestWithParam would bring in a second one.
class KeyDispatchTest : public InputCaptureTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyDispatchTest, Sends) {
  capture->setGate(kOpen);
  for (const auto& step : GetParam().steps) {
    // True is expected even for steps that send nothing: an open capture consumes the key, so it
    // does not also act in the local application.
    EXPECT_TRUE(capture->dispatchRemoteKey(step.type, step.repeat, step.key, step.text, step.modifiers));
  }
  EXPECT_EQ(take(), GetParam().expected);
}

const auto kCtrl = Qt::ControlModifier;
const RemoteKey kLeftControl = key(Qt::Key_Control, false, KeySide::Left);

// A key with a code goes out as down and up, and one without a code goes as text on the press
// alone. Control+A carries the text "\x01" but must travel as key 65 to work as a shortcut. With
// Control held, an unmapped "é" is dropped rather than typed, and so is a control character such
// as "\x07". For Control+V the clipboard is pushed before key 86, so the paste does not overtake
// the new content. Keys known by position alone still get their code.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyDispatchTest,
    testing::Values(
        KeyCase{"ControlAGoesAsKeys",
                {down(kLeftControl, {}, kCtrl), down(key(Qt::Key_A), "\x01", kCtrl),
                 up(key(Qt::Key_A), "\x01", kCtrl), up(kLeftControl)},
                "key 162 down | key 65 down | key 65 up | key 162 up"},
        KeyCase{"AccentedLetterGoesAsText",
                {down(key(Qt::Key_Eacute), "é"), up(key(Qt::Key_Eacute), "é")},
                "text é"},
        KeyCase{"ChineseCharacterGoesAsText", {down(key(0x4E2D), "中")}, "text 中"},
        KeyCase{"SemicolonOnUsLayout",
                {down(key(Qt::Key_Semicolon), ";"), up(key(Qt::Key_Semicolon), ";")},
                "key 186 down | key 186 up"},
        KeyCase{"PlainLetterAndRepeat",
                {down(key(Qt::Key_A), "a"), repeat(key(Qt::Key_A), "a"), up(key(Qt::Key_A), "a")},
                "key 65 down | key 65 down | key 65 up"},
        KeyCase{"F11StaysLocal",
                {down(key(Qt::Key_F11)), repeat(key(Qt::Key_F11)), up(key(Qt::Key_F11))},
                "fullscreen"},
        KeyCase{"ControlVPushesClipboardFirst",
                {down(kLeftControl, {}, kCtrl), down(key(Qt::Key_V), "\x16", kCtrl),
                 up(key(Qt::Key_V), "\x16", kCtrl)},
                "key 162 down | clipboard | key 86 down | key 86 up"},
        KeyCase{"BackspaceByPosition",
                {down(key(0, false, KeySide::None, hid_usage::Backspace), "\b")},
                "key 8 down"},
        KeyCase{"DeleteAndSpaceByPosition",
                {down(key(0, false, KeySide::None, hid_usage::Delete)),
                 down(key(0, false, KeySide::None, hid_usage::Space), " ")},
                "key 46 down | key 32 down"},
        KeyCase{"ShiftedDigit",
                {down(key(Qt::Key_Shift, false, KeySide::Right), {}, Qt::ShiftModifier),
                 down(key(Qt::Key_Exclam), "!", Qt::ShiftModifier)},
                "key 161 down | key 49 down"},
        KeyCase{"UnmappedPrintableGoesAsText", {down(key(Qt::Key_unknown), "~")}, "text ~"},
        KeyCase{"ControlWithUnmappedKeySendsNothing", {down(key(Qt::Key_Eacute), "é", kCtrl)}, ""},
        KeyCase{"ControlCharacterWithoutCodeSendsNothing", {down(key(Qt::Key_Print), "\x07")}, ""},
        KeyCase{"KeyUpOfTextKeyStaysOnKeyPath", {up(key(0x4E2D), "中")}, ""},
        KeyCase{"KeypadEnterAndDigit",
                {down(key(Qt::Key_Enter, true), "\r"), down(key(Qt::Key_7, true), "7", Qt::KeypadModifier)},
                "key 13 down | key 103 down"}),
    [](const auto& info) { return std::string(info.param.name); });

// Everything held must be let go when the gate closes, or it would stay pressed on the remote
// side. Keys go up in the reverse of the order they went down, 65 before 162, followed by the
// button.
TEST_F(InputCaptureTest, ClosingTheGateReleasesHeldInputAndTheKeyboard) {
  capture->setGate(kOpen);
  EXPECT_TRUE(capture->keysHooked());
  EXPECT_EQ(imeBackend.calls, QStringList{"disable"});
  capture->dispatchRemoteKey(QEvent::KeyPress, false, kLeftControl, {}, kCtrl);
  capture->dispatchRemoteKey(QEvent::KeyPress, false, key(Qt::Key_A), "\x01", kCtrl);
  press(QPointF(500, 250), Qt::LeftButton);
  // Leaves a move waiting for a frame. Closing the gate has to drop it, which the frame drawn
  // afterwards confirms.
  move(QPointF(510, 250));
  take();

  capture->setGate({true, true, true});  // view-only
  EXPECT_EQ(take(), "key 65 up | key 162 up | button left up");
  capture->frameDrawn();
  EXPECT_EQ(take(), "");
  EXPECT_FALSE(capture->keysHooked());
  EXPECT_EQ(imeBackend.calls, (QStringList{"disable", "restore"}));
  // Going from one closed gate to another must not unlock again, since the lock count is shared
  // with other captures.
  capture->setGate({true, false, true});  // already closed: nothing more to release
  EXPECT_EQ(take(), "");
  EXPECT_EQ(imeBackend.calls.size(), 2);
}

TEST_F(InputCaptureTest, ApplicationLosingFocusReleasesHeldInput) {
  capture->setGate(kOpen);
  capture->dispatchRemoteKey(QEvent::KeyPress, false, key(Qt::Key_Alt, false, KeySide::Left), {},
                             Qt::AltModifier);
  take();
  // Emits the application's signal by name, so no real window has to lose focus. The direct
  // connection type runs the call before the check. The gate stays open throughout; the state
  // change alone triggers the release.
  QMetaObject::invokeMethod(qGuiApp, "applicationStateChanged", Qt::DirectConnection,
                            Q_ARG(Qt::ApplicationState, Qt::ApplicationInactive));
  EXPECT_EQ(take(), "key 164 up");
}

TEST_F(InputCaptureTest, HookedCaptureTakesKeysBeforeTheApplication) {
  struct Receiver : QObject {
    int keys = 0;
    bool event(QEvent* e) override {
      if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) ++keys;
      return QObject::event(e);
    }
  } receiver;
  auto sendKey = [&receiver] {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QCoreApplication::sendEvent(&receiver, &e);
  };

  sendKey();  // not hooked yet
  EXPECT_EQ(receiver.keys, 1);
  EXPECT_EQ(take(), "");

  capture->setGate(kOpen);
  sendKey();
  EXPECT_EQ(receiver.keys, 1);
  EXPECT_EQ(take(), "key 66 down");

  // Typing goes to the application's own text field: the key held at the host goes up there
  // first, and the new key is the field's.
  editableFocused = true;
  sendKey();
  EXPECT_EQ(receiver.keys, 2);
  EXPECT_EQ(take(), "key 66 up");
  editableFocused = false;

  sendKey();
  EXPECT_EQ(take(), "key 66 down");
  capture->setGate({false, true, false});  // another tab became active
  sendKey();
  EXPECT_EQ(receiver.keys, 3);
  EXPECT_EQ(take(), "key 66 up");  // released when the gate closed; the new key went local
}

// Something of the application over the tab (a dialog, a popup, another window) takes the keys:
// nothing goes to the host while it has them, and what the host holds goes up at once.
TEST_F(InputCaptureTest, KeysForSomethingOverTheTabStayLocal) {
  bool tabOwnsKeys = true;
  capture->setScreenHooks({}, {}, {}, [&tabOwnsKeys] { return tabOwnsKeys; });
  QObject receiver;
  auto sendKey = [&receiver](QEvent::Type type) {
    QKeyEvent e(type, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QCoreApplication::sendEvent(&receiver, &e);
  };
  capture->setGate(kOpen);
  sendKey(QEvent::KeyPress);
  EXPECT_EQ(take(), "key 66 down");
  tabOwnsKeys = false;
  sendKey(QEvent::KeyPress);
  sendKey(QEvent::KeyRelease);
  EXPECT_EQ(take(), "key 66 up") << "only the release of the held key, nothing typed";
  tabOwnsKeys = true;
  sendKey(QEvent::KeyPress);
  EXPECT_EQ(take(), "key 66 down");
}

// During a tab switch the new capture may open before the old one closes. Both share one HostIme,
// so the count goes 2, 1, 0 and the backend sees a single disable and restore instead of a flicker
// between sources.
TEST_F(InputCaptureTest, OverlappingTabsLockTheInputSourceOnce) {
  // Built with empty hooks, so opening and closing the gate must work without any of them. As a
  // local it is destroyed before the fixture's ime.
  ViewerInputCapture second(ime, {});
  capture->setGate(kOpen);
  second.setGate(kOpen);
  EXPECT_EQ(ime.lockCount(), 2);
  // The default gate counts as closed. It gives back one lock of two, so restore() is not reached
  // yet.
  capture->setGate({});
  EXPECT_EQ(imeBackend.calls, QStringList{"disable"});
  // This capture already gave its lock back. A second unlock from the destructor would take the
  // count to 0 and restore the source while the other capture still needs it.
  capture.reset();  // destroying an unhooked capture changes nothing
  EXPECT_EQ(ime.lockCount(), 1);
  second.setGate({false, true, false});
  EXPECT_EQ(imeBackend.calls, (QStringList{"disable", "restore"}));
  EXPECT_EQ(ime.lockCount(), 0);
}

}  // namespace
}  // namespace halvoren
