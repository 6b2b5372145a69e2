// The macOS backend against a fake framework loader whose functions record every call.
#include "platform/macos/macos_input_injector.h"
#include "platform/macos/mac_key_table.h"
#include "services/host/host_input_service.h"

#include "core/async/process_runner.h"
#include "core/async/run_sync.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace halvoren {
namespace {

using namespace macos;

// What the fake frameworks do and what was called, as readable lines.
struct FakeMac {
  std::vector<std::string> calls;
  std::vector<CGRect> displays;
  uint32_t mainIndex = 0;
  bool nullEvents = false;
  uint8_t axTrusted = 0;
  uint8_t screenGranted = 0;
  uint8_t screenRequestResult = 0;
  // Names listed here resolve to null, and failingPaths does the same for open(). Both are read on
  // every call, so a test can change them halfway.
  std::set<std::string> missingSymbols;
  std::set<std::string> failingPaths;
  int opens = 0;
  // Events are made-up pointers counted up from 0x1000, which keeps them apart from the fake
  // string 0x1 and the fake dictionary 0x2 that fCfRelease also receives. The fakes do not
  // dereference them.
  intptr_t nextEvent = 0x1000;
  int trueObject = 0;  // its address is the "true" object
  int keyCallBacks = 0;
  int valueCallBacks = 0;
  // A framework constant is exported as a variable, so its symbol is the address of a pointer. The
  // backend has to read through that address once to reach &trueObject, the value fCreateDict
  // compares with.
  const void* trueSymbol = &trueObject;

