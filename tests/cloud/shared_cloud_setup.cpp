// This binary's shared service: one node on its SQLite file, the default deployment.
#include "cloud_test_support.h"

namespace halvoren::test {

SharedCloudSetup sharedCloudSetup() {
  return {};
}

}  // namespace halvoren::test
