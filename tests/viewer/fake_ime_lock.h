#pragma once

#include "platform/ime_lock.h"

#include <QStringList>

namespace halvoren::test {

// Records what the lock facade asked of its backend.
class FakeImeLock : public ImeLock {
 public:
  void disable() override { calls << QStringLiteral("disable"); }
  void restore() override { calls << QStringLiteral("restore"); }
  QStringList calls;
};

}  // namespace halvoren::test