  // The first event, 0x1000, prints as E0 and the next as E1. A null event would print as E-4096,
  // so posting one by mistake stands out in the log.
  std::string ev(CFTypeRef e) const { return "E" + std::to_string(reinterpret_cast<intptr_t>(e) - 0x1000); }
  CFTypeRef newEvent() { return nullEvents ? nullptr : reinterpret_cast<CFTypeRef>(nextEvent++); }
  void log(std::string s) { calls.push_back(std::move(s)); }
};

// The backend calls plain C function pointers, which carry no context, so the fakes reach the
// current test's state through this global. It is set only while a test of the fixture runs.
FakeMac* fake = nullptr;

// std::to_string prints six decimals: 2640 starts as "2640.000000", is cut to "2640." and then
// loses the point. The point also stops the search for zeros, so 0 ends as "0" and not as an empty
// string.
std::string num(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

void fPost(uint32_t tap, CFTypeRef e) {
  fake->log("post tap=" + std::to_string(tap) + " " + fake->ev(e));
}
CFTypeRef fMouse(CFTypeRef src, int32_t type, CGPoint p, int32_t button) {
  CFTypeRef e = fake->newEvent();
  // Logged even when the event is null, so a test can tell an attempted creation from a post. The
  // " source!" suffix makes an exact comparison fail if the backend passes an event source.
  fake->log("mouse type=" + std::to_string(type) + " at=" + num(p.x) + "," + num(p.y) +
            " button=" + std::to_string(button) + (src ? " source!" : ""));
  return e;
}
CFTypeRef fScroll(CFTypeRef src, uint32_t units, uint32_t count, int32_t w1, int32_t w2, int32_t w3) {
  CFTypeRef e = fake->newEvent();
  fake->log("scroll units=" + std::to_string(units) + " count=" + std::to_string(count) +
            " wheels=" + std::to_string(w1) + "," + std::to_string(w2) + "," + std::to_string(w3) +
            (src ? " source!" : ""));
  return e;
}
CFTypeRef fKey(CFTypeRef src, uint16_t key, uint8_t down) {
  CFTypeRef e = fake->newEvent();
  fake->log("key code=" + std::to_string(key) + (down ? " down" : " up") + (src ? " source!" : ""));
  return e;
}
void fUnicode(CFTypeRef e, int64_t count, const uint16_t* units) {
  std::string s = "unicode " + fake->ev(e) + " n=" + std::to_string(count);
  char buf[8];
  for (int64_t i = 0; i < count; ++i) {
    snprintf(buf, sizeof buf, " %04X", units[i]);
    s += buf;
  }
  fake->log(s);
}
// The count covers all displays even when capacity is smaller, and a null ids array is left
// unfilled. Two displays get the ids 100 and 101, which fBounds turns back into indexes.
uint32_t fDisplayList(uint32_t capacity, uint32_t* ids, uint32_t* count) {
  fake->log("displayList capacity=" + std::to_string(capacity));
  *count = static_cast<uint32_t>(fake->displays.size());
  for (uint32_t i = 0; ids && i < capacity && i < fake->displays.size(); ++i) ids[i] = 100 + i;
  return 0;
}
CGRect fBounds(uint32_t id) {
  // The subtraction is unsigned, so an id below 100 wraps to a huge index and gets the empty
  // rectangle, just like an id past the end.
  const uint32_t i = id - 100;
  return i < fake->displays.size() ? fake->displays[i] : CGRect{0, 0, 0, 0};
}
uint32_t fMain() {
  return 100 + fake->mainIndex;
}
uint8_t fPreflight() {
  fake->log("preflightScreenCapture");
  return fake->screenGranted;
}
uint8_t fRequestScreen() {
  fake->log("requestScreenCapture");
  return fake->screenRequestResult;
}
uint8_t fAxTrusted() {
  return fake->axTrusted;
}
uint8_t fAxWithOptions(CFTypeRef options) {
  fake->log("axTrustedWithOptions " +
            std::string(options == reinterpret_cast<CFTypeRef>(0x2) ? "dict" : "?"));
  return 0;
}
CFTypeRef fCreateString(CFTypeRef alloc, const char* bytes, uint32_t encoding) {
  fake->log(std::string("cfString ") + bytes + " encoding=" + std::to_string(encoding) +
            (alloc ? " alloc!" : ""));
  return reinterpret_cast<CFTypeRef>(0x1);
}
CFTypeRef fCreateDict(CFTypeRef alloc, const void** keys, const void** values, int64_t count, const void* kcb,
                      const void* vcb) {
  // Folds the rules for the prompt dictionary into one flag: the key made by fCreateString, the
  // object behind kCFBooleanTrue, both callback tables and no allocator. One wrong argument
  // changes the logged line.
  const bool ok = keys[0] == reinterpret_cast<CFTypeRef>(0x1) && values[0] == &fake->trueObject &&
                  kcb == &fake->keyCallBacks && vcb == &fake->valueCallBacks && !alloc;
  fake->log("cfDictionary count=" + std::to_string(count) + (ok ? " prompt=true" : " wrong-arguments"));
  return reinterpret_cast<CFTypeRef>(0x2);
}
void fCfRelease(CFTypeRef o) {
  const auto v = reinterpret_cast<intptr_t>(o);
  fake->log(v == 1 ? "release string" : v == 2 ? "release dict" : "release " + fake->ev(o));
}

class FakeLibraries final : public MacLibraries {
 public:
  void* open(const char* path) override {
    ++fake->opens;
    fake->log(std::string("open ") + path);
    if (fake->failingPaths.count(path)) return nullptr;
    // The path doubles as the library handle, so symbol() can tell which library it was asked for
    // and close() can print it.
    return const_cast<char*>(path);
  }
  void* symbol(void* library, const char* name) override {
    if (!library || fake->missingSymbols.count(name)) return nullptr;
    // Built once for the whole process, which works because function addresses stay the same
    // between tests. The kCF addresses below point into the current FakeMac and must be taken
    // afresh on each lookup.
    static const std::map<std::string, void*> symbols = {
        {"CGEventPost", reinterpret_cast<void*>(&fPost)},
        {"CGEventCreateMouseEvent", reinterpret_cast<void*>(&fMouse)},
        {"CGEventCreateScrollWheelEvent2", reinterpret_cast<void*>(&fScroll)},
        {"CGEventCreateKeyboardEvent", reinterpret_cast<void*>(&fKey)},
        {"CGEventKeyboardSetUnicodeString", reinterpret_cast<void*>(&fUnicode)},
        {"CGGetActiveDisplayList", reinterpret_cast<void*>(&fDisplayList)},
        {"CGDisplayBounds", reinterpret_cast<void*>(&fBounds)},
        {"CGMainDisplayID", reinterpret_cast<void*>(&fMain)},
        {"CGPreflightScreenCaptureAccess", reinterpret_cast<void*>(&fPreflight)},
        {"CGRequestScreenCaptureAccess", reinterpret_cast<void*>(&fRequestScreen)},
        {"AXIsProcessTrusted", reinterpret_cast<void*>(&fAxTrusted)},
        {"AXIsProcessTrustedWithOptions", reinterpret_cast<void*>(&fAxWithOptions)},
        {"CFStringCreateWithCString", reinterpret_cast<void*>(&fCreateString)},
        {"CFDictionaryCreate", reinterpret_cast<void*>(&fCreateDict)},
    };
    const std::string n = name;
    // Each function lives in the library the system keeps it in.
    const bool inCf = n.rfind("CF", 0) == 0 || n.rfind("kCF", 0) == 0;
    const bool inAx = n.rfind("AX", 0) == 0;
    const char* expected = inCf   ? MacosInputInjector::kCoreFoundationPath
                           : inAx ? MacosInputInjector::kApplicationServicesPath
                                  : MacosInputInjector::kCoreGraphicsPath;
    // Asking the wrong library gives null just like a missing function, so a lookup of CFRelease
    // in CoreGraphics would find nothing.
    if (std::string(static_cast<const char*>(library)) != expected) return nullptr;
    if (n == "CFRelease") return reinterpret_cast<void*>(&fCfRelease);
    if (n == "kCFBooleanTrue") return &fake->trueSymbol;
    if (n == "kCFTypeDictionaryKeyCallBacks") return &fake->keyCallBacks;
    if (n == "kCFTypeDictionaryValueCallBacks") return &fake->valueCallBacks;
    auto it = symbols.find(n);
    return it == symbols.end() ? nullptr : it->second;
  }
  void close(void* library) override { fake->log(std::string("close ") + static_cast<const char*>(library)); }
};

// The settings opener: records each URL and answers from a script (true = exit 0, false =
// non-zero exit, absent = fails to start).
struct OpenScript {
  // The number of URLs recorded so far is also the index of the next answer, so a test that starts
  // a new script has to reset both lists.
  std::vector<QString> urls;
  std::vector<std::optional<bool>> answers;
};

Task<bool> scriptedOpen(QString url, OpenScript* script) {
  const size_t i = script->urls.size();
  script->urls.push_back(url);
  // Attempts past the end of the script succeed, so an empty script means that the first address
  // works.
  const auto answer = i < script->answers.size() ? script->answers[i] : std::optional<bool>(true);
  if (!answer) throw ProcessStartError("no such program");
  co_return *answer;
}

class MacosInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &state;
    // Two displays side by side. The first has its centre at 960,540; the second starts at x 1920
    // and has its centre at 1920 + 720 = 2640 and 450. The positions expected below build on these
    // numbers.
    state.displays = {CGRect{0, 0, 1920, 1080}, CGRect{1920, 0, 1440, 900}};
    injector = std::make_unique<MacosInputInjector>(std::make_unique<FakeLibraries>(), [this](QString url) {
      return scriptedOpen(std::move(url), &opens);
    });
  }
  void TearDown() override {
    // The injector goes first because closing its libraries is logged through the pointer cleared
    // next. Where a test moved it into a HostInputService, it is already gone and reset() does
    // nothing.
    injector.reset();
    fake = nullptr;
  }

