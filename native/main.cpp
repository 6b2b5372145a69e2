#include "app/run_app.h"
#include "app/view_command.h"
#include "platform/plugin_registry.h"

#include "core/local_prefs.h"
#include "platform/desktop_capturer.h"
#include "platform/input_injector.h"
#include "platform/secret_store.h"
#include "platform/system_opener.h"
#if defined(__APPLE__)
#include "platform/macos/keychain_secret_store.h"
#include "platform/macos/macos_input_injector.h"
#include "platform/macos/open_system_opener.h"
#endif
#if defined(__linux__)
#include "platform/linux/libsecret_secret_store.h"
#include "platform/linux/x11_desktop_capturer.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/linux/xdg_system_opener.h"
#endif

// The native runner: registers the platform backends, then hands over to the App library.
int main(int argc, char** argv) {
  halvoren::PluginRegistry plugins;
#if defined(__APPLE__)
  plugins.add<halvoren::InputInjector>(QStringLiteral("macos-coregraphics"),
                                       [] { return halvoren::MacosInputInjector::createSystem(); });
  plugins.add<halvoren::SecretStore>(QStringLiteral("keychain"),
                                     []() -> std::unique_ptr<halvoren::SecretStore> {
                                       auto store = std::make_unique<halvoren::KeychainSecretStore>();
                                       if (!store->available()) return nullptr;
                                       return store;
                                     });
#endif
#if defined(__linux__)
  plugins.add<halvoren::InputInjector>(QStringLiteral("x11-xtest"),
                                       [] { return halvoren::X11InputInjector::open(QString()); });
  // The keyring when it answers unlocked, else a private file (with a warning line).
  plugins.add<halvoren::SecretStore>(QStringLiteral("keyring-or-file"), [] {
    return halvoren::openLinuxSecretStore(halvoren::LocalPrefs::defaultConfigDir());
  });
  plugins.add<halvoren::DesktopCapturer>(QStringLiteral("x11-xshm"),
                                         [] { return halvoren::X11DesktopCapturer::create(); });
  plugins.add<halvoren::SystemOpener>(QStringLiteral("xdg-open"),
                                      [] { return std::make_unique<halvoren::XdgSystemOpener>(); });
#endif
  if (halvoren::isViewCommand(argc, argv)) return halvoren::runViewCommand(argc, argv, plugins);
  return halvoren::runApp(argc, argv, plugins);
}
