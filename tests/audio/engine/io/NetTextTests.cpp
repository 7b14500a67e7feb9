/*
 * Checks two text helpers of the network streams: the parser of a response's status line and the
 * Base64 encoder. Both work in buffers the caller owns, so the tests look at the bytes left behind
 * as well as at the results. The parser cuts its line in place and is therefore given a writable
 * copy. The encoder gets buffers filled with a marker character, which shows where it stopped and
 * whether it wrote the closing NUL. Tables of cases drive most of this, and single tests cover the
 * delimiters and null arguments.
 */
#include "audio/engine/io/NetText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orrery::net_text_tests {
namespace {

// The protocol is an index: 0 for HTTP/1.0, 1 for HTTP/1.1 and 2 for ICY. It and the status are
// compared for successful cases alone, so failing cases leave both at 0.
struct StatusCase {
  const char* name;
  std::string line;  // may hold NULs
  int32_t length;    // -1: the line's size
  AudioResult result;
  int32_t protocol;
  int32_t status;
};

class StatusLines : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLines, GiveTheProtocolIndexAndTheStatusOr37) {
  const StatusCase& c = GetParam();
  // The parser writes into the line, while the parameter is const and shared, so it works on a
  // copy.
  std::string buffer = c.line;
  const int32_t length = c.length == -1 ? static_cast<int32_t>(buffer.size()) : c.length;
  // No case expects -7, so an output the parser left alone cannot pass for a result.
  int32_t protocol = -7;
  int32_t status = -7;
  ASSERT_EQ(ParseStatusLine(buffer.data(), length, &protocol, &status), c.result);
  if (c.result != kAudioOk) return;
  EXPECT_EQ(protocol, c.protocol);
  EXPECT_EQ(status, c.status);
}

// Both tokens need a delimiter inside the length, a space or a NUL: "HTTP/1.1 200" fails because
// its status runs to the end. The case with the NUL gives its size, 12 + 1 + 4 = 17, since a plain
// literal would stop at the NUL. The negative case uses -2 because -1 stands for the line's size.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLines,
    ::testing::Values(
        StatusCase{"Http11", "HTTP/1.1 200 OK", -1, kAudioOk, 1, 200},
        StatusCase{"Http10", "HTTP/1.0 404 Not Found", -1, kAudioOk, 0, 404},
        StatusCase{"RadioServer", "ICY 200 OK", -1, kAudioOk, 2, 200},
        StatusCase{"StatusEndedByNulInsideTheBuffer", std::string("HTTP/1.1 302\0junk", 17), -1, kAudioOk, 1, 302},
        StatusCase{"StatusWithoutDigitsIsZero", "HTTP/1.1 abc x", -1, kAudioOk, 1, 0},
        StatusCase{"LeadingDigitsOnly", "HTTP/1.1 20x0 x", -1, kAudioOk, 1, 20},
        StatusCase{"FirstTokenRunsToTheEnd", "HTTP/1.1", -1, kAudioInvalidArgument, 0, 0},
        StatusCase{"StatusTokenRunsToTheEnd", "HTTP/1.1 200", -1, kAudioInvalidArgument, 0, 0},
        StatusCase{"NothingAfterTheFirstSpace", "HTTP/1.1 ", -1, kAudioInvalidArgument, 0, 0},
        StatusCase{"LengthCutsTheFirstToken", "HTTP/1.1 200 OK", 5, kAudioInvalidArgument, 0, 0},
        StatusCase{"OtherProtocol", "HTTP/2 200 OK", -1, kAudioInvalidArgument, 0, 0},
        StatusCase{"KeywordsAreCaseSensitive", "http/1.1 200 OK", -1, kAudioInvalidArgument, 0, 0},
        StatusCase{"KeywordPrefixIsNoMatch", "HTTP/1.10 200 OK", -1, kAudioInvalidArgument, 0, 0},
        StatusCase{"EmptyLength", "HTTP/1.1 200 OK", 0, kAudioInvalidArgument, 0, 0},
        StatusCase{"NegativeLength", "HTTP/1.1 200 OK", -2, kAudioInvalidArgument, 0, 0}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

// The protocol fills indexes 0-7 and the status 9-11, so the delimiters are at 8 and 12 and the
// reason starts at 13. After the call each part can be read as a string of its own.
TEST(StatusLine, WritesNulOverBothDelimiters) {
  char line[] = "HTTP/1.0 206 Partial";
  int32_t protocol = 0;
  int32_t status = 0;
  ASSERT_EQ(ParseStatusLine(line, static_cast<int32_t>(sizeof(line) - 1), &protocol, &status), kAudioOk);
  EXPECT_EQ(line[8], '\0');
  EXPECT_EQ(line[12], '\0');
  EXPECT_STREQ(line + 13, "Partial");
}

struct Base64Case {
  const char* name;
  const char* text;
  const char* encoded;
};

class Base64Texts : public ::testing::TestWithParam<Base64Case> {};

// The expected texts are the test vectors of RFC 4648 (section 10) and the
// credentials example of RFC 7617.
TEST_P(Base64Texts, EncodeAsTheRfcVectors) {
  char buffer[128];
  // With the buffer full of 'x', a missing NUL would make the compared text longer than expected.
  std::memset(buffer, 'x', sizeof(buffer));
  ASSERT_EQ(Base64Encode(GetParam().text, buffer, sizeof(buffer)), kAudioOk);
  EXPECT_STREQ(buffer, GetParam().encoded);
}

// "f" is 0x66: its bits 011001 and 10, filled up to 100000, give 25 and 32, which are Z and g, and
// two pads complete the four. The bytes above 0x7F fail if the encoder lets a signed char extend
// its sign into the other bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Texts,
    ::testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"OneByteTwoPads", "f", "Zg=="},
                      Base64Case{"TwoBytesOnePad", "fo", "Zm8="}, Base64Case{"ThreeBytes", "foo", "Zm9v"},
                      Base64Case{"FourBytes", "foob", "Zm9vYg=="}, Base64Case{"FiveBytes", "fooba", "Zm9vYmE="},
                      Base64Case{"SixBytes", "foobar", "Zm9vYmFy"},
                      Base64Case{"Credentials", "Aladdin:open sesame", "QWgmTVQrizupeAZnTFYvy4DjXS=="},
                      Base64Case{"HighBytes", "\xff\xfe\xfd", "//79"}),
    [](const ::testing::TestParamInfo<Base64Case>& i) { return std::string(i.param.name); });

