/*
 * Tests the keychain-backed secret store without a real keychain by handing it a KeychainApi table
 * that leads to an in-memory fake. The store builds its dictionaries through the fake create
 * calls; the fake Sec calls then find entries in them by key address and read or change a map of
 * items. Every object made raises a live count that its last release lowers. The table's functions
 * reach their state through one file-level pointer, which the fixture sets before each test and
 * clears after checking that the count is back at zero. The last test uses the real loader instead
 * and is skipped on Apple platforms.
 */
#include "platform/macos/keychain_secret_store.h"
#include "support/secret_store_contract.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace halvoren {
namespace {

using CFTypeRef = KeychainApi::CFTypeRef;
using OSStatus = KeychainApi::OSStatus;

// A miniature CoreFoundation: strings, data, booleans and dictionaries with reference counts,
// so the test sees every object the store creates and whether it releases it.
struct FakeObject {
  enum Kind { String, Data, Bool, Dictionary } kind;
  QByteArray bytes;
  // A dictionary holds one reference on each key and value listed here and gives them up when it
  // is destroyed itself.
  std::vector<std::pair<const FakeObject*, const FakeObject*>> entries;
  // Set for the static objects below, which retain and release leave alone, so they are never
  // counted or deleted.
  bool constant = false;
  // Starts at one for the creator, who owes one release for it.
  int refs = 1;
};

// Only the difference between the two matters: data objects report the first, everything else the
// second.
enum : unsigned long { kDataTypeId = 22, kOtherTypeId = 7 };

struct FakeKeychain {
  std::map<std::pair<QByteArray, QByteArray>, QByteArray> items;  // (service, account) -> value
  // Objects made and not yet destroyed; constants do not count.
  int live = 0;
  OSStatus forcedStatus = 0;  // returned by every Sec call when set
  // Names of the Sec calls in order, recorded before a forced status is returned, so failed calls
  // show up too.
  QStringList calls;
};

FakeKeychain* fake = nullptr;

FakeObject constant(FakeObject::Kind kind, const char* name) {
  FakeObject o{kind, name, {}, true, 1};
  return o;
}

FakeObject kClass = constant(FakeObject::String, "class");
FakeObject kGenericPassword = constant(FakeObject::String, "genp");
FakeObject kService = constant(FakeObject::String, "svce");
FakeObject kAccount = constant(FakeObject::String, "acct");
FakeObject kValueData = constant(FakeObject::String, "v_Data");
FakeObject kReturnData = constant(FakeObject::String, "r_Data");
FakeObject kMatchLimit = constant(FakeObject::String, "m_Limit");
FakeObject kMatchLimitOne = constant(FakeObject::String, "m_LimitOne");
FakeObject kTrue = constant(FakeObject::Bool, "true");
// Only the addresses of these are used, to check that the store hands the table's callbacks on. In
// CoreFoundation, null callbacks would leave keys and values unretained.
int keyCallBacks, valueCallBacks;

const FakeObject* obj(CFTypeRef r) {
  return static_cast<const FakeObject*>(r);
}

void retain(const FakeObject* o) {
  if (!o->constant) ++const_cast<FakeObject*>(o)->refs;
}

// Destroys the object when the last reference goes, and a dictionary then releases its entries in
// turn. For a string put into a dictionary the count runs 1, 2, back to 1 when the store lets go,
// and 0 when the dictionary dies. If the store forgot its own release, the string would stay at 1
// and live would not return to zero.
void release(CFTypeRef r) {
  auto* o = const_cast<FakeObject*>(obj(r));
  if (o->constant) return;
  if (--o->refs > 0) return;
  for (auto& [k, v] : o->entries) {
    release(k);
    release(v);
  }
  --fake->live;
  delete o;
}

FakeObject* make(FakeObject::Kind kind, QByteArray bytes) {
  ++fake->live;
  return new FakeObject{kind, std::move(bytes), {}, false, 1};
}

// Compares addresses, not text, so the store has to use the key constants from the table; a string
// of its own with equal bytes would not be found. Gives null when the key is absent.
const FakeObject* lookup(CFTypeRef dict, const FakeObject& key) {
  for (auto& [k, v] : obj(dict)->entries)
    if (k == &key) return v;
  return nullptr;
}

// The item a query or attribute dictionary names; fails the test when it is not a
// generic-password dictionary with service and account.
std::pair<QByteArray, QByteArray> itemKey(CFTypeRef dict) {
  const FakeObject* cls = lookup(dict, kClass);
  const FakeObject* service = lookup(dict, kService);
  const FakeObject* account = lookup(dict, kAccount);
  EXPECT_EQ(cls, &kGenericPassword);
  EXPECT_TRUE(service && account);
  // The ASSERT macros need a function returning void, so the expectations above do not stop
  // anything and the null case has to leave here by itself.
  if (!service || !account) return {};
  return {service->bytes, account->bytes};
}

KeychainApi fakeApi() {
  KeychainApi a;
  a.CFStringCreateWithBytes = [](CFTypeRef, const unsigned char* b, KeychainApi::CFIndex n, std::uint32_t enc,
                                 unsigned char) -> CFTypeRef {
    EXPECT_EQ(enc, KeychainApi::kCFStringEncodingUTF8);
    return make(FakeObject::String, QByteArray(reinterpret_cast<const char*>(b), n));
  };
  a.CFDataCreate = [](CFTypeRef, const unsigned char* b, KeychainApi::CFIndex n) -> CFTypeRef {
    return make(FakeObject::Data, QByteArray(reinterpret_cast<const char*>(b), n));
  };
  a.CFDataGetBytePtr = [](CFTypeRef d) {
    // Points into the object's own bytes, so the store has to copy them before it releases the
    // data object.
    return reinterpret_cast<const unsigned char*>(obj(d)->bytes.constData());
  };
  a.CFDataGetLength = [](CFTypeRef d) { return KeychainApi::CFIndex(obj(d)->bytes.size()); };
  a.CFGetTypeID = [](CFTypeRef o) -> unsigned long {
    return obj(o)->kind == FakeObject::Data ? kDataTypeId : kOtherTypeId;
  };
  a.CFDataGetTypeID = []() -> unsigned long { return kDataTypeId; };
  a.CFDictionaryCreate = [](CFTypeRef, const void** keys, const void** values, KeychainApi::CFIndex n,
                            const void* kcb, const void* vcb) -> CFTypeRef {
    EXPECT_EQ(kcb, &keyCallBacks);
    EXPECT_EQ(vcb, &valueCallBacks);
    FakeObject* d = make(FakeObject::Dictionary, {});
    for (KeychainApi::CFIndex i = 0; i < n; ++i) {
      // Retaining here lets the store release its own references as soon as the dictionary exists.
      retain(obj(keys[i]));
      retain(obj(values[i]));
      d->entries.emplace_back(obj(keys[i]), obj(values[i]));
    }
    return d;
  };
  a.CFRelease = release;

  a.SecItemCopyMatching = [](CFTypeRef query, CFTypeRef* result) -> OSStatus {
    fake->calls << "copy";
    if (fake->forcedStatus) return fake->forcedStatus;
    EXPECT_EQ(lookup(query, kReturnData), &kTrue);
    EXPECT_EQ(lookup(query, kMatchLimit), &kMatchLimitOne);
    auto it = fake->items.find(itemKey(query));
    // The result pointer stays untouched when nothing is found.
    if (it == fake->items.end()) return KeychainApi::errSecItemNotFound;
    *result = make(FakeObject::Data, it->second);
    // The returned data object carries a reference that now belongs to the store; until it is
    // released, live stays above zero.
    return KeychainApi::errSecSuccess;
  };
  a.SecItemAdd = [](CFTypeRef attrs, CFTypeRef*) -> OSStatus {
    fake->calls << "add";
    if (fake->forcedStatus) return fake->forcedStatus;
    const auto key = itemKey(attrs);
    // A second add leaves the stored value as it was and only reports the duplicate, so replacing
    // a value takes an update.
    if (fake->items.count(key)) return KeychainApi::errSecDuplicateItem;
    const FakeObject* data = lookup(attrs, kValueData);
    EXPECT_TRUE(data && data->kind == FakeObject::Data);
    fake->items[key] = data ? data->bytes : QByteArray();
    return KeychainApi::errSecSuccess;
  };
  a.SecItemUpdate = [](CFTypeRef query, CFTypeRef change) -> OSStatus {
    fake->calls << "update";
    if (fake->forcedStatus) return fake->forcedStatus;
    auto it = fake->items.find(itemKey(query));
    if (it == fake->items.end()) return KeychainApi::errSecItemNotFound;
    const FakeObject* data = lookup(change, kValueData);
    EXPECT_TRUE(data && data->kind == FakeObject::Data);
    it->second = data ? data->bytes : QByteArray();
    return KeychainApi::errSecSuccess;
  };
  a.SecItemDelete = [](CFTypeRef query) -> OSStatus {
    fake->calls << "delete";
    if (fake->forcedStatus) return fake->forcedStatus;
    // erase() returns how many entries went, 0 or 1, so deleting an absent item reports not found.
    return fake->items.erase(itemKey(query)) ? KeychainApi::errSecSuccess : KeychainApi::errSecItemNotFound;
  };

  a.kSecClass = &kClass;
  a.kSecClassGenericPassword = &kGenericPassword;
  a.kSecAttrService = &kService;
  a.kSecAttrAccount = &kAccount;
  a.kSecValueData = &kValueData;
  a.kSecReturnData = &kReturnData;
  a.kSecMatchLimit = &kMatchLimit;
  a.kSecMatchLimitOne = &kMatchLimitOne;
  a.kCFBooleanTrue = &kTrue;
  a.kCFTypeDictionaryKeyCallBacks = &keyCallBacks;
  a.kCFTypeDictionaryValueCallBacks = &valueCallBacks;
  return a;
}

class KeychainStoreTest : public ::testing::Test {
 protected:
  // The store member is built before this runs and destroyed after TearDown, both times with the
  // pointer null, so its constructor and destructor must not create or release objects.
  void SetUp() override { fake = &keychain; }
  void TearDown() override {
    EXPECT_EQ(keychain.live, 0) << "CoreFoundation objects leaked";
    fake = nullptr;
  }

