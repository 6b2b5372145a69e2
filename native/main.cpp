#include "app/command_line.h"
#include "app/run_app.h"
#include "app/view_command.h"
#include "platform/plugin_registry.h"

#include "core/local_prefs.h"
#include "core/secret_store.h"
#include "platform/clipboard.h"
#include "platform/desktop_access_report.h"
#include "platform/desktop_capturer.h"
#include "platform/host_lock.h"
#include "platform/ime_lock.h"
#include "platform/input_injector.h"
#include "platform/launch_at_login.h"
#include "platform/system_opener.h"
#include "platform/termination_request.h"
#include "rtc/peer_connection_factory.h"
#if defined(HALVOREN_WITH_RTC_GST)
#include "rtc/gst/gst_peer_connection_factory.h"
#endif
#if defined(HALVOREN_WITH_PLATFORM_MACOS)
#include "platform/macos/app_nap_activity.h"
#include "platform/macos/keychain_secret_store.h"
#include "platform/macos/launch_agent.h"
#include "platform/macos/macos_clipboard_bridge.h"
#include "platform/macos/macos_input_injector.h"
#include "platform/macos/open_system_opener.h"
#endif
#if defined(HALVOREN_WITH_PLATFORM_LINUX)
#include "platform/linux/desktop_backend_selector.h"
#include "platform/linux/flock_host_lock.h"
#include "platform/linux/libsecret_secret_store.h"
#include "platform/linux/linux_ime_lock.h"
#include "platform/linux/malloc_arenas.h"
#include "platform/linux/qt_clipboard_bridge.h"
#include "platform/linux/remote_desktop_capturer.h"
#include "platform/linux/remote_desktop_input_injector.h"
#include "platform/linux/selector_desktop_access_report.h"
#include "platform/linux/signal_pipe_termination_request.h"
#include "platform/linux/signalfd_termination_request.h"
#include "platform/linux/x11_desktop_capturer.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/linux/x11_privacy_screen.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_system_opener.h"
#endif

#include <optional>

