#include "services/cloud/local_cloud_prefs.h"

namespace halvoren {

std::optional<QString> LocalCloudPrefs::getToken() {
  return _prefs.getToken();
}
std::optional<QString> LocalCloudPrefs::getEmail() {
  return _prefs.getEmail();
}
std::optional<QString> LocalCloudPrefs::getDeviceId() {
  return _prefs.getDeviceId();
}
std::optional<QString> LocalCloudPrefs::getDeviceCode() {
  return _prefs.getDeviceCode();
}
std::optional<QString> LocalCloudPrefs::getDevicePassword() {
  return _prefs.getDevicePassword();
}
std::optional<QString> LocalCloudPrefs::getDeviceName() {
  return _prefs.getDeviceName();
}
std::optional<QString> LocalCloudPrefs::getDeviceOwnerEmail() {
  return _prefs.getDeviceOwnerEmail();
}
void LocalCloudPrefs::setToken(QString token) {
  _prefs.setToken(token);
}
void LocalCloudPrefs::setEmail(QString email) {
  _prefs.setEmail(email);
}
void LocalCloudPrefs::setDeviceId(QString value) {
  _prefs.setDeviceId(value);
}
void LocalCloudPrefs::setDeviceCode(QString value) {
  _prefs.setDeviceCode(value);
}
void LocalCloudPrefs::setDevicePassword(QString value) {
  _prefs.setDevicePassword(value);
}
void LocalCloudPrefs::setDeviceName(QString value) {
  _prefs.setDeviceName(value);
}
void LocalCloudPrefs::setDeviceOwnerEmail(QString value) {
  _prefs.setDeviceOwnerEmail(value);
}
void LocalCloudPrefs::clearAuth() {
  _prefs.clearAuth();
}
void LocalCloudPrefs::clearLocalDevice() {
  _prefs.clearLocalDevice();
}

TokenSource LocalCloudPrefs::tokenSource() {
  return [prefs = &_prefs] { return prefs->tokenForRequest(); };
}

}  // namespace halvoren