  FakeKeychain keychain;
  KeychainSecretStore store{std::make_shared<KeychainApi>(fakeApi()),
                            KeychainSecretStore::defaultServiceName()};
};

TEST_F(KeychainStoreTest, KeepsTheContractWithOneItemPerKey) {
  test::exerciseSecretStoreContract(store, "halvoren");
  // The shared contract has to clean up after itself, since the whole map is compared further
  // down.
  EXPECT_TRUE(keychain.items.empty());

  store.write("halvoren_token", "tok");
  store.write("halvoren_device_password", "密码");
  keychain.calls.clear();
  store.write("halvoren_token", "tok2");  // replaces the item instead of adding a second
  // The add meets the existing item and reports a duplicate, and the update follows; no lookup
  // comes first.
  EXPECT_EQ(keychain.calls, QStringList({"add", "update"}));
  const std::map<std::pair<QByteArray, QByteArray>, QByteArray> expected = {
      {{"Halvoren", "halvoren_token"}, "tok2"},
      {{"Halvoren", "halvoren_device_password"}, QString::fromUtf8("密码").toUtf8()},
  };
  EXPECT_EQ(keychain.items, expected);
}

TEST_F(KeychainStoreTest, KeychainErrorsAreUnavailableNotMissing) {
  store.write("halvoren_token", "tok");
  keychain.forcedStatus = -25308;  // interaction not allowed: the keychain is locked
  EXPECT_THROW(store.read("halvoren_token"), SecretStoreUnavailable);
  EXPECT_THROW(store.write("halvoren_token", "x"), SecretStoreUnavailable);
  EXPECT_THROW(store.remove("halvoren_token"), SecretStoreUnavailable);
  // Forced calls return before they touch the items, so the first value must still be there after
  // the failed write and remove.
  keychain.forcedStatus = 0;
  EXPECT_EQ(store.read("halvoren_token"), "tok");
}

TEST(KeychainLoadTest, WithoutTheFrameworksTheStoreIsUnavailable) {
#ifdef __APPLE__
  GTEST_SKIP() << "the frameworks exist here";
#else
  QString error;
  EXPECT_EQ(KeychainApi::load(&error), nullptr);
  EXPECT_FALSE(error.isEmpty());
  // Building the store without the frameworks does not throw; each operation does, so a caller
  // cannot mistake this state for a secret that was never stored.
  KeychainSecretStore store;
  EXPECT_FALSE(store.available());
  EXPECT_THROW(store.read("halvoren_token"), SecretStoreUnavailable);
  EXPECT_THROW(store.write("halvoren_token", "t"), SecretStoreUnavailable);
  EXPECT_THROW(store.remove("halvoren_token"), SecretStoreUnavailable);
#endif
}

}  // namespace
}  // namespace halvoren