// The native runner: reads the command line, registers the platform backends, then hands over
// to the App library.
int main(int argc, char** argv) {
  // Help and a bad command line are answered before anything needs a display.
  const halvoren::CommandLine command = halvoren::CommandLine::parse(argc, argv);
  if (const std::optional<int> answered = command.answerAlone()) return *answered;
  const halvoren::CommandMode mode = command.mode();
  const bool viewer = mode == halvoren::CommandMode::view || mode == halvoren::CommandMode::lan;
#if defined(HALVOREN_WITH_PLATFORM_MACOS)
  // A host keeps capturing and answering while hidden or in the background: no App Nap, for
  // the life of the process.
  halvoren::macos::DlMacLibraries systemLibraries;
  halvoren::macos::AppNapActivity appNap(halvoren::macos::openObjcRuntime(systemLibraries));
  appNap.begin();
#endif
  halvoren::PluginRegistry plugins;
#if defined(HALVOREN_WITH_PLATFORM_LINUX)
  halvoren::applyHostMemorySettings();
  // The headless host and a held viewer end on SIGTERM/SIGINT through the loop, so that they
  // hang up first; the signals are blocked before any thread exists so that none of them takes
  // the default action instead.
  if (mode == halvoren::CommandMode::agent || (viewer && command.isSet(QStringLiteral("hold")))) {
    halvoren::SignalfdTerminationRequest::blockSignals();
    plugins.add<halvoren::TerminationRequest>(QStringLiteral("signalfd"),
                                              [] { return halvoren::SignalfdTerminationRequest::create(); });
  } else if (mode == halvoren::CommandMode::desktopApp) {
    // The desktop application: a handler installed when it asks, so the other modes keep the
    // signals' default action.
    plugins.add<halvoren::TerminationRequest>(
        QStringLiteral("signal-pipe"), [] { return halvoren::SignalPipeTerminationRequest::create(); });
  }
  plugins.add<halvoren::HostLock>(QStringLiteral("flock"), [] {
    return std::make_unique<halvoren::FlockHostLock>(halvoren::LocalPrefs::defaultConfigDir());
  });
#endif
#if defined(HALVOREN_WITH_PLATFORM_MACOS)
  plugins.add<halvoren::InputInjector>(QStringLiteral("macos-coregraphics"),
                                       [] { return halvoren::MacosInputInjector::createSystem(); });
  plugins.add<halvoren::SecretStore>(QStringLiteral("keychain"),
                                     []() -> std::unique_ptr<halvoren::SecretStore> {
                                       auto store = std::make_unique<halvoren::KeychainSecretStore>();
                                       if (!store->available()) return nullptr;
                                       return store;
                                     });
  plugins.add<halvoren::SystemOpener>(QStringLiteral("open"),
                                      [] { return std::make_unique<halvoren::OpenSystemOpener>(); });
#if defined(__APPLE__)
  plugins.add<halvoren::LaunchAtLogin>(QStringLiteral("launch-agent"),
                                       [] { return std::make_unique<halvoren::macos::LaunchAgent>(); });
  // Elsewhere it would always be chosen and find no osascript.
  plugins.add<halvoren::ClipboardBridge>(QStringLiteral("osascript"),
                                         [] { return std::make_unique<halvoren::MacosClipboardBridge>(); });
#endif
#endif
#if defined(HALVOREN_WITH_PLATFORM_LINUX)
  // Capture and input come from one family: on a Wayland session the X11 backends would reach
  // only XWayland's clients, so they step aside there.
  // The portal's restore tokens are kept with the other secrets.
  auto desktop = std::make_shared<halvoren::DesktopBackendSelector>(
      [] { return halvoren::openLinuxSecretStore(halvoren::LocalPrefs::defaultConfigDir()); });
  plugins.add<halvoren::InputInjector>(
      QStringLiteral("wayland-remote-desktop"), [desktop]() -> std::unique_ptr<halvoren::InputInjector> {
        auto session = desktop->inputSession();
        if (!session) return nullptr;
        // The compositor's own session asks nobody: it is opened for each viewer's session only.
        // The portal's asked the user, so it is kept.
        if (desktop->kind() == halvoren::DesktopBackendKind::mutter)
          return std::make_unique<halvoren::RemoteDesktopInputInjector>(
              halvoren::RemoteDesktopSessionSource([desktop] { return desktop->inputSession(); }));
        return std::make_unique<halvoren::RemoteDesktopInputInjector>(session);
      });
  plugins.add<halvoren::DesktopAccessReport>(QStringLiteral("desktop-backend-selector"), [desktop] {
    return std::make_unique<halvoren::SelectorDesktopAccessReport>(desktop);
  });
  plugins.add<halvoren::InputInjector>(QStringLiteral("x11-xtest"),
                                       [desktop]() -> std::unique_ptr<halvoren::InputInjector> {
                                         if (desktop->kind() != halvoren::DesktopBackendKind::x11)
                                           return nullptr;
                                         return halvoren::X11InputInjector::open(QString());
                                       });
  // The keyring when it answers unlocked, else a private file (with a warning line).
  plugins.add<halvoren::SecretStore>(QStringLiteral("keyring-or-file"), [] {
    return halvoren::openLinuxSecretStore(halvoren::LocalPrefs::defaultConfigDir());
  });
  plugins.add<halvoren::DesktopCapturer>(
      QStringLiteral("wayland-screen-cast"), [desktop]() -> std::unique_ptr<halvoren::DesktopCapturer> {
        auto session = desktop->captureSession();
        if (!session) return nullptr;
        if (desktop->kind() == halvoren::DesktopBackendKind::mutter)
          return std::make_unique<halvoren::RemoteDesktopCapturer>(
              halvoren::RemoteDesktopSessionSource([desktop] { return desktop->captureSession(); }));
        return std::make_unique<halvoren::RemoteDesktopCapturer>(session);
      });
  plugins.add<halvoren::DesktopCapturer>(QStringLiteral("x11-xshm"),
                                         [desktop]() -> std::unique_ptr<halvoren::DesktopCapturer> {
                                           if (desktop->kind() != halvoren::DesktopBackendKind::x11)
                                             return nullptr;
                                           return halvoren::X11DesktopCapturer::create();
                                         });
  plugins.add<halvoren::SystemOpener>(QStringLiteral("xdg-open"),
                                      [] { return std::make_unique<halvoren::XdgSystemOpener>(); });
  plugins.add<halvoren::ClipboardBridge>(QStringLiteral("qt-clipboard"),
                                         [] { return halvoren::QtClipboardBridge::create(); });
  plugins.add<halvoren::ImeLock>(QStringLiteral("qt-input-method"),
                                 [] { return std::make_unique<halvoren::LinuxImeLock>(); });
  plugins.add<halvoren::LaunchAtLogin>(QStringLiteral("xdg-autostart"),
                                       [] { return std::make_unique<halvoren::XdgAutostart>(); });
  // The ramps in force are kept in the profile while dark.
  plugins.add<halvoren::PrivacyScreen>(
      QStringLiteral("x11-gamma"), []() -> std::unique_ptr<halvoren::PrivacyScreen> {
        return halvoren::X11PrivacyScreen::open(halvoren::LocalPrefs::defaultConfigDir() +
                                                QStringLiteral("/privacy-gamma.json"));
      });
#endif
#if defined(HALVOREN_WITH_RTC_GST)
  plugins.add<halvoren::rtc::PeerConnectionFactory>(QStringLiteral("gstreamer-webrtc"), [] {
    halvoren::rtc::GstRtcOptions options;
#if defined(HALVOREN_WITH_PLATFORM_LINUX)
    options.afterConnectionDestroyed = [] { halvoren::releaseFreeMemory(); };
#endif
    return std::make_unique<halvoren::rtc::GstPeerConnectionFactory>(options);
  });
#endif
  if (viewer) return halvoren::runViewCommand(argc, argv, command, plugins);
  return halvoren::runApp(argc, argv, command, plugins);
}
