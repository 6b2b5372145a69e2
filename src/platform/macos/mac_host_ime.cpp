/*
 * Switches the keyboard to an ASCII-capable input source and back through the Text Input Sources
 * functions. TisApi searches for a suitable source, while MacHostIme loads the functions on first
 * use and holds the source to return to. disable saves the current source before selecting
 * another, and restore reselects it and drops the reference. A non-null _saved means the lock is
 * held, so a second disable changes nothing.
 */
#include "platform/macos/mac_host_ime.h"

#include <QDebug>

#include <array>
#include <string_view>

namespace halvoren {

using namespace macos;

namespace {

constexpr const char* kAsciiCapableKey = "TISInputSourceIsASCIICapable";
constexpr const char* kSourceIdKey = "TISInputSourceID";
constexpr std::array<std::string_view, 3> kPreferredLayouts = {
    "com.apple.keylayout.ABC", "com.apple.keylayout.US", "com.apple.keylayout.USExtended"};

}  // namespace

CFTypeRef TisApi::cfString(const char* text) const {
  return stringCreateWithCString(nullptr, text, kCFStringEncodingUtf8);
}

// CFStringGetCStringPtr may return null even for a valid string, when it has no direct pointer to
// offer; that case is also reported as no value.
std::optional<std::string> TisApi::cfStringValue(CFTypeRef string) const {
  if (!string) return std::nullopt;
  const char* bytes = stringGetCStringPtr(string, kCFStringEncodingUtf8);
  if (!bytes) return std::nullopt;
  return std::string(bytes);
}

bool TisApi::isAsciiCapable(CFTypeRef source) const {
  CFTypeRef key = cfString(kAsciiCapableKey);
  if (!key) return false;
  // The value is borrowed from the source and must not be released; only the key created here is.
  CFTypeRef value = getInputSourceProperty(source, key);
  release(key);
  return value && booleanGetValue(value) != 0;
}

// Returns a reference the caller must release, or null. The source for English is tried first;
// then the list is searched for a preferred layout, with the first ASCII-capable entry as
// fallback. If the list holds a capable German layout and then US, German becomes the fallback,
// but US ends the loop and is returned.
CFTypeRef TisApi::findAsciiInputSource() const {
  if (CFTypeRef language = cfString("en")) {
    CFTypeRef english = copyInputSourceForLanguage(language);
    release(language);
    if (english) {
      if (isAsciiCapable(english)) return english;
      release(english);
    }
  }
  CFTypeRef list = copyInputSourceList(nullptr, 0);
  if (!list) return nullptr;
  CFTypeRef preferred = nullptr;
  CFTypeRef fallback = nullptr;
  const int64_t count = arrayGetCount(list);
  for (int64_t i = 0; i < count && !preferred; ++i) {
    CFTypeRef entry = arrayGetValueAtIndex(list, i);
    if (!entry || !isAsciiCapable(entry)) continue;
    // A source whose identifier cannot be read can still serve as the fallback.
    std::optional<std::string> id;
    if (CFTypeRef key = cfString(kSourceIdKey)) {
      id = cfStringValue(getInputSourceProperty(entry, key));
      release(key);
    }
    bool isPreferred = false;
    for (std::string_view layout : kPreferredLayouts) isPreferred = isPreferred || (id && *id == layout);
    if (isPreferred) {
      preferred = entry;
    } else if (!fallback) {
      fallback = entry;
    }
  }
  CFTypeRef result = preferred ? preferred : fallback;
  // List entries are borrowed, so the chosen one is retained before releasing the list, which
  // could otherwise free it.
  if (result) retain(result);
  release(list);
  return result;
}

MacHostIme::MacHostIme(std::unique_ptr<MacLibraries> libraries) : _libraries(std::move(libraries)) {}

MacHostIme::~MacHostIme() {
  // The user should not be left on the plain layout because the application quit while locked.
  restore();
  if (_libraries) {
    _libraries->close(_coreFoundation);
    _libraries->close(_carbon);
  }
}

std::unique_ptr<MacHostIme> MacHostIme::createSystem() {
  return std::make_unique<MacHostIme>(std::make_unique<DlMacLibraries>());
}

bool MacHostIme::ensure() {
  if (_api) return true;
  // A failed load is remembered, so later calls return at once without opening the libraries or
  // logging again.
  if (_loadAttempted) return false;
  _loadAttempted = true;
  _carbon = _libraries->open(kCarbonPath);
  if (_carbon) _coreFoundation = _libraries->open(kCoreFoundationPath);
  if (!_carbon || !_coreFoundation) {
    qDebug().noquote() << "[ime] Text Input Sources not available; the input-source lock does nothing";
    _libraries->close(_coreFoundation);
    _libraries->close(_carbon);
    // Cleared so the destructor does not close the same handles a second time.
    _carbon = _coreFoundation = nullptr;
    return false;
  }
  TisApi api;
  bool complete = true;
  // Casts each symbol to the type of the field it fills and notes a missing one without stopping.
  auto bind = [&](auto& fn, void* library, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(_libraries->symbol(library, name));
    complete = complete && fn != nullptr;
  };
  bind(api.copyCurrentKeyboardInputSource, _carbon, "TISCopyCurrentKeyboardInputSource");
  bind(api.selectInputSource, _carbon, "TISSelectInputSource");
  bind(api.copyInputSourceForLanguage, _carbon, "TISCopyInputSourceForLanguage");
  bind(api.copyInputSourceList, _carbon, "TISCopyInputSourceList");
  bind(api.getInputSourceProperty, _carbon, "TISGetInputSourceProperty");
  bind(api.release, _coreFoundation, "CFRelease");
  bind(api.retain, _coreFoundation, "CFRetain");
  bind(api.arrayGetCount, _coreFoundation, "CFArrayGetCount");
  bind(api.arrayGetValueAtIndex, _coreFoundation, "CFArrayGetValueAtIndex");
  bind(api.stringCreateWithCString, _coreFoundation, "CFStringCreateWithCString");
  bind(api.stringGetCStringPtr, _coreFoundation, "CFStringGetCStringPtr");
  bind(api.booleanGetValue, _coreFoundation, "CFBooleanGetValue");
  if (!complete) {
    qDebug().noquote() << "[ime] Text Input Sources incomplete; the input-source lock does nothing";
    _libraries->close(_coreFoundation);
    _libraries->close(_carbon);
    _carbon = _coreFoundation = nullptr;
    return false;
  }
  // Published only once each pointer is bound, so a set _api can be called without further tests.
  _api = api;
  return true;
}

void MacHostIme::clearSaved() {
  if (_saved && _api) _api->release(_saved);
  _saved = nullptr;
}

void MacHostIme::disable() {
  // Saving again while locked would replace the user's own source with the plain layout.
  if (!ensure() || _saved) return;
  CFTypeRef current = _api->copyCurrentKeyboardInputSource();
  if (!current) return;
  _saved = current;
  CFTypeRef target = _api->findAsciiInputSource();
  // Without a plain layout the current source stays; restoring reselects it, which changes nothing.
  if (!target) return;
  const int32_t status = _api->selectInputSource(target);
  _api->release(target);
  // The switch did not happen, so there is nothing to restore, and a later disable may try again.
  if (status != 0) clearSaved();
}

void MacHostIme::restore() {
  if (!_saved || !ensure()) return;
  _api->selectInputSource(_saved);
  // The reference is dropped whatever the selection returned, which lets the next disable save a
  // new source.
  clearSaved();
}

}  // namespace halvoren
