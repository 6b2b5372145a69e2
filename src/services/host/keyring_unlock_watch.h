#pragma once

#include "core/async/clock.h"

#include <functional>

namespace halvoren {

class LocalPrefs;

// Waits for the keyring that holds the host's credentials to be unlocked: looks every `poll`
// whether they can be read (or fail for another reason than the lock, which the start then
// reports) and tells once.
class KeyringUnlockWatch {
 public:
  KeyringUnlockWatch(Clock& clock, LocalPrefs& prefs, Ms poll) : _clock(clock), _prefs(prefs), _poll(poll) {}
  KeyringUnlockWatch(const KeyringUnlockWatch&) = delete;
  KeyringUnlockWatch& operator=(const KeyringUnlockWatch&) = delete;

  // `unlocked` runs on the clock's callback, each time a look finds the credentials readable
  // until stop(); callers stop it once they act.
  void watch(std::function<void()> unlocked);
  void stop() { _timer.cancel(); }

  // The look itself.
  bool credentialsReadable() const;

 private:
  Clock& _clock;
  LocalPrefs& _prefs;
  Ms _poll;
  Timer _timer;
};

}  // namespace halvoren
