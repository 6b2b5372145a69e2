// The input-source lock: the facade's lock count, and the macOS backend's choice of source
// against fake Text Input Sources frameworks that count every reference.
#include "services/viewer/host_ime.h"
#include "platform/linux/linux_ime_lock.h"
#include "platform/macos/mac_host_ime.h"

#include "fake_ime_lock.h"

#include <QCoreApplication>
#include <QInputMethodQueryEvent>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>

namespace halvoren {
namespace {

using namespace macos;

// The hide callback and the backend write to the same list, so the rows check the order of the
// calls as well as their number. For "LLU" the count runs 1, 2, 1: the first L hides and disables,
// and the inner pair leaves no trace.
TEST(HostImeLockCount, OnlyOuterLockAndUnlockReachTheBackend) {
  struct Row {
    const char* ops;  // L = lockForRemote, U = unlock
    QStringList backend;
    int count;
  };
  // A stray unlock must leave the count at 0. In "ULU" the first U does nothing, so the L after it
  // is still an outer lock; a count of -1 would turn that L into a silent step to 0.
  const Row rows[] = {
      {"L", {"hide", "disable"}, 1},
      {"LU", {"hide", "disable", "hide", "restore"}, 0},
      {"LLU", {"hide", "disable"}, 1},
      {"LLUU", {"hide", "disable", "hide", "restore"}, 0},
      {"U", {}, 0},
      {"ULU", {"hide", "disable", "hide", "restore"}, 0},
      {"LUUL", {"hide", "disable", "hide", "restore", "hide", "disable"}, 1},
  };
  for (const Row& row : rows) {
    test::FakeImeLock backend;
    // The callback holds a reference to backend, which is declared first and so outlives ime.
    HostIme ime(backend, [&backend] { backend.calls << "hide"; });
    for (const char* op = row.ops; *op; ++op) {
      if (*op == 'L') {
        ime.lockForRemote();
      } else {
        ime.unlock();
      }
    }
    EXPECT_EQ(backend.calls, row.backend) << row.ops;
    EXPECT_EQ(ime.lockCount(), row.count) << row.ops;
  }
}

// The hide callback is a courtesy step: its exception has to be caught inside lockForRemote(), and
// disable() must still follow. If it escaped, the lock would be counted or not without the input
// source being switched.
TEST(HostImeLockCount, FailingTextInputHideDoesNotStopTheSwitch) {
  test::FakeImeLock backend;
  HostIme ime(backend, [] { throw std::runtime_error("no text input"); });
  ime.lockForRemote();
  EXPECT_EQ(backend.calls, QStringList{"disable"});
}

// A capture view that, like any focus target with input enabled, takes composed text.
class TextTakingView : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::InputMethodQuery) return QObject::event(e);
    auto* query = static_cast<QInputMethodQueryEvent*>(e);
    query->setValue(Qt::ImEnabled, true);
    query->setValue(Qt::ImHints, int(Qt::ImhNone));
    // An arbitrary value that a lock would not produce by itself, so finding it in the answer
    // proves the view was still asked.
    query->setValue(Qt::ImCursorPosition, 5);
    query->accept();
    return true;
  }
};

QVariantMap ask(QObject& view) {
  QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImHints | Qt::ImCursorPosition);
  // Sent through the application rather than by calling event() directly, because event filters on
  // the view run only on this path.
  QCoreApplication::sendEvent(&view, &query);
  // The hints are reduced to the one bit the lock is expected to add, so other hints do not affect
  // the comparison.
  return {{"enabled", query.value(Qt::ImEnabled)},
          {"latinOnly", (query.value(Qt::ImHints).toInt() & Qt::ImhLatinOnly) != 0},
          {"cursor", query.value(Qt::ImCursorPosition)}};
}

