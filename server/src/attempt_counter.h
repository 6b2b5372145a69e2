#pragma once

#include <QString>
#include <QStringList>

namespace halvoren::cloud {

// Password attempts per key (a device, an account, a source address) with exponential
// back-off. An attempt is charged when it starts, before its result is known, so attempts
// that run side by side cannot slip past the count. Kept in this process on a single node,
// or in Redis when several nodes must share one count.
class AttemptCounter {
 public:
  virtual ~AttemptCounter() = default;

  // Milliseconds until `key` may try again; 0 when it may try now.
  virtual qint64 lockedForMs(const QString& key) const = 0;
  // When none of `keys` is locked: charges one attempt to each and returns true. Otherwise
  // charges nothing and returns false.
  virtual bool tryBegin(const QStringList& keys) = 0;
  // Charges one attempt to `key` whatever its state and returns how many it has had within
  // the forget window, this one included: for counts that slow answers down instead of
  // refusing them.
  virtual int note(const QString& key) = 0;
  // A successful attempt clears the key's count (used for the device/account, never for
  // the address: a success elsewhere must not buy an address more guesses).
  virtual void reset(const QString& key) = 0;
  // Gives back the attempt a success was charged, so only failures add up (the address
  // keys: a success on one device must not wipe the failures counted against others).
  virtual void refund(const QString& key) = 0;
  // Drops keys that have been quiet for long; bounded memory under spraying.
  virtual void prune() = 0;
};

}  // namespace halvoren::cloud
