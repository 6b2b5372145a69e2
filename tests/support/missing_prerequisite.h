#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace halvoren::test {

// A run for the record (CI=true in the environment, as CI services set it): there a missing
// prerequisite is a broken machine, not a reason to pass.
inline bool runningInCi() {
  const QByteArray ci = qgetenv("CI").trimmed().toLower();
  return ci == "true" || ci == "1";
}

}  // namespace halvoren::test

// For a test that cannot run on this machine: skipped with `reason` on a developer's machine,
// failed with it under CI, so that a run that checked nothing cannot show green.
#define HALVOREN_SKIP_UNLESS_CI(reason)                                   \
  do {                                                                    \
    if (::halvoren::test::runningInCi())                                  \
      GTEST_FAIL() << "missing under CI=true: " << (reason);              \
    else                                                                  \
      GTEST_SKIP() << (reason) << " (skipped; under CI=true this fails)"; \
  } while (0)
