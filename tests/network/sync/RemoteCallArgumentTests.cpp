// The arguments of calls into script methods: each kind's bits as the test
// reads them itself, the decoder's refusals, and the arena's bound.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "network/NetworkNames.h"
#include "network/library/PeerTestSupport.h"
#include "network/sync/RemoteCallArguments.h"

namespace orrery::remote_call_argument_tests {
namespace {

using net::NetBitStream;
using net::testing::ClearLogLines;
using net::testing::LogLinesWith;

// Exercises the writing of call arguments into a bit stream and their decoding back into memory
// slots. One table drives a round trip: each argument is written, its bits are read by hand and
// compared, then the same stream is rewound and decoded. A second table feeds raw bytes that the
// decoder must turn down with an exact reason text. The other tests cover over-long texts, the
// memory bound and the mapping from type codes to kinds. Every decoding takes an arena whose limit
// is computed from the message's byte count, and the arena stays in scope while the decoded slots
// are read.
uint32_t Bits(float f) {
  uint32_t b;
  // Copying the bytes keeps the bit pattern, where a cast would convert the value: 1.0f gives
  // 0x3F800000, not 1.
  std::memcpy(&b, &f, 4);
  return b;
}

struct KindCase {
  // Becomes part of the generated test's name, so it must be unique within the table and hold only
  // characters valid in an identifier.
  const char* name;
  CallArgument argument;
  // The bits the test expects, as (value, width) pairs.
  std::vector<std::pair<uint32_t, uint32_t>> bits;
  // The decoded slot checked against the argument.
  std::function<void(const DecodedCallArgument&)> check;
};

// Sets the kind first, then lets the filler set the one field that kind uses. Fields left alone
// keep their defaults, which is how a row gets an empty byte array from a filler that does
// nothing.
CallArgument Arg(CallParamKind kind, const std::function<void(CallArgument&)>& fill) {
  CallArgument a;
  a.kind = kind;
  fill(a);
  return a;
}

class CallArgumentKinds : public ::testing::TestWithParam<KindCase> {};

// The hand reading comes before the decoding, so an error made the same way in writer and decoder,
// which a plain round trip would hide, still shows up against the table's bits.
TEST_P(CallArgumentKinds, TravelInTheirWireFormAndArriveEqual) {
  const KindCase& c = GetParam();
  NetBitStream stream;
  ASSERT_TRUE(WriteCallArgument(stream, c.argument));
  size_t expectedBits = 0;
  for (const auto& [value, width] : c.bits) expectedBits += width;
  // The count is checked on the writer because the reader below is given whole bytes: a boolean is
  // 1 bit, yet the reader sees 8 and could not tell padding from extra bits written by mistake.
  EXPECT_EQ(stream.BitCount(), expectedBits);
  NetBitStream reading(stream.Data(), stream.ByteCount(), false);
  for (const auto& [value, width] : c.bits) {
    uint32_t read = 0;
    ASSERT_TRUE(reading.ReadBits(read, width));
    EXPECT_EQ(read, value);
  }
  // The loop above has moved the read position past the argument; without going back, the decoder
  // would start at the end and find nothing.
  reading.Rewind();
  CallArgumentArena arena(CallArenaLimit(stream.ByteCount()));
  std::vector<DecodedCallArgument> decoded;
  const char* reason = nullptr;
  // Only the message details row looks at these values. They differ from one another, so a field
  // stored in the wrong place cannot pass.
  NetworkMessageInfo info;
  info.timestamp = 12.5;
  info.sender = 3;
  info.viewId = MakeAllocatedId(77);
  ASSERT_TRUE(DecodeCallArguments(reading, {c.argument.kind}, info, arena, decoded, reason)) << reason;
  // Fatal on purpose: the check below indexes the first element, which must exist.
  ASSERT_EQ(decoded.size(), 1u);
  c.check(decoded[0]);
}

// Copies the value out of the slot, so the slot need not be aligned for T. T must be trivially
// copyable and laid out just as the decoder stored it; the boolean row therefore reads a uint8_t.
template <class T>
T SlotValue(const DecodedCallArgument& d) {
  T value;
  std::memcpy(&value, d.slot, sizeof value);
  return value;
}

// A text's slot is a 4-byte length followed by the characters. For "Hi" the length is 2 and the
// characters start at offset 4; the length alone decides the end, not a terminator.
std::string SlotText(const DecodedCallArgument& d) {
  uint32_t length = SlotValue<uint32_t>(d);
  return std::string(static_cast<const char*>(d.slot) + 4, length);
}

// Negative integers travel in two's complement, so -5 is 2^32 - 5 = 0xFFFFFFFB. Texts and byte
// arrays differ in the width of their length: "Hi" takes 16 + 8 + 8 = 32 bits, while three bytes
// take 32 + 24 = 56. A player travels as a plain 32-bit number.
INSTANTIATE_TEST_SUITE_P(
    Table, CallArgumentKinds,
    ::testing::Values(
        KindCase{"Boolean", Arg(CallParamKind::kBool, [](CallArgument& a) { a.boolean = true; }), {{1, 1}},
                 [](const DecodedCallArgument& d) { EXPECT_EQ(SlotValue<uint8_t>(d), 1); }},
        KindCase{"Integer", Arg(CallParamKind::kInt32, [](CallArgument& a) { a.integer = -5; }), {{0xFFFFFFFBu, 32}},
                 [](const DecodedCallArgument& d) { EXPECT_EQ(SlotValue<int32_t>(d), -5); }},
        KindCase{"Float", Arg(CallParamKind::kFloat, [](CallArgument& a) { a.real = 2.75f; }), {{Bits(2.75f), 32}},
                 [](const DecodedCallArgument& d) { EXPECT_EQ(SlotValue<float>(d), 2.75f); }},
        KindCase{"String", Arg(CallParamKind::kString, [](CallArgument& a) { a.text = "Hi"; }),
                 {{2, 16}, {'H', 8}, {'i', 8}}, [](const DecodedCallArgument& d) { EXPECT_EQ(SlotText(d), "Hi"); }},
        KindCase{"Player", Arg(CallParamKind::kPlayer, [](CallArgument& a) { a.integer = 4; }), {{4, 32}},
                 [](const DecodedCallArgument& d) { EXPECT_EQ(SlotValue<int32_t>(d), 4); }},
        // An allocated id of 14 bits: 0, 1, the number.
        KindCase{"NetworkId", Arg(CallParamKind::kNetworkId, [](CallArgument& a) { a.id = MakeAllocatedId(300); }),
                 {{0, 1}, {1, 1}, {300, 14}},
                 [](const DecodedCallArgument& d) { EXPECT_EQ(SlotValue<NetworkId>(d), MakeAllocatedId(300)); }},
        KindCase{"Vector", Arg(CallParamKind::kVector, [](CallArgument& a) { a.vector = Vector3(1, -2, 0.5f); }),
                 {{Bits(1), 32}, {Bits(-2), 32}, {Bits(0.5f), 32}},
                 [](const DecodedCallArgument& d) {
                   const Vector3 v = SlotValue<Vector3>(d);
                   EXPECT_EQ(v.y, -2.0f);
                   EXPECT_EQ(v.z, 0.5f);
                 }},
        KindCase{"Quaternion",
                 Arg(CallParamKind::kQuaternion, [](CallArgument& a) { a.rotation = Quaternion(0, 0.6f, 0, 0.8f); }),
                 {{Bits(0), 32}, {Bits(0.6f), 32}, {Bits(0), 32}, {Bits(0.8f), 32}},
                 [](const DecodedCallArgument& d) { EXPECT_EQ(SlotValue<Quaternion>(d).w, 0.8f); }},
        KindCase{"MessageDetailsTakeNothing", Arg(CallParamKind::kMessageDetails, [](CallArgument&) {}), {},
                 [](const DecodedCallArgument& d) {
                   // The values come from the info handed to the decoder, not from the stream. The
                   // slot is packed with no gaps: the time at 0, the sender at 8 and the id at 12,
                   // making 12 + 12 = 24 bytes.
                   const auto* bytes = static_cast<const uint8_t*>(d.slot);
                   double t;
                   int32_t sender;
                   NetworkId id;
                   std::memcpy(&t, bytes, 8);
                   std::memcpy(&sender, bytes + 8, 4);
                   std::memcpy(&id, bytes + 12, 12);
                   EXPECT_EQ(t, 12.5);
                   EXPECT_EQ(sender, 3);
                   EXPECT_EQ(id, MakeAllocatedId(77));
                 }},
        KindCase{"ByteArray", Arg(CallParamKind::kByteArray, [](CallArgument& a) { a.bytes = {9, 8, 7}; }),
                 {{3, 32}, {9, 8}, {8, 8}, {7, 8}},
                 [](const DecodedCallArgument& d) {
                   EXPECT_EQ(SlotValue<uint32_t>(d), 3u);
                   // Index 6 is the 4-byte length plus element 2, the last of 9, 8, 7.
                   EXPECT_EQ(static_cast<const uint8_t*>(d.slot)[6], 7);
                 }},
        KindCase{"AnEmptyByteArrayArrivesEmpty", Arg(CallParamKind::kByteArray, [](CallArgument&) {}), {{0, 32}},
                 [](const DecodedCallArgument& d) { EXPECT_EQ(SlotValue<uint32_t>(d), 0u); }}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(CallArguments, ATextBeyondTheLimitIsReportedAndCut) {
  // Installed before the write, because the report about a long text is made while writing, not
  // while decoding.
  SetLogLineHook(&net::testing::RecordLogLine);
  ClearLogLines();
  CallArgument a;
  a.kind = CallParamKind::kString;
  a.text.assign(5000, 'x');
  NetBitStream stream;
  // A text over the limit is still written successfully; the loss shows only in the log and in the
  // shorter text.
  ASSERT_TRUE(WriteCallArgument(stream, a));
  EXPECT_EQ(LogLinesWith(net::kLongCallTextReport), 1u);
  a.text.assign(4095, 'x');
  NetBitStream fits;
  ASSERT_TRUE(WriteCallArgument(fits, a));
  // The recorded lines were not cleared in between, so a count still at 1 means the 4095
  // characters added no report.
  EXPECT_EQ(LogLinesWith(net::kLongCallTextReport), 1u);
  NetBitStream reading(stream.Data(), stream.ByteCount(), false);
  CallArgumentArena arena(CallArenaLimit(stream.ByteCount()));
  std::vector<DecodedCallArgument> decoded;
  const char* reason = nullptr;
  ASSERT_TRUE(DecodeCallArguments(reading, {CallParamKind::kString}, NetworkMessageInfo{}, arena, decoded, reason));
  // Of 5000 characters 4096 arrive and 904 are dropped. The decoder accepts the message, so the
  // length written must be that of the cut text.
  EXPECT_EQ(SlotText(decoded[0]).size(), 4096u);
  SetLogLineHook(nullptr);
}

TEST(CallArguments, AByteArrayLongerThanTheMessageIsRefusedBeforeAnyAllocation) {
  NetBitStream stream;
  // Announces 2147483647 bytes while a single one follows.
  stream.WriteBits(0x7FFFFFFFu, 32);
  stream.WriteBits(1, 8);
  NetBitStream reading(stream.Data(), stream.ByteCount(), false);
  CallArgumentArena arena(CallArenaLimit(stream.ByteCount()));
  std::vector<DecodedCallArgument> decoded;
  const char* reason = nullptr;
  EXPECT_FALSE(DecodeCallArguments(reading, {CallParamKind::kByteArray}, NetworkMessageInfo{}, arena, decoded, reason));
  EXPECT_STREQ(reason, "a byte array longer than the message");
  // Nothing was taken from the arena, so the announced length is compared with what the message
  // holds before memory is set aside for it.
  EXPECT_EQ(arena.BytesUsed(), 0u);
}

TEST(CallArguments, TheArenaIsBoundedByTheMessage) {
  // Message details take no bits: a parameter list of thousands of them in
  // an empty message would take memory without end.
  NetBitStream empty;
  CallArgumentArena arena(CallArenaLimit(0));
  std::vector<DecodedCallArgument> decoded;
  const char* reason = nullptr;
  // At the 24 bytes of details read in the table above, 10000 parameters would need at least
  // 240000 bytes.
  const std::vector<CallParamKind> params(10000, CallParamKind::kMessageDetails);
  EXPECT_FALSE(DecodeCallArguments(empty, params, NetworkMessageInfo{}, arena, decoded, reason));
  EXPECT_STREQ(reason, "arguments beyond the message's share of memory");
  // Parameters decoded before the refusal may have used memory, so the bound is checked rather
  // than zero.
  EXPECT_LE(arena.BytesUsed(), CallArenaLimit(0));
}

struct RefusedCase {
  const char* name;
  std::vector<CallParamKind> params;
  // The raw message, which also sets the arena's limit, so each row is judged against its own
  // size.
  std::vector<uint8_t> bytes;
  const char* reason;
};

class CallArgumentRefusals : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CallArgumentRefusals, GiveTheirReason) {
  NetBitStream reading(GetParam().bytes.data(), GetParam().bytes.size(), false);
  CallArgumentArena arena(CallArenaLimit(GetParam().bytes.size()));
  std::vector<DecodedCallArgument> decoded;
  const char* reason = nullptr;
  EXPECT_FALSE(DecodeCallArguments(reading, GetParam().params, NetworkMessageInfo{}, arena, decoded, reason));
  ASSERT_NE(reason, nullptr);
  EXPECT_STREQ(reason, GetParam().reason);
}

// Each row runs out at a different point. The short integer has 16 of its 32 bits, the short text
// 8 of the 16 bits of its length, and the longer text announces more than the one character that
// follows. In the last row the boolean takes one bit and leaves 7, too few for a float.
INSTANTIATE_TEST_SUITE_P(
    Table, CallArgumentRefusals,
    ::testing::Values(RefusedCase{"AShortInteger", {CallParamKind::kInt32}, {1, 2}, "arguments that are cut short"},
                      RefusedCase{"AShortText", {CallParamKind::kString}, {0}, "a text that is cut short"},
                      RefusedCase{"ATextLongerThanTheMessage", {CallParamKind::kString}, {0, 9, 'a'},
                                  "a text longer than the limit or than the message"},
                      RefusedCase{"AnUnsupportedType", {CallParamKind::kUnsupported}, {1},
                                  "a parameter of a type that cannot travel"},
                      RefusedCase{"ASecondValueMissing", {CallParamKind::kBool, CallParamKind::kFloat}, {0x80},
                                  "arguments that are cut short"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(CallArguments, TypeCodesAndValueClassesGiveTheKinds) {
  EXPECT_EQ(ParamKindOf(kTypeCodeBoolean, CallValueClass::kNone), CallParamKind::kBool);
  EXPECT_EQ(ParamKindOf(kTypeCodeInt32, CallValueClass::kNone), CallParamKind::kInt32);
  EXPECT_EQ(ParamKindOf(kTypeCodeFloat, CallValueClass::kNone), CallParamKind::kFloat);
  EXPECT_EQ(ParamKindOf(kTypeCodeString, CallValueClass::kNone), CallParamKind::kString);
  EXPECT_EQ(ParamKindOf(kTypeCodeValueType, CallValueClass::kVector), CallParamKind::kVector);
  EXPECT_EQ(ParamKindOf(kTypeCodeValueType, CallValueClass::kMessageDetails), CallParamKind::kMessageDetails);
  // For value types and arrays the type code is not enough: the value class picks the kind, and
  // without a known one the parameter is unsupported.
  EXPECT_EQ(ParamKindOf(kTypeCodeValueType, CallValueClass::kNone), CallParamKind::kUnsupported);
  EXPECT_EQ(ParamKindOf(kTypeCodeArray, CallValueClass::kByte), CallParamKind::kByteArray);
  EXPECT_EQ(ParamKindOf(kTypeCodeArray, CallValueClass::kNone), CallParamKind::kUnsupported);
  EXPECT_EQ(ParamKindOf(10, CallValueClass::kNone), CallParamKind::kUnsupported);  // 64-bit integer
}

}  // namespace
}  // namespace orrery::remote_call_argument_tests