// Two locks are taken so that the first unlock leaves the count at 1, where the view must still
// refuse text. The second unlock brings back the view's own answers.
TEST(LinuxImeLock, CaptureViewsRefuseComposedTextOnlyWhileLocked) {
  LinuxImeLock backend;
  HostIme ime(backend);
  TextTakingView view;
  // Held by pointer so that it can be destroyed in the middle of the lock. The unlocks afterwards
  // must not touch the registered view that is gone.
  auto later = std::make_unique<TextTakingView>();
  ime.addCaptureView(&view);
  ime.addCaptureView(later.get());
  ime.addCaptureView(&view);  // a second registration changes nothing
  EXPECT_EQ(ask(view).value("enabled"), true);

  ime.lockForRemote();
  ime.lockForRemote();
  EXPECT_TRUE(backend.locked());
  const QVariantMap locked = ask(view);
  EXPECT_EQ(locked.value("enabled"), false);
  EXPECT_EQ(locked.value("latinOnly"), true);
  EXPECT_EQ(locked.value("cursor"), 5);  // everything else is still the view's own answer
  later.reset();                         // a view may go away while locked

  ime.unlock();
  EXPECT_EQ(ask(view).value("enabled"), false);
  ime.unlock();
  EXPECT_FALSE(backend.locked());
  EXPECT_EQ(ask(view).value("enabled"), true);
  EXPECT_EQ(ask(view).value("latinOnly"), false);
}

// CoreFoundation objects of the fake: input sources, strings, booleans and lists.
struct FakeObject {
  std::string kind;      // "source", "string", "bool", "list"
  std::string text;      // source name, string value
  bool flag = false;     // a source's ASCII capability; a boolean's value
  bool readable = true;  // a string whose bytes cannot be read directly
  // Raised by the Copy and Create fakes and by CFRetain, lowered by CFRelease. Reaching zero frees
  // nothing, so a wrong count can still be read and reported after the test.
  int refs = 0;
  // Borrowed pointers: the list takes no references to its items, and an entry may be null.
  std::vector<FakeObject*> items;
  // This and asciiValue are handed out by fProperty without a new reference, so the caller must
  // not release them.
  FakeObject* idString = nullptr;
  FakeObject* asciiValue = nullptr;
};

// The state of the pretend system. The fake framework functions are plain C functions without a
// context argument, so they reach it through the global tis.
struct FakeTis {
  // A deque keeps the addresses of its elements when it grows at the end. The pointers in current,
  // enabled and baseline rely on that; a vector would invalidate them.
  std::deque<FakeObject> objects;
  FakeObject* current = nullptr;
  FakeObject* english = nullptr;
  std::vector<FakeObject*> enabled;
  int32_t selectStatus = 0;
  bool missingCarbon = false;
  // Names in the order of the attempts, including those answered with an error status.
  std::vector<std::string> selected;
  std::map<const void*, int> baseline;

  FakeObject* make(std::string kind, std::string text = {}, bool flag = false, bool readable = true) {
    FakeObject& o = objects.emplace_back();
    o.kind = std::move(kind);
    o.text = std::move(text);
    o.flag = flag;
    o.readable = readable;
    return &o;
  }
  // A source the system holds one reference to.
  FakeObject* source(const std::string& name, bool ascii, std::optional<std::string> id = {}) {
    // Without an id the source still has an ID string, but its bytes cannot be read directly. That
    // exercises a null from CFStringGetCStringPtr, not a missing property.
    FakeObject* s = make("source", name, ascii);
    s->refs = 1;
    s->asciiValue = make("bool", "", ascii);
    s->asciiValue->refs = 1;
    if (id) {
      s->idString = make("string", *id);
      s->idString->refs = 1;
    } else {
      s->idString = make("string", "", false, false);
      s->idString->refs = 1;
    }
    return s;
  }
  // Call it after the sources are built and before the backend exists. Objects made later have no
  // baseline and are expected to end at 0 references.
  void snapshot() {
    for (auto& o : objects) baseline[&o] = o.refs;
  }
  // Every object is back to the references it had before the lock; created ones are gone.
  std::string unbalanced() const {
    std::string out;
    for (const auto& o : objects) {
      auto it = baseline.find(&o);
      // Both directions are caught: a list that was created and never released shows up as
      // "list:=1 ", and a source released once too often as "source:pinyin=0 ".
      const int expected = it == baseline.end() ? 0 : it->second;
      if (o.refs != expected) out += o.kind + ":" + o.text + "=" + std::to_string(o.refs) + " ";
    }
    return out;
  }
};