  // The calls since the last look, without the load and display queries.
  std::vector<std::string> posted() {
    std::vector<std::string> out;
    for (auto& c : state.calls)
      if (c.rfind("open ", 0) != 0 && c.rfind("displayList", 0) != 0) out.push_back(c);
    // Empties the unfiltered log, so the skipped lines are lost too; a test that needs the open
    // lines reads state.calls directly.
    state.calls.clear();
    return out;
  }

  FakeMac state;
  OpenScript opens;
  std::unique_ptr<MacosInputInjector> injector;
};

using Calls = std::vector<std::string>;

TEST_F(MacosInjectorTest, MovesAndButtonsPostTheEventTypeOfTheHeldButton) {
  injector->bindCapture(CaptureBinding{{"screen:0:0", "screen:1:0"}, QStringLiteral("screen:1:0"), {}, {}});
  posted();
  // The start position before any move; then the clamping example on the display at x 1920.
  injector->mouseButton(QStringLiteral("down"), QStringLiteral("left"));
  injector->mouseButton(QStringLiteral("up"), QStringLiteral("left"));
  // Both coordinates are clamped to 0..1, so 1.4 lands on the right edge, 1920 + 1440 = 3360, and
  // -0.2 on the top edge, 0.
  injector->moveNormalized(1.4, -0.2);
  EXPECT_EQ(posted(), (Calls{"mouse type=1 at=2640,450 button=0", "post tap=0 E0", "release E0",
                             "mouse type=2 at=2640,450 button=0", "post tap=0 E1", "release E1",
                             "mouse type=5 at=3360,0 button=0", "post tap=0 E2", "release E2"}));

  struct Step {
    const char* action;  // "move" or a button action
    const char* button;
    double x, y;
    std::string expected;
  };
  // The rows are one continuous run, so each depends on the position and buttons left by the rows
  // before it. With middle held, the unknown name "whatever" presses left too, and the next move
  // is a left drag (6). Once the empty name has released left, the move becomes a middle drag
  // (27), and with nothing held it is a plain move (5).
  const Step steps[] = {
      {"down", "right", 0, 0, "mouse type=3 at=3360,0 button=1"},
      {"move", "", 0.5, 0.5, "mouse type=7 at=2640,450 button=1"},
      {"up", "right", 0, 0, "mouse type=4 at=2640,450 button=1"},
      {"move", "", 0, 0, "mouse type=5 at=1920,0 button=0"},
      {"down", "middle", 0, 0, "mouse type=25 at=1920,0 button=2"},
      {"down", "whatever", 0, 0, "mouse type=1 at=1920,0 button=0"},
      {"move", "", 0, 1, "mouse type=6 at=1920,900 button=0"},  // left wins over middle
      {"up", "", 0, 0, "mouse type=2 at=1920,900 button=0"},
      {"move", "", 1, 1, "mouse type=27 at=3360,900 button=2"},
      {"click", "middle", 0, 0, ""},  // unknown action: nothing
      {"up", "middle", 0, 0, "mouse type=26 at=3360,900 button=2"},
      {"move", "", 0.25, 0, "mouse type=5 at=2280,0 button=0"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.action) + " " + s.button);
    if (std::string(s.action) == "move")
      injector->moveNormalized(s.x, s.y);
    else
      injector->mouseButton(QString::fromLatin1(s.action), QString::fromLatin1(s.button));
    const auto calls = posted();
    if (s.expected.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 3u);
      EXPECT_EQ(calls[0], s.expected);
    }
  }
}

