// The DNS reply reader over replies built here byte by byte from RFC 1035.
#include "network/diagnostics/DnsReply.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orrery::net::dns_reply_tests {
namespace {

// A small writer of the test's own.
struct Bytes {
  // The message so far. Its size is the offset of the next byte to be written, which the cases
  // below use to aim their name pointers.
  std::vector<uint8_t> b;
  Bytes& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // High byte first, the order of DNS fields: 0x8180 becomes 0x81, 0x80. The second cast keeps
  // just the low eight bits.
  Bytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
  Bytes& U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
  Bytes& Name(const std::string& dotted) {
    size_t start = 0;
    while (start < dotted.size()) {
      size_t dot = dotted.find('.', start);
      // The last label has no dot after it and ends with the text; start then passes the end and
      // the loop stops.
      if (dot == std::string::npos) dot = dotted.size();
      U8(static_cast<uint8_t>(dot - start));
      for (size_t i = start; i < dot; ++i) U8(static_cast<uint8_t>(dotted[i]));
      start = dot + 1;
    }
    return U8(0);
  }
  Bytes& Header(uint16_t flags, uint16_t questions, uint16_t answers) {
    // Twelve bytes: the id, the flags and four counts, of which the last two (authority and
    // additional records) stay zero.
    return U16(0x1234).U16(flags).U16(questions).U16(answers).U16(0).U16(0);
  }
};

// One question for www.example.org (its name at offset 12), then answers.
Bytes Question(uint16_t answers, uint16_t flags = 0x8180) {
  // The name fills offsets 12 to 28, type and class the next four bytes, so the first answer
  // starts at offset 33. The answer count is only claimed here: the caller has to append that many
  // records for the reply to be whole.
  Bytes r;
  r.Header(flags, 1, answers).Name("www.example.org").U16(1).U16(1);
  return r;
}

TEST(DnsReply, ReadsAddressesAndAliasesWithCompressedNames) {
  Bytes r = Question(3);
  // www.example.org CNAME edge.example.org (written as "edge" + pointer to
  // "example.org" at offset 16)
  r.U16(0xC00C).U16(5).U16(1).U32(300).U16(7).U8(4).U8('e').U8('d').U8('g').U8('e').U16(0xC010);
  // The alias's seven data bytes (1 + 4 for "edge", 2 for the pointer) were written last, so they
  // start at 52 - 7 = 45. The next record's name is then the pointer 0xC02D, and reading it takes
  // two jumps: to 45, and from there to 16.
  const size_t edgeAt = r.b.size() - 7;
  // edge.example.org A 192.0.2.7 (its name a pointer to the alias's data)
  r.U16(static_cast<uint16_t>(0xC000 | edgeAt)).U16(1).U16(1).U32(60).U16(4).U32(0xC0000207);
  // An AAAA record is kept but has no address of ours.
  r.U16(0xC00C).U16(28).U16(1).U32(60).U16(16);
  // The sixteen bytes which the record's length field promises; with fewer the reply would count
  // as cut short.
  for (int i = 0; i < 16; ++i) r.U8(0);
  DnsReply reply;
  ASSERT_EQ(ReadDnsReply(r.b.data(), r.b.size(), reply), DnsReplyFault::kNone);
  EXPECT_EQ(reply.id, 0x1234);
  EXPECT_EQ(reply.responseCode, 0);
  ASSERT_EQ(reply.answers.size(), 3u);
  EXPECT_EQ(reply.answers[0].name, "www.example.org");
  EXPECT_EQ(reply.answers[0].type, kDnsTypeCname);
  EXPECT_EQ(reply.answers[0].alias, "edge.example.org");
  EXPECT_EQ(reply.answers[0].ttl, 300u);
  EXPECT_EQ(reply.answers[1].name, "edge.example.org");
  // The address is one number with its first part in the highest byte: 0xC0000207 is 192.0.2.7.
  EXPECT_EQ(reply.answers[1].ipv4, 0xC0000207u);
  EXPECT_EQ(reply.answers[2].type, 28);
}

TEST(DnsReply, NamesAreReadLowerCaseAndTheCodeIsKept) {
  Bytes r;
  // The low four bits of the flags are the response code, here 3. Such a reply is still well
  // formed, so the reader gives kNone and leaves the code to its caller.
  r.Header(0x8183, 1, 0).Name("WWW.Example.ORG").U16(1).U16(1);
  DnsReply reply;
  ASSERT_EQ(ReadDnsReply(r.b.data(), r.b.size(), reply), DnsReplyFault::kNone);
  EXPECT_EQ(reply.responseCode, 3);
  EXPECT_TRUE(reply.answers.empty());
  // The same target is read into a second time, this time with an answer whose name is written in
  // full, without a pointer.
  Bytes a = Question(1);
  a.Name("MiXeD.Example.org").U16(1).U16(1).U32(1).U16(4).U32(1);
  ASSERT_EQ(ReadDnsReply(a.b.data(), a.b.size(), reply), DnsReplyFault::kNone);
  EXPECT_EQ(reply.answers[0].name, "mixed.example.org");
}

struct FaultCase {
  const char* name;
  std::vector<uint8_t> bytes;
  DnsReplyFault fault;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Runs the given writer on a message that already holds the question, so a writer that reads the
// size first gets 33, the offset of its own record.
std::vector<uint8_t> WithAnswer(const std::function<void(Bytes&)>& answer, uint16_t answers = 1) {
  Bytes r = Question(answers);
  answer(r);
  return r.b;
}

// Takes its own copy and drops the last byte; the input must not be empty.
std::vector<uint8_t> CutShort(std::vector<uint8_t> bytes) {
  bytes.pop_back();
  return bytes;
}

// Five labels of 63 bytes, each allowed by itself, make a name of 5 * 64 + 1 = 321 bytes, so just
// the limit on the whole name can refuse it.
std::vector<uint8_t> LongName() {
  Bytes r;
  r.Header(0x8180, 1, 0);
  for (int i = 0; i < 5; ++i) {
    r.U8(63);
    for (int j = 0; j < 63; ++j) r.U8('a');
  }
  r.U8(0).U16(1).U16(1);
  return r.b;
}

class DnsReplyFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DnsReplyFaults, AreRefusedAndLeaveTheTarget) {
  DnsReply reply;
  // Values no case would produce, set beforehand: a reader that filled the target while still
  // checking would change them before it met the fault.
  reply.id = 99;
  reply.answers.resize(2);
  const auto& bytes = GetParam().bytes;
  EXPECT_EQ(ReadDnsReply(bytes.data(), bytes.size(), reply), GetParam().fault);
  EXPECT_EQ(reply.id, 99);
  EXPECT_EQ(reply.answers.size(), 2u);
}

// Each case breaks one thing. The short header has 11 of 12 bytes, the flags 0x0100 lack the reply
// bit, and the record past the end promises four data bytes but holds two. The forward pointer
// aims at offset 255 in a message of 49 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, DnsReplyFaults,
    ::testing::Values(
        FaultCase{"ShortHeader", std::vector<uint8_t>(11, 0x80), DnsReplyFault::kTruncated},
        FaultCase{"NotAReply", Question(0, 0x0100).b, DnsReplyFault::kNotAReply},
        FaultCase{"CountsBeyondTheBytes", Question(2000).b, DnsReplyFault::kTruncated},
        FaultCase{"QuestionCutShort", CutShort(Question(0).b), DnsReplyFault::kTruncated},
        FaultCase{"RecordDataPastTheEnd",
                  WithAnswer([](Bytes& r) { r.U16(0xC00C).U16(1).U16(1).U32(1).U16(4).U8(1).U8(2); }),
                  DnsReplyFault::kTruncated},
        FaultCase{"AddressOfFiveBytes",
                  WithAnswer([](Bytes& r) { r.U16(0xC00C).U16(1).U16(1).U32(1).U16(5).U32(1).U8(0); }),
                  DnsReplyFault::kBadRecord},
        FaultCase{"ForwardPointer", WithAnswer([](Bytes& r) { r.U16(0xC0FF).U16(1).U16(1).U32(1).U16(4).U32(1); }),
                  DnsReplyFault::kBadName},
        FaultCase{"PointerToItself",
                  WithAnswer([](Bytes& r) {
                    // The record starts at offset 33, so its name becomes 0xC021, a pointer to
                    // offset 33 itself.
                    const auto at = static_cast<uint16_t>(r.b.size());
                    r.U16(static_cast<uint16_t>(0xC000 | at)).U16(1).U16(1).U32(1).U16(4).U32(1);
                  }),
                  DnsReplyFault::kBadName},
        FaultCase{"PointersInALoop",
                  WithAnswer([](Bytes& r) {
                    // A label, then a pointer back to that label: the walk
                    // would come round for ever.
                    const auto at = static_cast<uint16_t>(r.b.size());
                    // The label is at offset 33 and the pointer at 35 aims back at 33. The target
                    // lies before the pointer, so a check for backward pointers alone would let
                    // this one through.
                    r.U8(1).U8('x').U16(static_cast<uint16_t>(0xC000 | at)).U16(1).U16(1).U32(1).U16(4).U32(1);
                  }),
                  DnsReplyFault::kBadName},
        FaultCase{"ExtendedLabelKind", WithAnswer([](Bytes& r) { r.U8(0x41).U8(0).U16(1).U16(1).U32(1).U16(4).U32(1); }),
                  DnsReplyFault::kBadName},
        FaultCase{"DotInsideALabel", WithAnswer([](Bytes& r) { r.U8(3).U8('a').U8('.').U8('b').U8(0).U16(1).U16(1).U32(1).U16(4).U32(1); }),
                  DnsReplyFault::kBadName},
        FaultCase{"NameLongerThan255Bytes", LongName(), DnsReplyFault::kBadName},
        FaultCase{"AliasRunningPastItsData",
                  WithAnswer([](Bytes& r) { r.U16(0xC00C).U16(5).U16(1).U32(1).U16(3).U8(4).U8('e').U8('d').U8('g').U8('e').U8(0); }),
                  DnsReplyFault::kBadRecord},
        FaultCase{"AliasShorterThanItsData",
                  WithAnswer([](Bytes& r) { r.U16(0xC00C).U16(5).U16(1).U32(1).U16(4).U16(0xC00C).U16(0); }),
                  DnsReplyFault::kBadRecord}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  std::string text;
  bool ok;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DnsLookupNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DnsLookupNames, AreTakenOrRefused) { EXPECT_EQ(IsLookupName(GetParam().text), GetParam().ok); }

// The length cases sit on both sides of each limit. Name253 is 63 + 63 + 63 + 61 characters and
// three dots; as length-prefixed labels with the final zero it takes exactly 255 bytes. One more
// character, in Name254, is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DnsLookupNames,
    ::testing::Values(NameCase{"Plain", "www.example.org", true}, NameCase{"FinalDot", "example.org.", true},
                      NameCase{"OneLabel", "localhost", true}, NameCase{"Empty", "", false},
                      NameCase{"OnlyADot", ".", false}, NameCase{"EmptyLabel", "a..b", false},
                      NameCase{"Label63", std::string(63, 'a') + ".org", true},
                      NameCase{"Label64", std::string(64, 'a') + ".org", false},
                      NameCase{"Name253", std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                              std::string(63, 'c') + "." + std::string(61, 'd'), true},
                      NameCase{"Name254", std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                              std::string(63, 'c') + "." + std::string(62, 'd'), false},
                      NameCase{"Space", "a b.org", false}, NameCase{"Control", "a\nb.org", false},
                      NameCase{"NonAscii", "\xC3\xA9t\xC3\xA9.org", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::net::dns_reply_tests
