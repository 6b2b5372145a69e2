/*
 * Checks LanDiscovery on plain bytes, with no socket or event loop: the text a host answers with,
 * how an answer is read back, and which datagram counts as a query. The reading side runs from a
 * table that pairs each datagram with the device it must yield, or with nothing.
 */
#include "services/lan/lan_discovery.h"

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

// No answer carries an address, so the expected devices take theirs from this sender.
const QHostAddress kFrom(QStringLiteral("10.0.0.7"));

TEST(LanDiscoveryTest, ReplyHasTheKeysInOrder) {
  // Raw bytes are compared, so key order, the lack of whitespace, the unescaped Chinese characters
  // and the escaped quotes all count.
  EXPECT_EQ(LanDiscovery::reply("123456789", "书房 \"PC\"", 48200),
            QByteArray(R"({"app":"halvoren","code":"123456789","name":"书房 \"PC\"","port":48200})"));
}

struct ReplyCase {
  const char* name;
  QByteArray datagram;
  std::optional<DiscoveredDevice> expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class LanReplyParseTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(LanReplyParseTest, AcceptsOnlyHostAnswers) {
  EXPECT_EQ(LanDiscovery::parseReply(GetParam().datagram, kFrom), GetParam().expected);
}

// A missing port is accepted but a port given as text is not, and a numeric code comes back as
// text. The huge row is 65536 opening brackets with none closed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanReplyParseTest,
    ::testing::Values(ReplyCase{"full", R"({"app":"halvoren","code":"123","name":"Desk","port":48200})",
                                DiscoveredDevice{"123", "Desk", "10.0.0.7"}},
                      ReplyCase{"no_name", R"({"app":"halvoren","code":"123"})",
                                DiscoveredDevice{"123", "", "10.0.0.7"}},
                      ReplyCase{"numeric_code", R"({"app":"halvoren","code":123456789,"name":"Desk"})",
                                DiscoveredDevice{"123456789", "Desk", "10.0.0.7"}},
                      ReplyCase{"other_app", R"({"app":"other","code":"123","name":"Desk"})", std::nullopt},
                      ReplyCase{"no_app", R"({"code":"123"})", std::nullopt},
                      ReplyCase{"empty_code", R"({"app":"halvoren","code":""})", std::nullopt},
                      ReplyCase{"object_code", R"({"app":"halvoren","code":{"a":1}})", std::nullopt},
                      ReplyCase{"port_text", R"({"app":"halvoren","code":"1","port":"48200"})", std::nullopt},
                      ReplyCase{"empty", "", std::nullopt},
                      ReplyCase{"truncated", R"({"app":"halvoren","code":"1)", std::nullopt},
                      ReplyCase{"array", R"([{"app":"halvoren","code":"1"}])", std::nullopt},
                      ReplyCase{"query_echo", "halvoren_whois", std::nullopt},
                      ReplyCase{"not_utf8", "\xff\xfe{}", std::nullopt},
                      ReplyCase{"huge", QByteArray(64 * 1024, '['), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Trimming, case folding or a prefix match in isQuery would each let one of these near misses
// through.
TEST(LanDiscoveryTest, OnlyTheExactQueryCounts) {
  EXPECT_TRUE(LanDiscovery::isQuery("halvoren_whois"));
  for (const QByteArray& d : {QByteArray(), QByteArray("halvoren_whois\n"), QByteArray("halvoren_whois "),
                              QByteArray("Halvoren_whois"), QByteArray("halvoren_whoi")}) {
    EXPECT_FALSE(LanDiscovery::isQuery(d)) << d.toStdString();
  }
}

}  // namespace
}  // namespace halvoren::test