TEST_F(MacosInjectorTest, WithoutDisplayInformationPositionsUseTheFallbackArea) {
  // The main display id is still 100, but its bounds now come back as 0 x 0. The middle at 720,450
  // corresponds to a fallback area of 1440 x 900 at the origin.
  state.displays = {};
  injector->moveNormalized(0.5, 0.5);
  EXPECT_EQ(posted().front(), "mouse type=5 at=720,450 button=0");
}

TEST_F(MacosInjectorTest, NullEventsAreNeitherPostedNorReleased) {
  state.nullEvents = true;
  injector->moveNormalized(0.5, 0.5);
  injector->mouseWheel(120, false);
  injector->keyEvent(true, 65);
  injector->typeText(QStringLiteral("a"));
  // The first "key code=0 down" comes from keyEvent, since 65 maps to code 0; the other two are
  // the press and release that typeText tries for "a". With no event to attach text to, there is
  // no unicode line.
  EXPECT_EQ(posted(), (Calls{"mouse type=5 at=960,540 button=0", "scroll units=1 count=2 wheels=1,0,0",
                             "key code=0 down", "key code=0 down", "key code=0 up"}));
}

TEST_F(MacosInjectorTest, WheelLinesRoundAndClamp) {
  struct Row {
    int delta;
    bool horizontal;
    const char* wheels;  // nullptr: nothing posted
  };
  // A line is 120 units and halves round away from zero: 180 is 1.5 and gives 2, -60 is -0.5 and
  // gives -1. A delta of 30 would round to 0 but still sends one line, so small turns are not
  // lost. 6000 would be 50 lines and stops at 20. Horizontal deltas use the second wheel and keep
  // their sign.
  const Row rows[] = {
      {30, false, "1,0,0"},      {-30, false, "-1,0,0"}, {240, false, "2,0,0"},  {6000, false, "20,0,0"},
      {-6000, false, "-20,0,0"}, {180, false, "2,0,0"},  {-60, false, "-1,0,0"}, {-120, true, "0,-1,0"},
      {300, true, "0,3,0"},      {0, false, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.delta);
    injector->mouseWheel(r.delta, r.horizontal);
    const auto calls = posted();
    if (!r.wheels) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // The counter is already past the event just made, so subtracting 0x1001 names that event:
    // 0x1001 after the first row gives E0.
    EXPECT_EQ(calls, (Calls{std::string("scroll units=1 count=2 wheels=") + r.wheels,
                            "post tap=0 E" + std::to_string(state.nextEvent - 0x1001),
                            "release E" + std::to_string(state.nextEvent - 0x1001)}));
  }
}

