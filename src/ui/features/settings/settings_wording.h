#pragma once

#include "platform/desktop_platform.h"

#include <QString>

namespace halvoren {

// Texts of the settings screen and the about panel.
class SettingsWording {
 public:
  // A share quality preset by id ("low", "mid", "high", "relay"); "low" for any other.
  static QString shareQuality(const QString& id);
  static QString heading();
  static QString subtitle();
  static QString servicePanel();
  static QString apiAddress();
  static QString website();
  static QString localStatus();
  static QString publicStun();
  static QString publicStunHint();
  static QString permissionsPanel(DesktopPlatform platform = kDesktopPlatform);
  static QString permissionsHint(DesktopPlatform platform = kDesktopPlatform);
  static QString accessibilityGranted(DesktopPlatform platform = kDesktopPlatform);
  static QString accessibilityMissing(DesktopPlatform platform = kDesktopPlatform);
  static QString screenCaptureGranted(DesktopPlatform platform = kDesktopPlatform);
  static QString screenCaptureMissing(DesktopPlatform platform = kDesktopPlatform);
  static QString openPermission();
  static QString unattendedPanel();
  static QString unattendedText();
  static QString unattendedHint(DesktopPlatform platform = kDesktopPlatform);
  static QString launchAtLogin();
  static QString launchAtLoginHint();
  static QString clipboardPanel();
  static QString clipboardAutoSync();
  static QString clipboardAutoSyncHint();
  static QString allowancesPanel();
  static QString allowControl();
  static QString allowControlHint();
  static QString allowFiles();
  static QString allowFilesHint();
  static QString allowClipboard();
  static QString allowClipboardHint();
  static QString soundPanel();
  static QString sound();
  static QString shareSoundHint();
  static QString playSoundHint();
  static QString sharePanel();
  static QString quality();
  static QString screenSource();
  static QString defaultScreen();
  static QString aboutTagline();
  static QString checkUpdate();
  static QString aboutTitle();
  static QString close();
  // The version line of the about panel.
  static QString versionLine(const QString& version);
};

}  // namespace halvoren