struct ShortCase {
  const char* name;
  const char* text;
  int32_t capacity;
  AudioResult result;
  const char* written;  // the characters before the buffer ran out
};

class Base64Buffers : public ::testing::TestWithParam<ShortCase> {};

TEST_P(Base64Buffers, StopWith37WhereTheNextCharacterHasNoRoom) {
  const ShortCase& c = GetParam();
  char buffer[16];
  std::memset(buffer, '#', sizeof(buffer));
  ASSERT_EQ(Base64Encode(c.text, buffer, c.capacity), c.result);
  // In the failing cases the written text is as long as the capacity, so the marker checked below
  // is the first byte past the room given. It must be untouched.
  const size_t n = std::strlen(c.written);
  EXPECT_EQ(std::string(buffer, n), c.written);
  if (c.result != kAudioOk) {
    EXPECT_EQ(buffer[n], '#');  // not terminated
  }
}

// The room needed is four characters for every three bytes begun, plus the NUL. "foo" therefore
// needs 5, and even the empty text needs 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Buffers,
    ::testing::Values(ShortCase{"FourForThreeBytesHasNoRoomForTheNul", "foo", 4, kAudioInvalidArgument, "Zm9v"},
                      ShortCase{"FiveForThreeBytes", "foo", 5, kAudioOk, "Zm9v"},
                      ShortCase{"ThreeForOneByteStopsBeforeTheLastPad", "f", 3, kAudioInvalidArgument, "Zg="},
                      ShortCase{"NoRoomAtAll", "f", 0, kAudioInvalidArgument, ""},
                      ShortCase{"EmptyTextNeedsRoomForTheNul", "", 0, kAudioInvalidArgument, ""}),
    [](const ::testing::TestParamInfo<ShortCase>& i) { return std::string(i.param.name); });

TEST(Base64, NullTextOrBufferGives37) {
  char buffer[8];
  EXPECT_EQ(Base64Encode(nullptr, buffer, 8), kAudioInvalidArgument);
  EXPECT_EQ(Base64Encode("a", nullptr, 8), kAudioInvalidArgument);
}

}  // namespace
}  // namespace orrery::net_text_tests