TEST_F(MacosInjectorTest, KeysGoThroughTheKeyTable) {
  struct Row {
    int windowsCode;
    int macCode;  // -1: no event
  };
  // The general modifier codes 16, 17 and 18 send nothing, while a code for one side, such as 162,
  // does.
  const Row rows[] = {
      {162, 59},  {65, 0},   {90, 6},   {48, 29},  {57, 25},  {96, 82}, {105, 92}, {112, 122},
      {123, 111}, {13, 36},  {8, 51},   {186, 41}, {222, 39}, {91, 55}, {165, 61}, {33, 116},
      {34, 121},  {35, 119}, {36, 115}, {17, -1},  {16, -1},  {18, -1}, {0, -1},   {255, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.windowsCode);
    injector->keyEvent(true, r.windowsCode);
    injector->keyEvent(false, r.windowsCode);
    const auto calls = posted();
    if (r.macCode < 0) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 6u);
      EXPECT_EQ(calls[0], "key code=" + std::to_string(r.macCode) + " down");
      EXPECT_EQ(calls[3], "key code=" + std::to_string(r.macCode) + " up");
    }
  }
  // Pins the table size, so an entry added or dropped is noticed even when no row above covers it.
  EXPECT_EQ(macKeyTableSize(), 94 + 4);
}

TEST_F(MacosInjectorTest, TextIsPostedOneCodePointAtATime) {
  // U+1F600 lies 0xF600 above 0x10000 and splits into the units D83D and DE00. Both go into one
  // event, because half a pair is not a character. The press and the release each carry the text.
  injector->typeText(QStringLiteral("😀"));
  EXPECT_EQ(posted(), (Calls{"key code=0 down", "unicode E0 n=2 D83D DE00", "post tap=0 E0", "release E0",
                             "key code=0 up", "unicode E1 n=2 D83D DE00", "post tap=0 E1", "release E1"}));
  injector->typeText(QStringLiteral("aé中"));
  const auto calls = posted();
  Calls unicode;
  for (const auto& c : calls)
    if (c.rfind("unicode", 0) == 0) unicode.push_back(c.substr(c.find(" n=")));
  EXPECT_EQ(unicode, (Calls{" n=1 0061", " n=1 0061", " n=1 00E9", " n=1 00E9", " n=1 4E2D", " n=1 4E2D"}));
  injector->typeText(QString());
  EXPECT_TRUE(posted().empty());
}

TEST_F(MacosInjectorTest, BindingFollowsIdPositionIdNumberAndFrameSize) {
  struct Row {
    const char* what;
    std::vector<CGRect> displays;
    uint32_t main;
    CaptureBinding binding;
    double expectX;  // left edge of the bound display, read from a move to (0, 0)
  };
  const CGRect a{0, 0, 1440, 900}, b{1440, 0, 1920, 1080}, c{3360, 0, 1440, 900};
  // Where an id, an index or a single size match should decide, main is the other display, so a
  // silent fallback to it would show. In the scale row 2880 x 1800 is twice 1440 x 900 in both
  // directions, but 1.5 and 1.67 times 1920 x 1080, so a is bound. With two displays of the same
  // size the main one is used, at 3360. The index 5 is out of range and leaves the frame size to
  // decide.
  const Row rows[] = {
      {"id found in the list", {a, b}, 0, {{"x", "y"}, QStringLiteral("y"), {}, {}}, 1440},
      {"screen:1:0 not in the list", {a, b}, 0, {{"x"}, QStringLiteral("screen:1:0"), {}, {}}, 1440},
      {"proportional, scale 2", {a, b}, 1, {{}, QStringLiteral("7"), 2880, 1800}, 0},
      {"exact size", {a, b}, 0, {{}, QStringLiteral("7"), 1920, 1080}, 1440},
      {"two displays of the matching size", {a, c}, 1, {{}, QStringLiteral("7"), 1440, 900}, 3360},
      {"frame 0 x 0", {a, b}, 1, {{}, QStringLiteral("7"), 0, 0}, 1440},
      {"no frame size", {a, b}, 1, {{}, std::nullopt, {}, {}}, 1440},
      {"index out of range", {a, b}, 0, {{}, QStringLiteral("screen:5:0"), 1920, 1080}, 1440},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    state.displays = r.displays;
    state.mainIndex = r.main;
    injector->bindCapture(r.binding);
    injector->moveNormalized(0, 0);
    EXPECT_EQ(posted().front(), "mouse type=5 at=" + num(r.expectX) + ",0 button=0");
  }
  // Cleared: back to the main display.
  state.mainIndex = 0;
  // The last row left a binding to the display at 1440, so x 0 shows that it was dropped.
  injector->clearCaptureBinding();
  injector->moveNormalized(0, 0);
  EXPECT_EQ(posted().front(), "mouse type=5 at=0,0 button=0");
}

