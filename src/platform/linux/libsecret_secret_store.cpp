#include "platform/linux/libsecret_secret_store.h"

#include "platform/linux/file_secret_store.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

// libsecret's GLib headers use `signals` as an identifier, which Qt defines as a macro.
#undef signals
#include <libsecret/secret.h>

namespace halvoren {

namespace {

const SecretSchema& schema() {
  static const SecretSchema s = [] {
    // Zero-filled, so the attribute after the last one set has a null name, which ends the list
    // for libsecret.
    SecretSchema out{};
    out.name = "app.halvoren.Credential";
    // Without flags the schema name takes part in matching, so changing the name would hide items
    // that are already stored.
    out.flags = SECRET_SCHEMA_NONE;
    out.attributes[0].name = "application";
    out.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    out.attributes[1].name = "key";
    out.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return out;
  }();
  return s;
}

// Owns the GError a call may fill in. GLib expects the pointer to be null on entry, so each call
// gets a fresh one.
struct GErrorPtr {
  GError* error = nullptr;
  ~GErrorPtr() {
    if (error) g_error_free(error);
  }
  QString text() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

// Holds one GObject reference and drops it at scope end. Copying is deleted because two holders
// would release the same reference twice.
template <class T>
struct GObjectPtr {
  T* ptr = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* p) : ptr(p) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() {
    if (ptr) g_object_unref(ptr);
  }
};

// The attribute table names the strings it points to; the QByteArrays keep them alive for
// the duration of one call.
struct Attributes {
  QByteArray application;
  QByteArray key;
  GHashTable* table;

  // The table has no destroy functions, so it frees none of its strings. The byte arrays are
  // declared before it and are filled by the time their pointers go in.
  Attributes(const QString& app, const QString& k)
      : application(app.toUtf8()), key(k.toUtf8()), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("application"), application.data());
    g_hash_table_insert(table, const_cast<char*>("key"), key.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

[[noreturn]] void fail(const char* what, const QString& detail) {
  throw SecretStoreUnavailable(QStringLiteral("%1: %2").arg(QLatin1String(what), detail).toStdString());
}

// One synchronous method call on the Secret Service over the store's own connection.
GVariant* callService(SecretService* service, const char* path, const char* interface, const char* method,
                      GVariant* parameters, const char* replyType, QString* error) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GErrorPtr failure;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path, interface, method, parameters,
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure.error);
  if (!reply && error) *error = failure.text();
  return reply;
}

}  // namespace

// Defined here so that the header needs no libsecret types.
struct LibsecretSecretStore::Impl {
  QString application;
  GObjectPtr<SecretService> service;
};

LibsecretSecretStore::LibsecretSecretStore(QString application) : _impl(std::make_unique<Impl>()) {
  _impl->application = std::move(application);
  GErrorPtr error;
  // A service object of our own rather than libsecret's shared default, so this store's
  // lifetime alone decides when the connection goes away.
  _impl->service.ptr = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                nullptr, &error.error);
  if (!_impl->service.ptr) fail("no Secret Service", error.text());
}

// Must stay in this file, where Impl is complete; unique_ptr cannot delete an incomplete type.
LibsecretSecretStore::~LibsecretSecretStore() = default;