FakeTis* tis = nullptr;

FakeObject* obj(CFTypeRef ref) {
  return const_cast<FakeObject*>(static_cast<const FakeObject*>(ref));
}

// Follows the Copy rule: the caller owns the added reference and has to release it.
CFTypeRef fCopyCurrent() {
  if (!tis->current) return nullptr;
  ++tis->current->refs;
  return tis->current;
}
int32_t fSelect(CFTypeRef source) {
  // Recorded before the status is returned, so a failed switch is visible too. The current source
  // is not changed here; a test that needs that sets it itself.
  tis->selected.push_back(obj(source)->text);
  return tis->selectStatus;
}
CFTypeRef fForLanguage(CFTypeRef language) {
  EXPECT_EQ(obj(language)->text, "en");
  if (!tis->english) return nullptr;
  ++tis->english->refs;
  return tis->english;
}
CFTypeRef fList(CFTypeRef properties, uint8_t includeAll) {
  // A null filter together with 0 asks for the enabled sources only, not for all that are
  // installed.
  EXPECT_EQ(properties, nullptr);
  EXPECT_EQ(includeAll, 0);
  FakeObject* list = tis->make("list");
  list->refs = 1;
  list->items = tis->enabled;
  return list;
}
// Follows the Get rule, so no count changes. The key is read as a fake string, so it has to come
// from fString.
CFTypeRef fProperty(CFTypeRef source, CFTypeRef key) {
  const std::string& k = obj(key)->text;
  if (k == "TISInputSourceIsASCIICapable") return obj(source)->asciiValue;
  if (k == "TISInputSourceID") return obj(source)->idString;
  return nullptr;
}
void fRelease(CFTypeRef o) {
  // The check does not stop the test, so the count may drop below zero and then also appears in
  // unbalanced().
  EXPECT_GT(obj(o)->refs, 0) << obj(o)->kind << " " << obj(o)->text << " released too often";
  --obj(o)->refs;
}
CFTypeRef fRetain(CFTypeRef o) {
  ++obj(o)->refs;
  return o;
}
int64_t fCount(CFTypeRef list) {
  return int64_t(obj(list)->items.size());
}
CFTypeRef fAt(CFTypeRef list, int64_t i) {
  // at() throws on an index outside the list, so a loop that runs past fCount cannot go unnoticed.
  return obj(list)->items.at(size_t(i));
}
CFTypeRef fString(CFTypeRef, const char* bytes, uint32_t encoding) {
  EXPECT_EQ(encoding, 0x08000100u);
  FakeObject* s = tis->make("string", bytes);
  s->refs = 1;
  return s;
}
const char* fCString(CFTypeRef s, uint32_t) {
  return obj(s)->readable ? obj(s)->text.c_str() : nullptr;
}
uint8_t fBool(CFTypeRef b) {
  return obj(b)->flag ? 1 : 0;
}