TEST_F(MacosInjectorTest, ReleaseAllSendsTheMissingUps) {
  injector->keyEvent(true, 160);
  injector->mouseButton(QStringLiteral("down"), QStringLiteral("right"));
  posted();
  // Keys are released before buttons, with three calls for each event. The plain move afterwards
  // (5, not the right drag 7) shows that the held button is forgotten as well.
  injector->releaseAll();
  const auto calls = posted();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], "key code=56 up");
  EXPECT_EQ(calls[3], "mouse type=4 at=960,540 button=1");
  injector->moveNormalized(0.5, 0.5);
  EXPECT_EQ(posted().front(), "mouse type=5 at=960,540 button=0");
}

TEST_F(MacosInjectorTest, AccessibilityPromptIsBuiltFromTheFrameworks) {
  HostInputService inject(std::move(injector));
  state.axTrusted = 1;
  EXPECT_TRUE(inject.ensureHostInputPermission());
  EXPECT_TRUE(posted().empty());

  state.axTrusted = 0;
  EXPECT_FALSE(inject.ensureHostInputPermission());
  // The string can go as soon as the dictionary exists, because the dictionary holds its own
  // reference through the callbacks. The dictionary itself has to live until the trust call has
  // used it.
  EXPECT_EQ(posted(), (Calls{"cfString AXTrustedCheckOptionPrompt encoding=134217984",
                             "cfDictionary count=1 prompt=true", "release string",
                             "axTrustedWithOptions dict", "release dict"}));
  EXPECT_TRUE(opens.urls.empty());

  // A missing function falls back to the settings pane: the older address first, the newer after
  // it failed.
  state.missingSymbols = {"AXIsProcessTrustedWithOptions"};
  // The function was found in the call above and is missing only now, so this passes only if it is
  // not remembered from that call.
  opens.answers = {false, true};
  EXPECT_FALSE(inject.ensureHostInputPermission());
  EXPECT_EQ(opens.urls, (std::vector<QString>{MacosInputInjector::accessibilitySettingsUrls()[0],
                                              MacosInputInjector::accessibilitySettingsUrls()[1]}));
}

TEST_F(MacosInjectorTest, ScreenCapturePermissionIsAskedForThenReadAgain) {
  HostInputService inject(std::move(injector));
  state.screenGranted = 0;
  state.screenRequestResult = 1;
  // The request itself answers 1, but that is not taken as the result: the last of the three
  // checks decides.
  EXPECT_FALSE(inject.ensureHostScreenCapturePermission()) << "the fresh check still says no";
  EXPECT_EQ(posted(), (Calls{"preflightScreenCapture", "preflightScreenCapture", "requestScreenCapture",
                             "preflightScreenCapture"}));
  state.screenGranted = 1;
  EXPECT_TRUE(inject.ensureHostScreenCapturePermission());
  EXPECT_EQ(posted(), (Calls{"preflightScreenCapture"}));
}

