// Behind a reverse proxy, which address a request's attempts are counted against.
#include "forwarded_address.h"

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

TEST(ForwardedAddress, OnlyTheTrustedProxysOwnEntryIsBelieved) {
  const QStringList proxies{"127.0.0.1", "10.0.0.5"};
  struct Case {
    const char* peer;
    const char* header;
    const char* counted;
  } cases[] = {
      {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
      // Entries before the proxy's own were written by the client.
      {"127.0.0.1", "198.51.100.1, 203.0.113.7", "203.0.113.7"},
      {"10.0.0.5", "2001:db8::1", "2001:db8::1"},
      {"127.0.0.1", "::ffff:203.0.113.7", "203.0.113.7"},
      // A peer that is no proxy of ours cannot pick the address it is counted under.
      {"198.51.100.9", "203.0.113.7", "198.51.100.9"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "203.0.113.7, not-an-address", "127.0.0.1"},
      {"127.0.0.1", "203.0.113.7, ", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cloud::forwardedAddress(c.peer, proxies, c.header), QLatin1String(c.counted))
        << c.peer << " / " << c.header;
  }
}

}  // namespace
}  // namespace halvoren::test
