/*
 * Turns remote pointer, wheel, key and text input into CoreGraphics events. Public operations
 * first go through ensure, which loads the frameworks and fills _api; the post helpers use _api
 * unchecked and so rely on that call. _pointer and _heldKeys remember the last position and what
 * is pressed, which gives button events their place and lets releaseAll undo them. Permission
 * checks look up their functions by name on each call, and settings pages are opened by trying a
 * list of URLs in turn.
 */
#include "platform/macos/macos_input_injector.h"

#include "core/async/process_runner.h"
#include "platform/macos/mac_key_table.h"

#include <QDebug>

#include <cmath>

namespace halvoren {

using namespace macos;
using pointer_rules::PointerButton;

namespace {

// Applies to each URL separately, so trying both addresses of a settings page can take twice this
// long.
constexpr Ms kOpenLimit{30000};

// Built outside the coroutine: g++ 12 rejects QStringLiteral inside coroutine bodies.
Task<ProcessResult> runSystemOpen(const QString& url, Clock& clock) {
  return runProcess(QStringLiteral("/usr/bin/open"), QStringList{url}, kOpenLimit, clock);
}

// The clock must stay alive until the task ends. The exit code only counts after a normal exit, so
// a crashed process is a failure even if its code is 0.
Task<bool> openWithSystemOpen(QString url, Clock* clock) {
  ProcessResult r = co_await runSystemOpen(url, *clock);
  co_return r.exitStatus == QProcess::NormalExit&& r.exitCode == 0;
}

// Free and holding its own copy of the opener, so a wait that outlives the injector touches
// nothing of it.
Task<void> openFirstWorking(MacosInputInjector::UrlOpener opener, QStringList urls) {
  // Stops at the first URL that opens. A false result or a standard exception moves on to the
  // next, and if none works the task still ends normally.
  for (const QString& url : urls) {
    try {
      if (co_await opener(url)) co_return;
    } catch (const std::exception& e) {
      qDebug().noquote() << "[input] cannot open settings:" << e.what();
    }
  }
}

struct ButtonEvents {
  int32_t down;
  int32_t up;
  int32_t dragged;
  int32_t number;
};

// CoreGraphics has own event types for left and right only. The middle button uses the "other"
// types, and number 2 says which button is meant.
ButtonEvents eventsFor(PointerButton b) {
  using E = MacosInputInjector;
  switch (b) {
    case PointerButton::Right:
      return {E::RightMouseDown, E::RightMouseUp, E::RightMouseDragged, 1};
    case PointerButton::Middle:
      return {E::OtherMouseDown, E::OtherMouseUp, E::OtherMouseDragged, 2};
    case PointerButton::Left:
      break;
  }
  // Left leaves the switch to end here, as would a value outside the enumeration.
  return {E::LeftMouseDown, E::LeftMouseUp, E::LeftMouseDragged, 0};
}

}  // namespace

// The order is the order of preference, because openFirstWorking stops at the first success.
const QStringList& MacosInputInjector::accessibilitySettingsUrls() {
  // The older pane address first, then the one of newer systems.
  static const QStringList urls{
      QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"),
      QStringLiteral(
          "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Accessibility"),
  };
  return urls;
}

const QStringList& MacosInputInjector::screenCaptureSettingsUrls() {
  // Here the newer address comes first.
  static const QStringList urls{
      QStringLiteral(
          "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture"),
      QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"),
  };
  return urls;
}

MacosInputInjector::MacosInputInjector(std::unique_ptr<MacLibraries> libraries, UrlOpener opener)
    : _libraries(std::move(libraries)), _opener(std::move(opener)) {}

// Pending settings openers are cancelled before anything is torn down. The libraries are then
// closed in the reverse of their opening order; after a failed load the handles are null and are
// skipped.
MacosInputInjector::~MacosInputInjector() {
  _scope.cancelAll();
  for (void* library : {_applicationServices, _coreFoundation, _coreGraphics})
    if (library) _libraries->close(library);
}

// The opener keeps a reference to the clock, which must outlive the injector and any opener task
// still running.
std::unique_ptr<MacosInputInjector> MacosInputInjector::createSystem(Clock& clock) {
  return std::make_unique<MacosInputInjector>(std::make_unique<DlMacLibraries>(), [&clock](QString url) {
    return openWithSystemOpen(std::move(url), &clock);
  });
}

// A missing symbol comes back as a null function pointer, so test the result before calling it.
template <class Fn>
Fn MacosInputInjector::lookup(void* library, const char* name) {
  return reinterpret_cast<Fn>(_libraries->symbol(library, name));
}

bool MacosInputInjector::ensure() {
  if (_loadAttempted) return _api.has_value();
  // Marked first: a failed load is not retried on every injected event.
  _loadAttempted = true;

  // Each library is opened only if the one before it was, so a non-null _applicationServices means
  // that all three are open.
  _coreGraphics = _libraries->open(kCoreGraphicsPath);
  if (_coreGraphics) _coreFoundation = _libraries->open(kCoreFoundationPath);
  if (_coreFoundation) _applicationServices = _libraries->open(kApplicationServicesPath);

  if (_applicationServices) {
    CgApi api;
    using Self = CgApi;
    api.eventPost = lookup<decltype(Self::eventPost)>(_coreGraphics, "CGEventPost");
    api.release = lookup<decltype(Self::release)>(_coreFoundation, "CFRelease");
    api.createMouseEvent = lookup<decltype(Self::createMouseEvent)>(_coreGraphics, "CGEventCreateMouseEvent");
    api.createScrollWheelEvent2 =
        lookup<decltype(Self::createScrollWheelEvent2)>(_coreGraphics, "CGEventCreateScrollWheelEvent2");
    api.createKeyboardEvent =
        lookup<decltype(Self::createKeyboardEvent)>(_coreGraphics, "CGEventCreateKeyboardEvent");
    api.keyboardSetUnicodeString =
        lookup<decltype(Self::keyboardSetUnicodeString)>(_coreGraphics, "CGEventKeyboardSetUnicodeString");
    api.getActiveDisplayList =
        lookup<decltype(Self::getActiveDisplayList)>(_coreGraphics, "CGGetActiveDisplayList");
    api.displayBounds = lookup<decltype(Self::displayBounds)>(_coreGraphics, "CGDisplayBounds");
    api.mainDisplayId = lookup<decltype(Self::mainDisplayId)>(_coreGraphics, "CGMainDisplayID");
    // All or nothing: _api is set only when every function was found, which is why the code behind
    // ensure calls them without null checks.
    const bool complete = api.eventPost && api.release && api.createMouseEvent &&
                          api.createScrollWheelEvent2 && api.createKeyboardEvent &&
                          api.keyboardSetUnicodeString && api.getActiveDisplayList && api.displayBounds &&
                          api.mainDisplayId;
    if (complete) {
      _api = api;
      return true;
    }
  }

  // Any failure leaves nothing half-loaded.
  for (void** library : {&_applicationServices, &_coreFoundation, &_coreGraphics}) {
    if (*library) _libraries->close(*library);
    *library = nullptr;
  }
  qDebug() << "[input] CoreGraphics not available; input injection disabled";
  return false;
}

// ---- displays ----

std::vector<DisplayRect> MacosInputInjector::listDisplays() {
  std::vector<DisplayRect> out;
  if (!ensure()) return out;
  uint32_t count = 0;
  _api->getActiveDisplayList(0, nullptr, &count);
  if (count == 0) return out;
  std::vector<uint32_t> ids(count);
  uint32_t returned = count;
  _api->getActiveDisplayList(count, ids.data(), &returned);
  ids.resize(std::min(returned, count));
  for (uint32_t id : ids) {
    const CGRect r = _api->displayBounds(id);
    out.push_back(DisplayRect{r.x, r.y, r.width, r.height});
  }
  return out;
}

std::optional<DisplayRect> MacosInputInjector::primaryDisplay() {
  if (!ensure()) return std::nullopt;
  const CGRect r = _api->displayBounds(_api->mainDisplayId());
  return DisplayRect{r.x, r.y, r.width, r.height};
}

// Stores the rectangle as it is now. If the display later moves or changes size, the binding has
// to be made again. The primary display is passed as a function, so it is queried only if the
// choice calls it.
void MacosInputInjector::bindCapture(const CaptureBinding& binding) {
  _bound = pointer_rules::chooseCaptureDisplay(
      listDisplays(), [this] { return primaryDisplay(); }, binding);
}

void MacosInputInjector::clearCaptureBinding() {
  _bound.reset();
}

// ---- posting ----

pointer_rules::MappedPoint MacosInputInjector::mapped(double nx, double ny) {
  return pointer_rules::toGlobal(nx, ny, _bound ? _bound : primaryDisplay());
}

// The created event belongs to this function and is released after posting; otherwise each pointer
// move would leak one. The other post helpers follow the same rule.
void MacosInputInjector::postMouse(int32_t type, const pointer_rules::MappedPoint& at, int32_t button) {
  CFTypeRef event = _api->createMouseEvent(nullptr, type, CGPoint{at.x, at.y}, button);
  if (!event) return;
  _api->eventPost(kHidEventTap, event);
  _api->release(event);
}

// The 2 is the number of wheels in use: the first scrolls vertically, the second horizontally.
void MacosInputInjector::postScroll(int32_t wheel1, int32_t wheel2) {
  CFTypeRef event = _api->createScrollWheelEvent2(nullptr, kScrollUnitLine, 2, wheel1, wheel2, 0);
  if (!event) return;
  _api->eventPost(kHidEventTap, event);
  _api->release(event);
}

void MacosInputInjector::postKey(uint16_t macKeyCode, bool down) {
  CFTypeRef event = _api->createKeyboardEvent(nullptr, macKeyCode, down ? 1 : 0);
  if (!event) return;
  _api->eventPost(kHidEventTap, event);
  _api->release(event);
}

// The text travels as a string attached to the event, so key code 0 is only a carrier and does not
// type an A. If the down event cannot be created, the up event is still tried.
void MacosInputInjector::postUnicode(const uint16_t* units, int64_t count) {
  for (bool down : {true, false}) {
    CFTypeRef event = _api->createKeyboardEvent(nullptr, 0, down ? 1 : 0);
    if (!event) continue;
    _api->keyboardSetUnicodeString(event, count, units);
    _api->eventPost(kHidEventTap, event);
    _api->release(event);
  }
}

// ---- injection ----

void MacosInputInjector::moveNormalized(double x, double y) {
  if (!ensure()) return;
  // The position is kept because button events arrive without one and are posted where the pointer
  // last was.
  _pointer.x = pointer_rules::clampUnit(x);
  _pointer.y = pointer_rules::clampUnit(y);
  const auto at = mapped(_pointer.x, _pointer.y);
  // While a button is held, macOS expects drag events instead of plain moves. With the right
  // button down this posts RightMouseDragged with number 1.
  if (const auto held = _pointer.dragButton()) {
    const auto e = eventsFor(*held);
    postMouse(e.dragged, at, e.number);
  } else {
    postMouse(MouseMoved, at, 0);
  }
}

void MacosInputInjector::mouseButton(const QString& action, const QString& button) {
  if (!ensure()) return;
  const bool down = action == QLatin1String("down");
  // Unknown actions are dropped before _pointer changes, so the recorded state matches what was
  // posted.
  if (!down && action != QLatin1String("up")) return;
  const auto which = pointer_rules::pointerButtonFromName(button);
  const auto e = eventsFor(which);
  _pointer.setPressed(which, down);
  postMouse(down ? e.down : e.up, mapped(_pointer.x, _pointer.y), e.number);
}

void MacosInputInjector::mouseWheel(int delta, bool horizontal) {
  // A zero delta returns before the frameworks are loaded.
  if (delta == 0 || !ensure()) return;
  const int lines = pointer_rules::wheelLines(delta);
  postScroll(horizontal ? 0 : lines, horizontal ? lines : 0);
}

// Keys without a macOS code return before anything is loaded or recorded. A repeated down is
// posted again but held once in the set, so a single up clears it.
void MacosInputInjector::keyEvent(bool down, int windowsKeyCode) {
  const auto macCode = macos::windowsVkToMac(windowsKeyCode);
  if (!macCode || !ensure()) return;
  const auto code = static_cast<uint16_t>(*macCode);
  postKey(code, down);
  if (down)
    _heldKeys.insert(code);
  else
    _heldKeys.erase(code);
}

void MacosInputInjector::typeText(const QString& text) {
  if (text.isEmpty() || !ensure()) return;
  // Iterating over code points keeps surrogate pairs together, since half a pair in an event of
  // its own is not a character. Nothing enters _heldKeys here, because postUnicode sends the up
  // along with the down.
  for (char32_t cp : text.toUcs4()) {
    uint16_t units[2];
    int64_t count = 1;
    if (cp < 0x10000) {
      units[0] = static_cast<uint16_t>(cp);
    } else {
      // Splits a code point above 0xFFFF into UTF-16. For 0x1F600 the high unit is (0xF600 >> 10)
      // + 0xD800 = 0xD83D and the low unit is 0x200 | 0xDC00 = 0xDE00. The low unit needs no
      // subtraction, as 0x10000 has its low ten bits clear.
      units[0] = static_cast<uint16_t>(((cp - 0x10000) >> 10) + 0xD800);
      units[1] = static_cast<uint16_t>((cp & 0x3FF) | 0xDC00);
      count = 2;
    }
    postUnicode(units, count);
  }
}

// Sends an up for each key and button still recorded as down, so nothing stays pressed on the
// host. Buttons are released at the last pointer position. A second call finds nothing held and
// posts nothing.
void MacosInputInjector::releaseAll() {
  if (!ensure()) return;
  for (uint16_t code : _heldKeys) postKey(code, false);
  _heldKeys.clear();
  for (auto b : {PointerButton::Left, PointerButton::Right, PointerButton::Middle}) {
    const bool held = (b == PointerButton::Left && _pointer.left) ||
                      (b == PointerButton::Right && _pointer.right) ||
                      (b == PointerButton::Middle && _pointer.middle);
    if (!held) continue;
    _pointer.setPressed(b, false);
    const auto e = eventsFor(b);
    postMouse(e.up, mapped(_pointer.x, _pointer.y), e.number);
  }
}

// ---- permissions ----

bool MacosInputInjector::isAccessibilityTrusted() {
  // The result is not needed, because a failed load leaves the handle null and the next line
  // catches that.
  ensure();
  if (!_applicationServices) return false;
  auto trusted = lookup<AxIsProcessTrustedFn>(_applicationServices, "AXIsProcessTrusted");
  return trusted && trusted() != 0;
}

// Tries the system prompt first. If the frameworks, a symbol or one of the created objects is
// missing, it opens the settings page instead.
void MacosInputInjector::requestAccessibilityPermission() {
  if (isAccessibilityTrusted()) return;
  ensure();
  if (!_applicationServices || !_coreFoundation) {
    spawn(_scope, openAccessibilitySettings(), "[input] open accessibility settings");
    return;
  }
  auto trustedWithOptions =
      lookup<AxIsProcessTrustedWithOptionsFn>(_applicationServices, "AXIsProcessTrustedWithOptions");
  auto createString = lookup<CfStringCreateWithCStringFn>(_coreFoundation, "CFStringCreateWithCString");
  auto createDictionary = lookup<CfDictionaryCreateFn>(_coreFoundation, "CFDictionaryCreate");
  auto release = lookup<CfReleaseFn>(_coreFoundation, "CFRelease");
  // This symbol is a variable holding the boolean object, so its address is dereferenced below.
  // The callback tables are structures and are passed by address as they are.
  auto trueSymbol = static_cast<const CFTypeRef*>(_libraries->symbol(_coreFoundation, "kCFBooleanTrue"));
  const void* keyCallBacks = _libraries->symbol(_coreFoundation, "kCFTypeDictionaryKeyCallBacks");
  const void* valueCallBacks = _libraries->symbol(_coreFoundation, "kCFTypeDictionaryValueCallBacks");

  bool prompted = false;
  if (trustedWithOptions && createString && createDictionary && release && trueSymbol && keyCallBacks &&
      valueCallBacks) {
    if (CFTypeRef key = createString(nullptr, "AXTrustedCheckOptionPrompt", kCFStringEncodingUtf8)) {
      const void* keys[1] = {key};
      const void* values[1] = {*trueSymbol};
      CFTypeRef options = createDictionary(nullptr, keys, values, 1, keyCallBacks, valueCallBacks);
      // The dictionary retains its key through the key callbacks, so our own reference can go at
      // once, even if creating the dictionary failed.
      release(key);
      if (options) {
        // Shows the system's own prompt; the answer comes later through isAccessibilityTrusted.
        trustedWithOptions(options);
        release(options);
        prompted = true;
      }
    }
  }
  // Started without waiting; _scope owns the task and the destructor cancels it.
  if (!prompted) spawn(_scope, openAccessibilitySettings(), "[input] open accessibility settings");
}

// Only asks, without showing a prompt. A system that lacks the function reads as not granted.
bool MacosInputInjector::isScreenCaptureGranted() {
  ensure();
  if (!_coreGraphics) return false;
  auto preflight = lookup<PreflightScreenCaptureFn>(_coreGraphics, "CGPreflightScreenCaptureAccess");
  return preflight && preflight() != 0;
}

// Returns early when access exists, so the system is asked only when needed. The handle test
// relies on the check above having attempted the load.
bool MacosInputInjector::requestScreenCapturePermission() {
  if (isScreenCaptureGranted()) return true;
  if (!_coreGraphics) return false;
  auto request = lookup<RequestScreenCaptureFn>(_coreGraphics, "CGRequestScreenCaptureAccess");
  return request && request() != 0;
}

// Not a coroutine itself: the task gets its own copies of the opener and the list, so it does not
// depend on this object.
Task<void> MacosInputInjector::openAccessibilitySettings() {
  return openFirstWorking(_opener, accessibilitySettingsUrls());
}

Task<void> MacosInputInjector::openScreenCaptureSettings() {
  return openFirstWorking(_opener, screenCaptureSettingsUrls());
}

}  // namespace halvoren