class FakeTisLibraries : public MacLibraries {
 public:
  void* open(const char* path) override {
    // The handles are the addresses of two members, which lets symbol() tell the libraries apart.
    // Only Carbon can be made to fail; CoreFoundation still opens in that case.
    if (std::string(path) == MacHostIme::kCarbonPath) return tis->missingCarbon ? nullptr : &carbon;
    if (std::string(path) == MacHostIme::kCoreFoundationPath) return &coreFoundation;
    return nullptr;
  }
  void* symbol(void* library, const char* name) override {
    static const std::map<std::string, void*> carbonSymbols = {
        {"TISCopyCurrentKeyboardInputSource", reinterpret_cast<void*>(&fCopyCurrent)},
        {"TISSelectInputSource", reinterpret_cast<void*>(&fSelect)},
        {"TISCopyInputSourceForLanguage", reinterpret_cast<void*>(&fForLanguage)},
        {"TISCopyInputSourceList", reinterpret_cast<void*>(&fList)},
        {"TISGetInputSourceProperty", reinterpret_cast<void*>(&fProperty)}};
    static const std::map<std::string, void*> cfSymbols = {
        {"CFRelease", reinterpret_cast<void*>(&fRelease)},
        {"CFRetain", reinterpret_cast<void*>(&fRetain)},
        {"CFArrayGetCount", reinterpret_cast<void*>(&fCount)},
        {"CFArrayGetValueAtIndex", reinterpret_cast<void*>(&fAt)},
        {"CFStringCreateWithCString", reinterpret_cast<void*>(&fString)},
        {"CFStringGetCStringPtr", reinterpret_cast<void*>(&fCString)},
        {"CFBooleanGetValue", reinterpret_cast<void*>(&fBool)}};
    const auto& table = library == &carbon ? carbonSymbols : cfSymbols;
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
  }
  void close(void*) override {}

 private:
  // The values are never read; the two members exist for their distinct addresses.
  int carbon = 0;
  int coreFoundation = 0;
};

struct SourceCase {
  const char* name;
  std::function<void(FakeTis&)> setUp;
  std::string afterLock;    // sources selected by the lock
  std::string afterUnlock;  // sources selected by the unlock
};

class MacHostImeTest : public testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override { tis = &fake; }
  void TearDown() override { tis = nullptr; }
  // Joins the names with commas and clears them, so a call reports just the selections since the
  // previous one.
  std::string takeSelected() {
    std::string out;
    for (const auto& s : fake.selected) out += (out.empty() ? "" : ",") + s;
    fake.selected.clear();
    return out;
  }
  FakeTis fake;
};

TEST_P(MacHostImeTest, SelectsAndRestores) {
  GetParam().setUp(fake);
  fake.snapshot();
  {
    MacHostIme ime(std::make_unique<FakeTisLibraries>());
    ime.disable();
    EXPECT_EQ(takeSelected(), GetParam().afterLock);
    ime.restore();
    EXPECT_EQ(takeSelected(), GetParam().afterUnlock);
    EXPECT_FALSE(ime.hasSavedSource());
  }
  EXPECT_EQ(takeSelected(), "");
  EXPECT_EQ(fake.unbalanced(), "");
}

