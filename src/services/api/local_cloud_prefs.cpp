/*
 * Adapts the synchronous preferences store to the asynchronous CloudPrefs interface by forwarding
 * each call to LocalPrefs. Nothing is cached here, so a getter asks the store anew on every call.
 */
#include "services/api/local_cloud_prefs.h"

namespace halvoren {

// The store itself is synchronous; these coroutines complete without suspending.

Task<std::optional<QString>> LocalCloudPrefs::getToken() {
  co_return _prefs.getToken();
}
Task<std::optional<QString>> LocalCloudPrefs::getEmail() {
  co_return _prefs.getEmail();
}
Task<std::optional<QString>> LocalCloudPrefs::getDeviceId() {
  co_return _prefs.getDeviceId();
}
Task<std::optional<QString>> LocalCloudPrefs::getDeviceCode() {
  co_return _prefs.getDeviceCode();
}
Task<std::optional<QString>> LocalCloudPrefs::getDevicePassword() {
  co_return _prefs.getDevicePassword();
}
Task<std::optional<QString>> LocalCloudPrefs::getDeviceName() {
  co_return _prefs.getDeviceName();
}
Task<std::optional<QString>> LocalCloudPrefs::getDeviceOwnerEmail() {
  co_return _prefs.getDeviceOwnerEmail();
}
Task<> LocalCloudPrefs::setToken(QString token) {
  // The store has finished its setter before the task completes, so a caller that awaits this can
  // rely on the order of its writes. The co_return is what makes a body without any await a
  // coroutine.
  _prefs.setToken(token);
  co_return;
}
Task<> LocalCloudPrefs::setEmail(QString email) {
  _prefs.setEmail(email);
  co_return;
}
Task<> LocalCloudPrefs::setDeviceId(QString value) {
  _prefs.setDeviceId(value);
  co_return;
}
Task<> LocalCloudPrefs::setDeviceCode(QString value) {
  _prefs.setDeviceCode(value);
  co_return;
}
Task<> LocalCloudPrefs::setDevicePassword(QString value) {
  _prefs.setDevicePassword(value);
  co_return;
}
Task<> LocalCloudPrefs::setDeviceName(QString value) {
  _prefs.setDeviceName(value);
  co_return;
}
Task<> LocalCloudPrefs::setDeviceOwnerEmail(QString value) {
  _prefs.setDeviceOwnerEmail(value);
  co_return;
}
Task<> LocalCloudPrefs::clearAuth() {
  // Which values go, and in which order, is left to the store.
  _prefs.clearAuth();
  co_return;
}
Task<> LocalCloudPrefs::clearLocalDevice() {
  _prefs.clearLocalDevice();
  co_return;
}

TokenSource LocalCloudPrefs::tokenSource() {
  // Captures the store's address rather than this adapter, so the source may outlive the adapter
  // but not the store. The token is looked up on each call instead of being fixed when the source
  // is made.
  return [prefs = &_prefs] { return prefs->tokenForRequest(); };
}

}  // namespace halvoren
