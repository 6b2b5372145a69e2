/*
 * Stores, reads and deletes text secrets as generic-password keychain items, calling Security and
 * CoreFoundation through a table of pointers filled by dlopen and dlsym. KeychainApi::load returns
 * a complete table or none, and the store keeps the reason when there is none. Each operation
 * first passes through api(), which throws if the table is absent, then builds CoreFoundation
 * strings and dictionaries held by CfRef, makes the keychain call and turns an unexpected status
 * into SecretStoreUnavailable. The service and account pair identifies an item in all three
 * operations.
 */
#include "platform/macos/keychain_secret_store.h"

#include <QByteArray>

#include <dlfcn.h>

#include <utility>
#include <vector>

namespace halvoren {

namespace {

constexpr const char* kSecurityPath = "/System/Library/Frameworks/Security.framework/Security";
constexpr const char* kCoreFoundationPath =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

using CFTypeRef = KeychainApi::CFTypeRef;
using OSStatus = KeychainApi::OSStatus;

// Owns one CoreFoundation reference.
class CfRef {
 public:
  // Takes over a reference the caller owns. The table is held by reference, so it must outlive
  // this object.
  CfRef(const KeychainApi& api, CFTypeRef ref) : _api(api), _ref(ref) {}
  // A copy would release the same reference twice.
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  ~CfRef() {
    // CFRelease must not be given null, which is what a lookup without a result leaves here.
    if (_ref) _api.CFRelease(_ref);
  }
  CFTypeRef get() const { return _ref; }
  // For calls that hand back an owned reference. Use it on an empty holder: a reference already
  // held would be overwritten without being released.
  CFTypeRef* out() { return &_ref; }