// The rows fix an order of choice: the source for "en" if it is ASCII capable, then a preferred
// layout from the list, then the first ASCII capable entry, and otherwise no switch.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacHostImeTest,
    testing::Values(
        SourceCase{"ChineseWithAbc",
                   [](FakeTis& f) {
                     f.current = f.source("pinyin", false, "com.apple.inputmethod.SCIM.ITABC");
                     f.enabled = {f.current, f.source("abc", true, "com.apple.keylayout.ABC")};
                   },
                   "abc", "pinyin"},
        SourceCase{"NoAsciiSourceKeepsTheCurrentOne",
                   [](FakeTis& f) {
                     // Nothing is selected on lock, yet pinyin is still saved and selected again
                     // on unlock.
                     f.current = f.source("pinyin", false, "com.apple.inputmethod.SCIM.ITABC");
                     f.enabled = {f.current, f.source("kotoeri", false, "com.apple.inputmethod.Kotoeri")};
                   },
                   "", "pinyin"},
        SourceCase{"EnglishSourceWinsOverListedUs",
                   [](FakeTis& f) {
                     f.current = f.source("pinyin", false);
                     f.english = f.source("british", true, "com.apple.keylayout.British");
                     f.enabled = {f.current, f.source("us", true, "com.apple.keylayout.US")};
                   },
                   "british", "pinyin"},
        SourceCase{"EnglishSourceNotAsciiFallsToTheList",
                   [](FakeTis& f) {
                     f.current = f.source("pinyin", false);
                     f.english = f.source("odd", false);
                     f.enabled = {f.current, f.source("usx", true, "com.apple.keylayout.USExtended")};
                   },
                   "usx", "pinyin"},
        SourceCase{"PreferredLayoutBeatsAnEarlierAsciiOne",
                   [](FakeTis& f) {
                     f.current = f.source("pinyin", false);
                     // Dvorak comes first and would win by position, but the US layout is
                     // preferred by its ID. The null entry between them has to be skipped.
                     f.enabled = {f.source("dvorak", true, "com.apple.keylayout.Dvorak"), nullptr,
                                  f.source("us", true, "com.apple.keylayout.US")};
                   },
                   "us", "pinyin"},
        SourceCase{"FirstAsciiOneWithoutPreferredLayout",
                   [](FakeTis& f) {
                     f.current = f.source("pinyin", false);
                     f.enabled = {f.current, f.source("dvorak", true, "com.apple.keylayout.Dvorak"),
                                  f.source("unreadable", true),
                                  f.source("colemak", true, "com.apple.keylayout.Colemak")};
                   },
                   "dvorak", "pinyin"},
        SourceCase{
            "UnreadableIdIsNotPreferred",
            [](FakeTis& f) {
              f.current = f.source("pinyin", false);
              f.enabled = {f.source("unreadable", true), f.source("abc", true, "com.apple.keylayout.ABC")};
            },
            "abc", "pinyin"},
        SourceCase{"FailedSwitchForgetsTheSavedSource",
                   [](FakeTis& f) {
                     f.current = f.source("pinyin", false);
                     f.enabled = {f.source("abc", true, "com.apple.keylayout.ABC")};
                     // Any non-zero status means failure. "abc" is still listed because the
                     // attempt was recorded, while the unlock has nothing to go back to. The
                     // dropped source must be released all the same.
                     f.selectStatus = -50;
                   },
                   "abc", ""},
        SourceCase{"NoCurrentSource",
                   [](FakeTis& f) { f.enabled = {f.source("abc", true, "com.apple.keylayout.ABC")}; }, "",
                   ""},
        SourceCase{"FrameworksMissing",
                   [](FakeTis& f) {
                     f.missingCarbon = true;
                     f.current = f.source("pinyin", false);
                     f.enabled = {f.source("abc", true, "com.apple.keylayout.ABC")};
                   },
                   "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacHostImeTest, SecondDisableKeepsTheFirstSavedSource) {
  fake.current = fake.source("pinyin", false);
  FakeObject* abc = fake.source("abc", true, "com.apple.keylayout.ABC");
  fake.enabled = {fake.current, abc};
  fake.snapshot();
  {
    MacHostIme ime(std::make_unique<FakeTisLibraries>());
    ime.disable();
    fake.current = abc;  // the system now reports the plain layout
    // If this call saved again, it would overwrite pinyin with abc, and restore() would leave the
    // user on the wrong source. It must not select either, hence "abc" and not "abc,abc".
    ime.disable();
    EXPECT_EQ(takeSelected(), "abc");
    ime.restore();
    EXPECT_EQ(takeSelected(), "pinyin");
  }
  EXPECT_EQ(fake.unbalanced(), "");
}

TEST_F(MacHostImeTest, QuittingWhileLockedReselectsTheSavedSource) {
  fake.current = fake.source("pinyin", false);
  fake.enabled = {fake.source("abc", true, "com.apple.keylayout.ABC")};
  fake.snapshot();
  {
    MacHostIme ime(std::make_unique<FakeTisLibraries>());
    ime.disable();
    // Drops the "abc" of the lock, so the check after the scope sees just what the destructor
    // selected.
    takeSelected();
  }
  EXPECT_EQ(takeSelected(), "pinyin");
  EXPECT_EQ(fake.unbalanced(), "");
}

}  // namespace
}  // namespace halvoren