KeyringState LibsecretSecretStore::collectionState(QString* detail) {
  QString text;
  const KeyringState state = [&] {
    // Asked over the bus each time rather than from libsecret's cached proxies, whose Locked
    // property only follows a lock or unlock once a GLib main loop has run.
    GVariant* alias =
        callService(_impl->service.ptr, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                    "ReadAlias", g_variant_new("(s)", SECRET_COLLECTION_DEFAULT), "(o)", &text);
    if (!alias) return KeyringState::unreachable;
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    const QByteArray collection(path);
    g_variant_unref(alias);
    if (collection == "/") {
      text = QStringLiteral("no default collection");
      return KeyringState::noDefaultCollection;
    }
    GVariant* reply =
        callService(_impl->service.ptr, collection.constData(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)", &text);
    if (!reply) return KeyringState::unreachable;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool locked =
        value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    if (locked) {
      text = QStringLiteral("default collection is locked");
      return KeyringState::locked;
    }
    return KeyringState::usable;
  }();
  if (detail) *detail = state == KeyringState::usable ? QString() : text;
  return state;
}

QString LibsecretSecretStore::defaultCollectionProblem() {
  QString detail;
  collectionState(&detail);
  return detail;
}

bool LibsecretSecretStore::holdsLockedItem(const QString& key) {
  Attributes attrs(_impl->application, key);
  GErrorPtr error;
  // Without SECRET_SEARCH_UNLOCK: the search sees locked items without prompting anyone.
  GList* items = secret_service_search_sync(_impl->service.ptr, &schema(), attrs.table, SECRET_SEARCH_ALL,
                                            nullptr, &error.error);
  if (error.error) fail("keyring search failed", error.text());
  bool locked = false;
  for (GList* it = items; it; it = it->next) locked = locked || secret_item_get_locked(SECRET_ITEM(it->data));
  g_list_free_full(items, g_object_unref);
  return locked;
}

std::optional<QString> LibsecretSecretStore::read(const QString& key) {
  Attributes attrs(_impl->application, key);
  GErrorPtr error;
  SecretValue* value =
      secret_service_lookup_sync(_impl->service.ptr, &schema(), attrs.table, nullptr, &error.error);
  if (error.error) fail("keyring lookup failed", error.text());
  if (!value) {
    // Locked items are skipped silently: "nothing" means "not stored" only when no locked
    // item stands for the key.
    if (collectionState() != KeyringState::usable && holdsLockedItem(key))
      throw SecretStoreUnavailable("keyring locked; " + key.toStdString() + " is in it",
                                   SecretStoreUnavailable::Reason::locked);
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  QString text = QString::fromUtf8(bytes, qsizetype(length));
  secret_value_unref(value);
  return text;
}

void LibsecretSecretStore::write(const QString& key, const QString& value) {
  Attributes attrs(_impl->application, key);
  const QByteArray bytes = value.toUtf8();
  // The value keeps its own copy of the bytes, with their length in UTF-8, not in QString
  // characters.
  SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
  const QByteArray label = QStringLiteral("Halvoren: %1").arg(key).toUtf8();
  GErrorPtr error;
  // An item with the same attributes is updated rather than duplicated, so writing a key again
  // replaces its value.
  const gboolean ok =
      secret_service_store_sync(_impl->service.ptr, &schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                label.constData(), secret, nullptr, &error.error);
  secret_value_unref(secret);
  if (!ok) fail("keyring store failed", error.error ? error.text() : QStringLiteral("refused"));
}

void LibsecretSecretStore::remove(const QString& key) {
  Attributes attrs(_impl->application, key);
  GErrorPtr error;
  // FALSE without an error only means there was nothing to remove.
  secret_service_clear_sync(_impl->service.ptr, &schema(), attrs.table, nullptr, &error.error);
  if (error.error) fail("keyring clear failed", error.text());
}

std::optional<qint64> LibsecretSecretStore::writtenAtMs(const QString& key) {
  Attributes attrs(_impl->application, key);
  GErrorPtr error;
  // Without SECRET_SEARCH_ALL the search would return at most one match, and the newest time could
  // be missed.
  GList* items = secret_service_search_sync(_impl->service.ptr, &schema(), attrs.table, SECRET_SEARCH_ALL,
                                            nullptr, &error.error);
  if (error.error) fail("keyring search failed", error.text());
  std::optional<qint64> newest;
  for (GList* it = items; it; it = it->next) {
    // The keyring counts seconds and the file store milliseconds, so 5 becomes 5000 before
    // mergeFile() compares them.
    const qint64 ms = qint64(secret_item_get_modified(SECRET_ITEM(it->data))) * 1000;
    if (!newest || ms > *newest) newest = ms;
  }
  // Frees the list and the reference held on each item. With no match the list is null and the
  // result stays empty.
  g_list_free_full(items, g_object_unref);
  return newest;
}

std::unique_ptr<SecretStore> openLinuxSecretStore(const QString& configDir, const QString& application) {
  const QString path = QDir(configDir).filePath(FileSecretStore::defaultFileName());
  std::unique_ptr<LibsecretSecretStore> keyring;
  QString problem;
  try {
    // If the constructor throws, keyring stays null and the fallback treats the file as the only
    // store. A locked keyring is kept, so it can be used once it is unlocked.
    keyring = std::make_unique<LibsecretSecretStore>(application);
    problem = keyring->defaultCollectionProblem();
  } catch (const SecretStoreUnavailable& e) {
    problem = QString::fromUtf8(e.what());
  }
  auto store = std::make_unique<KeyringFallbackStore>(std::move(keyring), path);
  // Merges a file left by an earlier run straight away if the keyring is usable. The problem text
  // gathered above serves only this warning; the store asks the keyring again itself.
  if (!store->useKeyringIfUsable()) {
    qWarning().noquote() << QStringLiteral(
                                "[secrets] keyring not usable (%1); credentials are kept in %2, readable "
                                "by this user only")
                                .arg(problem, path);
  }
  return store;
}

}  // namespace halvoren
