/*
 * Checks how dotted IPv4 text and decimal ids are parsed and printed, and what counts as assigned
 * or equal. A table of texts runs through one parameterised test, which expects exact values on
 * success and an unchanged target on refusal. Plain tests cover printing, equality and the id
 * round trip.
 */
#include "network/library/NetAddress.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orrery::net::net_address_tests {
namespace {

struct ParseCase {
  const char* name;
  const char* text;
  bool ok;
  uint32_t ip;
  uint16_t port;
};

// Parameterised tests print the case by its name.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class NetAddressParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(NetAddressParse, TakesDottedTextOnly) {
  const ParseCase& c = GetParam();
  // Starts from a value no row expects, so a refusal that had stored some parts shows up, and so
  // does a missing port left at 99 instead of 0.
  NetAddress address{0x01020304u, 99};
  EXPECT_EQ(address.Parse(c.text), c.ok);
  if (c.ok) {
    EXPECT_EQ(address.ip, c.ip);
    EXPECT_EQ(address.port, c.port);
  } else {
    EXPECT_EQ(address, (NetAddress{0x01020304u, 99}));
  }
}

// 256 and 65536 are the first values too big for a byte and a uint16_t; both would wrap to 0 if
// merely narrowed. Names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, NetAddressParse,
    ::testing::Values(ParseCase{"WithoutPort", "127.0.0.1", true, 0x7F000001u, 0},
                      ParseCase{"WithPort", "192.168.1.20:25000", true, 0xC0A80114u, 25000},
                      ParseCase{"HighestPort", "10.0.0.1:65535", true, 0x0A000001u, 65535},
                      ParseCase{"PartAbove255", "10.0.256.1", false, 0, 0},
                      ParseCase{"PortAbove65535", "10.0.0.1:65536", false, 0, 0},
                      ParseCase{"ThreeParts", "10.0.1", false, 0, 0},
                      ParseCase{"FiveParts", "10.0.0.1.2", false, 0, 0},
                      ParseCase{"EmptyPort", "10.0.0.1:", false, 0, 0},
                      ParseCase{"TrailingText", "10.0.0.1:80x", false, 0, 0},
                      ParseCase{"Empty", "", false, 0, 0},
                      ParseCase{"Name", "localhost", false, 0, 0},
                      ParseCase{"Negative", "-1.0.0.1", false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetAddress, TextWithAndWithoutThePort) {
  const NetAddress address{0xC0A80114u, 25000};
  EXPECT_EQ(address.ToText(true), "192.168.1.20:25000");
  EXPECT_EQ(address.ToText(false), "192.168.1.20");
}

TEST(NetAddress, UnassignedValueAndEqualityIncludesThePort) {
  EXPECT_FALSE(NetAddress::Unassigned().IsAssigned());
  EXPECT_EQ(NetAddress::Unassigned(), NetAddress{});
  EXPECT_TRUE((NetAddress{0x7F000001u, 1}).IsAssigned());
  EXPECT_EQ((NetAddress{0x7F000001u, 1}), (NetAddress{0x7F000001u, 1}));
  EXPECT_NE((NetAddress{0x7F000001u, 1}), (NetAddress{0x7F000001u, 2}));
  EXPECT_NE((NetAddress{0x7F000001u, 1}), (NetAddress{0x7F000002u, 1}));
}

TEST(NetUniqueId, TextRoundTripAndRefusals) {
  for (uint64_t value : {uint64_t{0}, uint64_t{1234567890123ull}, uint64_t{0xFFFFFFFFFFFFFFFEull}}) {
    NetUniqueId id{value};
    NetUniqueId back;
    ASSERT_TRUE(back.FromText(id.ToText()));
    EXPECT_EQ(back, id);
  }
  EXPECT_EQ((NetUniqueId{42}).ToText(), "42");
  EXPECT_FALSE(NetUniqueId::Unassigned().IsAssigned());
  NetUniqueId kept{7};
  // 18446744073709551616 is 2^64, one more than uint64_t holds. The 7 must survive each refusal,
  // so "12a" may not leave 12 behind.
  for (const char* bad : {"", "12a", "18446744073709551616", "-3"}) {
    EXPECT_FALSE(kept.FromText(bad)) << bad;
    EXPECT_EQ(kept.value, 7u);
  }
}

}  // namespace
}  // namespace orrery::net::net_address_tests