TEST_F(MacosInjectorTest, SettingsPanesAreTriedInTheirOwnOrder) {
  struct Row {
    const char* what;
    bool screen;
    std::vector<std::optional<bool>> answers;
    size_t tried;
  };
  // A non-zero exit and a failed start count alike: either one moves on to the next address.
  const Row rows[] = {
      {"accessibility, first works", false, {true}, 1},
      {"accessibility, first exits non-zero", false, {false, true}, 2},
      {"screen capture, first cannot start", true, {std::nullopt, true}, 2},
      {"screen capture, both fail", true, {false, std::nullopt}, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Clears the recorded URLs along with the answers; otherwise the second row would start
    // reading its answers at index 1.
    opens = OpenScript{{}, r.answers};
    runSync(r.screen ? injector->openScreenCaptureSettings() : injector->openAccessibilitySettings());
    const auto& urls = r.screen ? MacosInputInjector::screenCaptureSettingsUrls()
                                : MacosInputInjector::accessibilitySettingsUrls();
    ASSERT_EQ(opens.urls.size(), r.tried);
    for (size_t i = 0; i < r.tried; ++i) EXPECT_EQ(opens.urls[i], urls[qsizetype(i)]);
  }
  // The two lists begin with different kinds of address, so sharing one order between them would
  // fail here.
  EXPECT_TRUE(MacosInputInjector::accessibilitySettingsUrls()[0].contains("com.apple.preference.security"));
  EXPECT_TRUE(MacosInputInjector::screenCaptureSettingsUrls()[0].contains("PrivacySecurity.extension"));
}

TEST_F(MacosInjectorTest, FailedLoadDisablesEverythingAndIsNotRetried) {
  // Failing the last of the three libraries leaves two open. Those two must be closed again in
  // reverse order, and the one that did not open must not be closed.
  state.failingPaths = {MacosInputInjector::kApplicationServicesPath};
  injector->moveNormalized(0.5, 0.5);
  injector->mouseButton(QStringLiteral("down"), QStringLiteral("left"));
  injector->mouseWheel(120, false);
  injector->keyEvent(true, 65);
  injector->typeText(QStringLiteral("abc"));
  injector->bindCapture(CaptureBinding{{"screen:0:0"}, QStringLiteral("screen:0:0"), {}, {}});
  EXPECT_EQ(injector->primaryDisplay(), std::nullopt);
  EXPECT_TRUE(injector->listDisplays().empty());
  EXPECT_FALSE(injector->isAccessibilityTrusted());
  EXPECT_FALSE(injector->isScreenCaptureGranted());
  EXPECT_FALSE(injector->requestScreenCapturePermission());
  // Eleven calls have been made by now, so three opens mean that the first failure is remembered.
  EXPECT_EQ(state.opens, 3);
  EXPECT_EQ(state.calls, (Calls{std::string("open ") + MacosInputInjector::kCoreGraphicsPath,
                                std::string("open ") + MacosInputInjector::kCoreFoundationPath,
                                std::string("open ") + MacosInputInjector::kApplicationServicesPath,
                                std::string("close ") + MacosInputInjector::kCoreFoundationPath,
                                std::string("close ") + MacosInputInjector::kCoreGraphicsPath}));
  injector->requestAccessibilityPermission();
  EXPECT_EQ(opens.urls.size(), 1u) << "falls back to the settings pane";
}

TEST_F(MacosInjectorTest, AMissingEventFunctionFailsTheWholeLoad) {
  // All three libraries open and a single lookup fails. The function is needed only for typing,
  // yet the move sends nothing either, because the event functions are loaded as one set.
  state.missingSymbols = {"CGEventKeyboardSetUnicodeString"};
  injector->moveNormalized(0.5, 0.5);
  Calls calls = posted();
  EXPECT_EQ(calls.size(), 3u) << "the three libraries closed again, no events";
  for (const auto& c : calls) EXPECT_EQ(c.rfind("close ", 0), 0u) << c;
}

TEST(MacosInjectorOnThisSystem, TheRealLoaderFailsAndTheBackendStaysInert) {
#if defined(__APPLE__)
  // This returns from the test, so no real input is sent on a Mac.
  GTEST_SKIP() << "the frameworks exist here";
#endif
  OpenScript script;
  MacosInputInjector injector(std::make_unique<DlMacLibraries>(),
                              [&script](QString url) { return scriptedOpen(std::move(url), &script); });
  injector.moveNormalized(0.5, 0.5);
  injector.keyEvent(true, 65);
  injector.typeText(QStringLiteral("x"));
  EXPECT_TRUE(injector.listDisplays().empty());
  EXPECT_FALSE(injector.isAccessibilityTrusted());
  EXPECT_FALSE(injector.isScreenCaptureGranted());
  // Neither address can be started, so both are tried, and the call still has to return without
  // throwing.
  script.answers = {std::nullopt, std::nullopt};
  injector.requestAccessibilityPermission();
  EXPECT_EQ(script.urls.size(), 2u);
}

}  // namespace
}  // namespace halvoren
