#include "services/host/keyring_unlock_watch.h"

#include "core/local_prefs.h"
#include "core/secret_store.h"

namespace halvoren {

void KeyringUnlockWatch::watch(std::function<void()> unlocked) {
  _timer = _clock.every(_poll, [this, unlocked = std::move(unlocked)] {
    if (credentialsReadable()) unlocked();
  });
}

bool KeyringUnlockWatch::credentialsReadable() const {
  try {
    (void)_prefs.getToken();
    (void)_prefs.getDevicePassword();
  } catch (const SecretStoreUnavailable& e) {
    return e.reason != SecretStoreUnavailable::Reason::locked;
  } catch (const std::exception&) {
  }
  return true;
}

}  // namespace halvoren