 private:
  const KeychainApi& _api;
  CFTypeRef _ref;
};

// The caller owns the result. The length is counted in UTF-8 bytes, not characters: a lone "é" is
// passed as 2 bytes. CoreFoundation copies them, so the local buffer may go away on return.
CFTypeRef makeString(const KeychainApi& api, const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  return api.CFStringCreateWithBytes(nullptr, reinterpret_cast<const unsigned char*>(utf8.constData()),
                                     utf8.size(), KeychainApi::kCFStringEncodingUTF8, 0);
}

// The caller owns the result. The pairs are split into two parallel arrays, as CFDictionaryCreate
// expects; with the CFType callbacks the dictionary retains its keys and values, so it does not
// depend on how long the callers' own references live.
CFTypeRef makeDictionary(const KeychainApi& api,
                         const std::vector<std::pair<CFTypeRef, CFTypeRef>>& entries) {
  std::vector<const void*> keys;
  std::vector<const void*> values;
  for (const auto& [k, v] : entries) {
    keys.push_back(k);
    values.push_back(v);
  }
  return api.CFDictionaryCreate(nullptr, keys.data(), values.data(), KeychainApi::CFIndex(keys.size()),
                                api.kCFTypeDictionaryKeyCallBacks, api.kCFTypeDictionaryValueCallBacks);
}

// Does not return, so code after a status check may rely on success. A locked keychain during a
// read gives "keychain lookup failed with status -25308".
[[noreturn]] void failStatus(const char* what, OSStatus status) {
  // errSecInteractionNotAllowed (-25308) is the locked keychain; every other status is
  // passed on as a number for the log.
  throw SecretStoreUnavailable(std::string("keychain ") + what + " failed with status " +
                               std::to_string(status));
}

template <class T>
bool resolve(void* handle, const char* name, T& out) {
  out = reinterpret_cast<T>(::dlsym(handle, name));
  return out != nullptr;
}

// Exported constants are variables; their value is what the calls expect.
template <class T>
bool resolveValue(void* handle, const char* name, T& out) {
  auto* address = reinterpret_cast<const T*>(::dlsym(handle, name));
  if (!address) return false;
  out = *address;
  return out != nullptr;
}

}  // namespace

std::shared_ptr<const KeychainApi> KeychainApi::load(QString* error) {
  auto setError = [&](const QString& e) {
    if (error) *error = e;
    return nullptr;
  };
  void* cf = ::dlopen(kCoreFoundationPath, RTLD_NOW | RTLD_LOCAL);
  if (!cf) return setError(QString::fromLocal8Bit(::dlerror()));
  // From here each early return closes what was opened, because the handle is owned by a shared
  // pointer with dlclose as its deleter.
  std::shared_ptr<void> cfHandle(cf, [](void* h) { ::dlclose(h); });
  void* sec = ::dlopen(kSecurityPath, RTLD_NOW | RTLD_LOCAL);
  if (!sec) return setError(QString::fromLocal8Bit(::dlerror()));
  std::shared_ptr<void> secHandle(sec, [](void* h) { ::dlclose(h); });

  auto api = std::make_shared<KeychainApi>();
  // The chain stops at the first missing symbol and leaves the later pointers null; such a table
  // is dropped below and never reaches a caller.
  bool ok =
      resolve(cf, "CFStringCreateWithBytes", api->CFStringCreateWithBytes) &&
      resolve(cf, "CFDataCreate", api->CFDataCreate) &&
      resolve(cf, "CFDataGetBytePtr", api->CFDataGetBytePtr) &&
      resolve(cf, "CFDataGetLength", api->CFDataGetLength) && resolve(cf, "CFGetTypeID", api->CFGetTypeID) &&
      resolve(cf, "CFDataGetTypeID", api->CFDataGetTypeID) &&
      resolve(cf, "CFDictionaryCreate", api->CFDictionaryCreate) &&
      resolve(cf, "CFRelease", api->CFRelease) && resolveValue(cf, "kCFBooleanTrue", api->kCFBooleanTrue);
  // These two are structures, and CFDictionaryCreate takes their address, so the symbol's address
  // is used as it is and not read through as in resolveValue.
  api->kCFTypeDictionaryKeyCallBacks = ::dlsym(cf, "kCFTypeDictionaryKeyCallBacks");
  api->kCFTypeDictionaryValueCallBacks = ::dlsym(cf, "kCFTypeDictionaryValueCallBacks");
  ok = ok && api->kCFTypeDictionaryKeyCallBacks && api->kCFTypeDictionaryValueCallBacks &&
       resolve(sec, "SecItemCopyMatching", api->SecItemCopyMatching) &&
       resolve(sec, "SecItemAdd", api->SecItemAdd) && resolve(sec, "SecItemUpdate", api->SecItemUpdate) &&
       resolve(sec, "SecItemDelete", api->SecItemDelete) && resolveValue(sec, "kSecClass", api->kSecClass) &&
       resolveValue(sec, "kSecClassGenericPassword", api->kSecClassGenericPassword) &&
       resolveValue(sec, "kSecAttrService", api->kSecAttrService) &&
       resolveValue(sec, "kSecAttrAccount", api->kSecAttrAccount) &&
       resolveValue(sec, "kSecValueData", api->kSecValueData) &&
       resolveValue(sec, "kSecReturnData", api->kSecReturnData) &&
       resolveValue(sec, "kSecMatchLimit", api->kSecMatchLimit) &&
       resolveValue(sec, "kSecMatchLimitOne", api->kSecMatchLimitOne);
  if (!ok) return setError(QStringLiteral("a keychain symbol is missing"));
  // The local handles end with this function; the copies stored in the table keep the libraries
  // mapped, and with them the function pointers.
  api->libraries =
      std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(cfHandle, secHandle);
  return api;
}

KeychainSecretStore::KeychainSecretStore(QString service) : _service(std::move(service)) {
  // Done in the body because load may write to _loadError, which is declared last and so is
  // constructed after the other members.
  _api = KeychainApi::load(&_loadError);
}

KeychainSecretStore::KeychainSecretStore(std::shared_ptr<const KeychainApi> api, QString service)
    : _api(std::move(api)), _service(std::move(service)) {
  if (!_api) _loadError = QStringLiteral("no keychain functions");
}

// The gate for each operation: it throws before a null table could be used and carries the load
// error in the message.
const KeychainApi& KeychainSecretStore::api() const {
  if (!_api) throw SecretStoreUnavailable("keychain unavailable: " + _loadError.toStdString());
  return *_api;
}

std::optional<QString> KeychainSecretStore::read(const QString& key) {
  const KeychainApi& a = api();
  CfRef service(a, makeString(a, _service));
  CfRef account(a, makeString(a, key));
  CfRef query(a, makeDictionary(a, {{a.kSecClass, a.kSecClassGenericPassword},
                                    {a.kSecAttrService, service.get()},
                                    {a.kSecAttrAccount, account.get()},
                                    {a.kSecReturnData, a.kCFBooleanTrue},
                                    {a.kSecMatchLimit, a.kSecMatchLimitOne}}));
  CfRef result(a, nullptr);
  const OSStatus status = a.SecItemCopyMatching(query.get(), result.out());
  // A missing item is an ordinary answer, unlike the other failures, which throw.
  if (status == KeychainApi::errSecItemNotFound) return std::nullopt;
  if (status != KeychainApi::errSecSuccess) failStatus("lookup", status);
  // The type is checked before the CFData functions are used on the result, since calling them on
  // another type is invalid.
  if (!result.get() || a.CFGetTypeID(result.get()) != a.CFDataGetTypeID())
    throw SecretStoreUnavailable("keychain lookup returned no data");
  const auto* bytes = reinterpret_cast<const char*>(a.CFDataGetBytePtr(result.get()));
  // The bytes belong to result, so they are copied into the string before it is released at the
  // end of the scope. An item with no bytes gives an empty string, which differs from nullopt.
  return QString::fromUtf8(bytes, qsizetype(a.CFDataGetLength(result.get())));
}

void KeychainSecretStore::write(const QString& key, const QString& value) {
  const KeychainApi& a = api();
  const QByteArray utf8 = value.toUtf8();
  CfRef service(a, makeString(a, _service));
  CfRef account(a, makeString(a, key));
  CfRef data(a,
             a.CFDataCreate(nullptr, reinterpret_cast<const unsigned char*>(utf8.constData()), utf8.size()));
  CfRef item(a, makeDictionary(a, {{a.kSecClass, a.kSecClassGenericPassword},
                                   {a.kSecAttrService, service.get()},
                                   {a.kSecAttrAccount, account.get()},
                                   {a.kSecValueData, data.get()}}));
  // Adding comes first and its status tells whether the item exists, so no separate lookup is
  // needed. For a key already stored it returns -25299 and the value is replaced below.
  OSStatus status = a.SecItemAdd(item.get(), nullptr);
  if (status == KeychainApi::errSecDuplicateItem) {
    // The update takes the identifying attributes and the changed ones in separate dictionaries,
    // so the new value must stay out of the query. Its status replaces the duplicate one and is
    // checked below.
    CfRef query(a, makeDictionary(a, {{a.kSecClass, a.kSecClassGenericPassword},
                                      {a.kSecAttrService, service.get()},
                                      {a.kSecAttrAccount, account.get()}}));
    CfRef change(a, makeDictionary(a, {{a.kSecValueData, data.get()}}));
    status = a.SecItemUpdate(query.get(), change.get());
  }
  if (status != KeychainApi::errSecSuccess) failStatus("store", status);
}

void KeychainSecretStore::remove(const QString& key) {
  const KeychainApi& a = api();
  CfRef service(a, makeString(a, _service));
  CfRef account(a, makeString(a, key));
  CfRef query(a, makeDictionary(a, {{a.kSecClass, a.kSecClassGenericPassword},
                                    {a.kSecAttrService, service.get()},
                                    {a.kSecAttrAccount, account.get()}}));
  const OSStatus status = a.SecItemDelete(query.get());
  // Removing a key that is not stored counts as done, so the call can be repeated.
  if (status != KeychainApi::errSecSuccess && status != KeychainApi::errSecItemNotFound)
    failStatus("delete", status);
}

}  // namespace halvoren
