#pragma once

#include "core/secret_store.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace halvoren {

// The Security and CoreFoundation entry points the keychain store calls, reached by dlopen so
// this compiles and links everywhere. Types are reduced to what crosses the boundary; the
// constants are the values of the frameworks' exported variables. Tests fill the table with
// fakes.
struct KeychainApi {
  using CFTypeRef = const void*;
  using CFIndex = long;
  using OSStatus = std::int32_t;

  static constexpr OSStatus errSecSuccess = 0;
  static constexpr OSStatus errSecItemNotFound = -25300;
  static constexpr OSStatus errSecDuplicateItem = -25299;
  static constexpr std::uint32_t kCFStringEncodingUTF8 = 0x08000100;

  CFTypeRef (*CFStringCreateWithBytes)(CFTypeRef allocator, const unsigned char* bytes, CFIndex length,
                                       std::uint32_t encoding, unsigned char isExternal) = nullptr;
  CFTypeRef (*CFDataCreate)(CFTypeRef allocator, const unsigned char* bytes, CFIndex length) = nullptr;
  const unsigned char* (*CFDataGetBytePtr)(CFTypeRef data) = nullptr;
  CFIndex (*CFDataGetLength)(CFTypeRef data) = nullptr;
  unsigned long (*CFGetTypeID)(CFTypeRef object) = nullptr;
  unsigned long (*CFDataGetTypeID)() = nullptr;
  CFTypeRef (*CFDictionaryCreate)(CFTypeRef allocator, const void** keys, const void** values, CFIndex count,
                                  const void* keyCallBacks, const void* valueCallBacks) = nullptr;
  void (*CFRelease)(CFTypeRef object) = nullptr;

  OSStatus (*SecItemCopyMatching)(CFTypeRef query, CFTypeRef* result) = nullptr;
  OSStatus (*SecItemAdd)(CFTypeRef attributes, CFTypeRef* result) = nullptr;
  OSStatus (*SecItemUpdate)(CFTypeRef query, CFTypeRef attributesToUpdate) = nullptr;
  OSStatus (*SecItemDelete)(CFTypeRef query) = nullptr;

  CFTypeRef kSecClass = nullptr;
  CFTypeRef kSecClassGenericPassword = nullptr;
  CFTypeRef kSecAttrService = nullptr;
  CFTypeRef kSecAttrAccount = nullptr;
  CFTypeRef kSecValueData = nullptr;
  CFTypeRef kSecReturnData = nullptr;
  CFTypeRef kSecMatchLimit = nullptr;
  CFTypeRef kSecMatchLimitOne = nullptr;
  CFTypeRef kCFBooleanTrue = nullptr;
  const void* kCFTypeDictionaryKeyCallBacks = nullptr;
  const void* kCFTypeDictionaryValueCallBacks = nullptr;

  // Keeps the frameworks loaded for as long as the table is in use.
  std::shared_ptr<void> libraries;

  // Loads both frameworks by absolute path. Null (with the reason in *error) when either is
  // missing or lacks a symbol, as on every system but macOS.
  static std::shared_ptr<const KeychainApi> load(QString* error = nullptr);
};

// Credentials in the login keychain: one generic-password item per key, with this
// application's service name and the key as the account, the value stored as UTF-8 text.
class KeychainSecretStore final : public SecretStore {
 public:
  static QString defaultServiceName() { return QStringLiteral("Halvoren"); }

  // Loads the frameworks; when that fails the store is unavailable and every operation throws
  // SecretStoreUnavailable.
  explicit KeychainSecretStore(QString service = defaultServiceName());
  // With a given table (tests); a null table means unavailable.
  KeychainSecretStore(std::shared_ptr<const KeychainApi> api, QString service);

  bool available() const { return _api != nullptr; }

  std::optional<QString> read(const QString& key) override;
  void write(const QString& key, const QString& value) override;
  void remove(const QString& key) override;
  QString backendName() const override { return QStringLiteral("keychain"); }

 private:
  const KeychainApi& api() const;

  std::shared_ptr<const KeychainApi> _api;
  QString _service;
  QString _loadError;
};

}  // namespace halvoren
