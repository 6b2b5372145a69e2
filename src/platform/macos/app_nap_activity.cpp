/*
 * Begins one NSProcessInfo activity through the Objective-C runtime, which is opened at run time
 * instead of being linked. openObjcRuntime opens libobjc and Foundation and hands out a runtime
 * only when the three functions it needs were found. AppNapActivity owns that runtime; begin looks
 * up the classes, sends the messages in order and keeps the retained token, which also marks the
 * activity as begun. A null runtime is accepted and makes begin return false.
 */
#include "platform/macos/app_nap_activity.h"

#include <QDebug>

namespace halvoren::macos {

namespace {
constexpr const char* kObjcPath = "/usr/lib/libobjc.A.dylib";
constexpr const char* kFoundationPath = "/System/Library/Frameworks/Foundation.framework/Foundation";

class DlObjcRuntime final : public ObjcRuntime {
 public:
  using GetClass = void* (*)(const char*);
  using RegisterSelector = void* (*)(const char*);
  using Send = void* (*)(void*, void*);
  using SendText = void* (*)(void*, void*, const char*);
  using SendOptionsObject = void* (*)(void*, void*, std::uint64_t, void*);

  // Both libraries stay open for the process: the activity's token lives as long.
  DlObjcRuntime(MacLibraries& libraries, void* objc) {
    _getClass = reinterpret_cast<GetClass>(libraries.symbol(objc, "objc_getClass"));
    _selector = reinterpret_cast<RegisterSelector>(libraries.symbol(objc, "sel_registerName"));
    _msgSend = libraries.symbol(objc, "objc_msgSend");
  }
  // Must hold before the other methods are used, since they call through these pointers without a
  // test.
  bool complete() const { return _getClass && _selector && _msgSend; }

  void* getClass(const char* name) override { return _getClass(name); }
  void* selector(const char* name) override { return _selector(name); }
  void* send(void* receiver, void* selector) override {
    return reinterpret_cast<Send>(_msgSend)(receiver, selector);
  }
  void* sendText(void* receiver, void* selector, const char* text) override {
    return reinterpret_cast<SendText>(_msgSend)(receiver, selector, text);
  }
  void* sendOptionsObject(void* receiver, void* selector, std::uint64_t options, void* object) override {
    return reinterpret_cast<SendOptionsObject>(_msgSend)(receiver, selector, options, object);
  }

 private:
  GetClass _getClass = nullptr;
  RegisterSelector _selector = nullptr;
  // Kept untyped because one entry point serves three prototypes; each send method casts it to the
  // one its message needs.
  void* _msgSend = nullptr;
};
}  // namespace

std::unique_ptr<ObjcRuntime> openObjcRuntime(MacLibraries& libraries) {
  void* objc = libraries.open(kObjcPath);
  if (!objc) return nullptr;
  // Foundation registers NSProcessInfo and NSString with the runtime.
  void* foundation = libraries.open(kFoundationPath);
  // Only libobjc is open at this point, so its handle is given back before failure is reported.
  if (!foundation) {
    libraries.close(objc);
    return nullptr;
  }
  auto runtime = std::make_unique<DlObjcRuntime>(libraries, objc);
  if (!runtime->complete()) return nullptr;
  return runtime;
}

AppNapActivity::AppNapActivity(std::unique_ptr<ObjcRuntime> runtime) : _runtime(std::move(runtime)) {}

bool AppNapActivity::begin() {
  // A held token makes repeated calls succeed without beginning a second activity.
  if (_token) return true;
  if (!_runtime) return false;
  void* processInfoClass = _runtime->getClass("NSProcessInfo");
  void* stringClass = _runtime->getClass("NSString");
  // The runtime answers null for a class that is not registered. No token is stored on this or the
  // other failures, so a later call starts again from the top.
  if (!processInfoClass || !stringClass) return false;
  void* info = _runtime->send(processInfoClass, _runtime->selector("processInfo"));
  void* reason = _runtime->sendText(stringClass, _runtime->selector("stringWithUTF8String:"), kReason);
  if (!info || !reason) return false;
  void* token = _runtime->sendOptionsObject(info, _runtime->selector("beginActivityWithOptions:reason:"),
                                            kOptions, reason);
  if (!token) return false;
  // The method returns an object owned by the autorelease pool; keep it for the process.
  _token = _runtime->send(token, _runtime->selector("retain"));
  qDebug().noquote() << "[appnap] activity begun";
  return _token != nullptr;
}

}  // namespace halvoren::macos
