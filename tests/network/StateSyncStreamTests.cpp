/*
 * Checks the stream that writes or reads a sequence of values, either plainly or as a delta
 * against the previous state. In delta mode each value is compared with its place in the previous
 * bytes, a bit on the wire says whether a new value follows, and the resulting value is appended
 * to a new state buffer. Writer and reader must make the same calls in the same order and start
 * from the same previous state, or their places drift apart. Fixed cases pin exact bits and bytes,
 * and a separate model then checks random sequences in both directions.
 */
#include "network/StateSyncStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace orrery::state_sync_stream_tests {
namespace {

// Lists the written bits in sending order, highest bit of each byte first, and leaves out the
// padding after BitCount.
std::string Bits(const net::NetBitStream& stream) {
  std::string bits;
  for (size_t i = 0; i < stream.BitCount(); ++i) bits += (stream.Data()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return bits;
}

// Bits of bytes given most significant first, as the test writes them.
std::string BitsOf(std::initializer_list<uint8_t> bytes) {
  std::string bits;
  for (uint8_t b : bytes)
    for (int i = 7; i >= 0; --i) bits += (b >> i) & 1 ? '1' : '0';
  return bits;
}

// ---- Exact bits and new-state bytes per kind, plain and delta ----

TEST(StateSyncStream, IntegersPlainAndDeltaBitsAndBuffers) {
  // 0x1234 after a previous 0x1234 and after a previous 0x0000.
  const uint8_t same[] = {0x34, 0x12};
  // The first pass compares against an equal value and sends a single 0. The second compares
  // against zero and sends a 1 followed by the value.
  for (int changed = 0; changed < 2; ++changed) {
    net::NetBitStream stream;
    std::vector<uint8_t> state;
    const uint8_t zero[] = {0, 0};
    StateSyncStream writer(stream, &state, changed ? zero : same, 2, false);
    uint16_t value = 0x1234;
    writer.SerializeU16(value);
    // The wire carries the high byte first, while the state buffer checked next holds the low byte
    // first.
    EXPECT_EQ(Bits(stream), changed ? "1" + BitsOf({0x12, 0x34}) : "0");
    EXPECT_EQ(state, (std::vector<uint8_t>{0x34, 0x12}));  // host order, the kept or new value
    EXPECT_EQ(writer.IsChanged(), changed == 1);
  }
  net::NetBitStream plain;
  StateSyncStream writer(plain, false);
  int32_t i = -2;
  uint8_t b = 0xA5;
  writer.SerializeI32(i);
  writer.SerializeU8(b);
  EXPECT_EQ(Bits(plain), BitsOf({0xFF, 0xFF, 0xFF, 0xFE, 0xA5}));
  // Plain mode has no previous state to compare with, so it reports a change.
  EXPECT_TRUE(writer.IsChanged());
}

TEST(StateSyncStream, FloatsFollowTheThresholdRule) {
  float previous = 1.0f;
  // Strictly below the threshold: one bit, the previous value kept.
  {
    net::NetBitStream stream;
    std::vector<uint8_t> state;
    StateSyncStream writer(stream, &state, reinterpret_cast<const uint8_t*>(&previous), 4, false);
    float value = 1.05f;
    writer.SerializeFloat(value, 0.1f);
    EXPECT_EQ(Bits(stream), "0");
    // The buffer holds 1.0 and not 1.05. The receiver keeps 1.0 as well, so both sides go on
    // comparing against the same value.
    EXPECT_EQ(state, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&previous), reinterpret_cast<uint8_t*>(&previous) + 4));
    EXPECT_FALSE(writer.IsChanged());
  }
  // Threshold 0: an equal float is still sent, a 1 bit and 32 bits.
  {
    net::NetBitStream stream;
    std::vector<uint8_t> state;
    StateSyncStream writer(stream, &state, reinterpret_cast<const uint8_t*>(&previous), 4, false);
    float value = 1.0f;
    // The difference of 0 is not strictly below a threshold of 0, so the value counts as changed.
    writer.SerializeFloat(value, 0.0f);
    EXPECT_EQ(Bits(stream), "1" + BitsOf({0x3F, 0x80, 0x00, 0x00}));
    EXPECT_TRUE(writer.IsChanged());
  }
  // Small moves add up: each frame's baseline keeps the old value until the
  // total reaches the threshold.
  std::vector<uint8_t> baseline(reinterpret_cast<uint8_t*>(&previous), reinterpret_cast<uint8_t*>(&previous) + 4);
  float value = 1.0f;
  std::string sent;
  for (int frame = 0; frame < 5; ++frame) {
    value += 0.03f;
    net::NetBitStream stream;
    std::vector<uint8_t> state;
    StateSyncStream writer(stream, &state, baseline.data(), baseline.size(), false);
    float v = value;
    writer.SerializeFloat(v, 0.1f);
    sent += Bits(stream).substr(0, 1);
    // The next frame compares with what was last sent, not with the last value seen. Storing the
    // unsent value instead would make every step look like 0.03, and the drift would never be
    // sent.
    baseline = state;
  }
  EXPECT_EQ(sent, "00010");  // 1.09 kept, 1.12 sent, then 1.15 is close to 1.12
}

TEST(StateSyncStream, BooleansInDeltaModeAlwaysSendTheirBit) {
  const uint8_t previous[] = {1, 0};
  net::NetBitStream stream;
  std::vector<uint8_t> state;
  StateSyncStream writer(stream, &state, previous, 2, false);
  bool a = true, b = false;
  writer.SerializeBool(a);
  writer.SerializeBool(b);
  // A boolean is sent as its own bit with no change bit before it, since that bit would cost as
  // much as the value.
  EXPECT_EQ(Bits(stream), "10");
  EXPECT_EQ(state, (std::vector<uint8_t>{1, 0}));
  // The change mark comes from comparing with the previous bytes, not from bits having been sent.
  EXPECT_FALSE(writer.IsChanged());  // equal to the previous bytes
  net::NetBitStream again;
  std::vector<uint8_t> state2;
  StateSyncStream second(again, &state2, previous, 2, false);
  b = true;
  second.SerializeBool(a);
  second.SerializeBool(b);
  EXPECT_TRUE(second.IsChanged());
}

TEST(StateSyncStream, AChangedTextIsAppendedOnceSoLaterValuesKeepTheirPlaces) {
  // Previous: text "ab", then 32-bit 7.
  const std::vector<uint8_t> previous = {2, 0, 0, 0, 'a', 'b', 7, 0, 0, 0};
  net::NetBitStream stream;
  std::vector<uint8_t> state;
  StateSyncStream writer(stream, &state, previous.data(), previous.size(), false);
  std::string text = "xyz";
  int32_t seven = 7;
  writer.SerializeText(text);
  writer.SerializeI32(seven);
  // The number sits at offset 6 in the previous state but at 7 in the new one, because the text
  // grew by one byte. Reading the old state and filling the new one therefore need separate
  // positions.
  EXPECT_EQ(state, (std::vector<uint8_t>{3, 0, 0, 0, 'x', 'y', 'z', 7, 0, 0, 0}));
  EXPECT_EQ(Bits(stream), "1" + BitsOf({0x00, 0x03, 'x', 'y', 'z'}) + "0");
  // The reader against the same previous state gets both and the same buffer.
  net::NetBitStream in(stream.Data(), stream.ByteCount(), false);
  std::vector<uint8_t> readState;
  StateSyncStream reader(in, &readState, previous.data(), previous.size(), true);
  std::string readText;
  int32_t readSeven = 0;
  reader.SerializeText(readText);
  reader.SerializeI32(readSeven);
  EXPECT_TRUE(reader.IsReadOk());
  EXPECT_EQ(readText, "xyz");
  EXPECT_EQ(readSeven, 7);
  EXPECT_EQ(readState, state);
}

TEST(StateSyncStream, DeltaReadingFromAnEmptyPreviousStateYieldsZeros) {
  net::NetBitStream stream;
  stream.WriteBits(0, 4);  // four "unchanged" bits
  std::vector<uint8_t> state;
  // There is no previous state at all, so every unchanged value has to fall back to zero or empty
  // instead of reading past the end.
  StateSyncStream reader(stream, &state, nullptr, 0, true);
  int32_t i = 5;
  float f = 5.0f;
  std::string text = "old";
  NetworkId id{1, 2, 1};
  reader.SerializeI32(i);
  reader.SerializeFloat(f, 0.1f);
  reader.SerializeText(text);
  reader.SerializeNetworkId(id);
  EXPECT_TRUE(reader.IsReadOk());
  EXPECT_EQ(i, 0);
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(id.IsEmpty());
  // The number and the float take 4 bytes each, the empty text is just its 4-byte length, and the
  // id is three 32-bit words.
  EXPECT_EQ(state.size(), 4u + 4u + 4u + 12u);
}

TEST(StateSyncStream, ATruncatedStreamClearsReadOkAndKeepsTheTarget) {
  const uint8_t data[] = {0x12};
  net::NetBitStream stream(data, 1, false);
  StateSyncStream reader(stream, true);
  int32_t value = 99;
  // Only 8 of the 32 bits are there. The target keeps its old value, so a caller has to look at
  // IsReadOk to notice.
  reader.SerializeI32(value);
  EXPECT_FALSE(reader.IsReadOk());
  EXPECT_EQ(value, 99);
}

TEST(StateSyncStream, TextThatDoesNotDecodeBecomesEmpty) {
  const uint8_t data[] = {0x00, 0x09, 'a'};  // nine bytes promised, one there
  net::NetBitStream stream(data, 3, false);
  StateSyncStream reader(stream, true);
  std::string text = "kept?";
  reader.SerializeText(text);
  EXPECT_EQ(text, "");
  // Unlike a number cut short, a text that fails to decode is emptied and leaves IsReadOk true, so
  // that flag does not tell it from a text sent empty.
  EXPECT_TRUE(reader.IsReadOk());
}

TEST(StateSyncStream, ByteBlocksOnlyInPlainMode) {
  uint8_t block[3] = {1, 2, 3};
  net::NetBitStream plain;
  StateSyncStream writer(plain, false);
  writer.SerializeBytes(block, 3);
  EXPECT_EQ(Bits(plain), BitsOf({1, 2, 3}));
  net::NetBitStream delta;
  std::vector<uint8_t> state;
  // The refusal comes from delta mode itself, as no previous bytes are given. The failure is
  // recorded and nothing reaches the wire.
  StateSyncStream deltaWriter(delta, &state, nullptr, 0, false);
  deltaWriter.SerializeBytes(block, 3);
  EXPECT_TRUE(deltaWriter.WriteFailed());
  EXPECT_EQ(delta.BitCount(), 0u);
}

TEST(StateSyncStream, AnUnwritableIdFailsTheMessage) {
  net::NetBitStream stream;
  StateSyncStream writer(stream, false);
  // This number is one past the largest that fits 29 bits, so the id has no wire form.
  NetworkId id = MakeAllocatedId(0x20000000u);
  writer.SerializeNetworkId(id);
  EXPECT_TRUE(writer.WriteFailed());
}

TEST(StateSyncStream, BigEndianAndAddressHelpersAgainstHandComputedBytes) {
  net::NetBitStream stream;
  WriteBigEndian16(stream, 0x1234);
  WriteBigEndian32(stream, 0x89ABCDEFu);
  WriteBigEndian64(stream, 0x0102030405060708ull);
  WriteBigEndianFloat(stream, -2.5f);  // 0xC0200000
  // The address goes out with its bits inverted, so 0x7F000001 becomes 80 FF FF FE. The port is
  // not inverted: 25000 is 61 A8.
  WriteMessageAddress(stream, net::NetAddress{0x7F000001u, 25000});
  const std::vector<uint8_t> expected = {0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 1,    2,    3,    4,    5,   6,
                                         7,    8,    0xC0, 0x20, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFE, 0x61, 0xA8};
  EXPECT_EQ(std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount()), expected);
  uint16_t a = 0;
  uint32_t b = 0;
  uint64_t c = 0;
  float d = 0;
  net::NetAddress address;
  ASSERT_TRUE(ReadBigEndian16(stream, a));
  ASSERT_TRUE(ReadBigEndian32(stream, b));
  ASSERT_TRUE(ReadBigEndian64(stream, c));
  ASSERT_TRUE(ReadBigEndianFloat(stream, d));
  ASSERT_TRUE(ReadMessageAddress(stream, address));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0x89ABCDEFu);
  EXPECT_EQ(c, 0x0102030405060708ull);
  EXPECT_EQ(d, -2.5f);
  EXPECT_EQ(address, (net::NetAddress{0x7F000001u, 25000}));
  // The values above used up all 24 bytes, so another read has to fail.
  EXPECT_FALSE(ReadBigEndian16(stream, a));
}

// ---- An independent model written from the stream's rules ----

enum class Kind { kBool, kU8, kU16, kI32, kFloat, kText };
// One value of the model. The kind decides which of the other fields counts; the random test fills
// them all regardless.
struct Value {
  Kind kind = Kind::kBool;
  uint32_t integer = 0;  // bool, u8, u16, i32 (as bits)
  float number = 0;
  std::string text;
};

// Builds the state bytes by shifting, low byte first, without calling the stream, so a mistake
// there is not repeated here.
void ModelAppend(std::vector<uint8_t>& out, const Value& v) {
  switch (v.kind) {
    case Kind::kBool: out.push_back(v.integer ? 1 : 0); break;
    case Kind::kU8: out.push_back(static_cast<uint8_t>(v.integer)); break;
    case Kind::kU16:
      out.push_back(static_cast<uint8_t>(v.integer));
      out.push_back(static_cast<uint8_t>(v.integer >> 8));
      break;
    case Kind::kI32:
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v.integer >> (8 * i)));
      break;
    case Kind::kFloat: {
      uint32_t bits;
      std::memcpy(&bits, &v.number, 4);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
      break;
    }
    case Kind::kText: {
      const uint32_t n = static_cast<uint32_t>(v.text.size());
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
      out.insert(out.end(), v.text.begin(), v.text.end());
      break;
    }
  }
}

// Gives only the value's own bits, high bit first. The change bit is added by the caller, because
// booleans have none.
std::string ModelWireBits(const Value& v) {
  auto bitsOf = [](uint64_t x, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += (x >> i) & 1 ? '1' : '0';
    return s;
  };
  switch (v.kind) {
    case Kind::kBool: return v.integer ? "1" : "0";
    case Kind::kU8: return bitsOf(v.integer, 8);
    case Kind::kU16: return bitsOf(v.integer, 16);
    case Kind::kI32: return bitsOf(v.integer, 32);
    case Kind::kFloat: {
      uint32_t bits;
      std::memcpy(&bits, &v.number, 4);
      return bitsOf(bits, 32);
    }
    case Kind::kText: {
      std::string s = bitsOf(v.text.size(), 16);
      for (unsigned char c : v.text) s += bitsOf(c, 8);
      return s;
    }
  }
  // Reached only if the kind holds none of the listed values.
  return "";
}

// The float comparison is strict, so with threshold 0 even an equal float counts as changed. Other
// kinds ignore the threshold.
bool ModelUnchanged(const Value& now, const Value& before, float threshold) {
  switch (now.kind) {
    case Kind::kFloat: return std::fabs(now.number - before.number) < threshold;
    case Kind::kText: return now.text == before.text;
    default: return now.integer == before.integer;
  }
}

TEST(StateSyncStream, RandomSequencesAgreeWithAnIndependentModel) {
  // The fixed seed makes a failing trial number reproducible.
  std::mt19937 random(20261228);
  for (int trial = 0; trial < 3000; ++trial) {
    // Gives 0, 0.05, 0.1 or 0.15, so the case where floats are always sent comes up often.
    const float threshold = (random() % 4) * 0.05f;
    const int count = 1 + static_cast<int>(random() % 12);
    std::vector<Value> before, now;
    for (int i = 0; i < count; ++i) {
      Value v;
      // The 6 has to match the number of kinds; a kind added without raising it would never be
      // drawn.
      v.kind = static_cast<Kind>(random() % 6);
      v.integer = random();
      // Values are cut to the width of their kind because the model compares all 32 bits. Without
      // this it could see a change in bits that the stream never receives.
      if (v.kind == Kind::kBool) v.integer &= 1;
      if (v.kind == Kind::kU8) v.integer &= 0xFF;
      if (v.kind == Kind::kU16) v.integer &= 0xFFFF;
      v.number = static_cast<float>(static_cast<int>(random() % 200) - 100) / 10.0f;
      v.text = std::string(random() % 6, static_cast<char>('a' + random() % 3));
      before.push_back(v);
      Value w = v;
      switch (random() % 3) {
        case 0: break;  // unchanged
        case 1:
          // The mask is 1 to 200, never zero and within eight bits, so integers of every width
          // really change. A boolean is simply flipped.
          w.integer = v.kind == Kind::kBool ? (v.integer ^ 1) : (v.integer ^ (1u + random() % 200));
          if (v.kind == Kind::kU8) w.integer &= 0xFF;
          if (v.kind == Kind::kU16) w.integer &= 0xFFFF;
          // Moves the float by 0 to 0.19, which falls on both sides of the thresholds.
          w.number = v.number + static_cast<float>(random() % 20) / 100.0f;
          w.text = v.text + "x";
          break;
        // May still equal the old value, for example when that was already 0 or empty.
        case 2: w.number = -v.number; w.text = ""; w.integer = 0; break;
      }
      now.push_back(w);
    }
    // The model: previous state, expected bits and new-state bytes.
    std::vector<uint8_t> previous;
    for (const Value& v : before) ModelAppend(previous, v);
    std::string expectedBits;
    std::vector<uint8_t> expectedState;
    std::vector<Value> expectedRead;
    for (int i = 0; i < count; ++i) {
      const Value& v = now[static_cast<size_t>(i)];
      const Value& p = before[static_cast<size_t>(i)];
      if (v.kind == Kind::kBool) {
        expectedBits += ModelWireBits(v);
        ModelAppend(expectedState, v);
        expectedRead.push_back(v);
      } else if (ModelUnchanged(v, p, threshold)) {
        expectedBits += "0";
        // The old value goes into the state and to the reader, not the new one. A float that moved
        // by 0.03 under a threshold of 0.05 is read back as it was before.
        ModelAppend(expectedState, p);
        expectedRead.push_back(p);
      } else {
        expectedBits += "1" + ModelWireBits(v);
        ModelAppend(expectedState, v);
        expectedRead.push_back(v);
      }
    }
    // The stream, writing.
    net::NetBitStream stream;
    std::vector<uint8_t> state;
    StateSyncStream writer(stream, &state, previous.data(), previous.size(), false);
    // Works on a copy, since the calls take their arguments by reference and the list should stay
    // as it was generated.
    for (Value v : now) {
      bool b = v.integer != 0;
      uint8_t u8 = static_cast<uint8_t>(v.integer);
      uint16_t u16 = static_cast<uint16_t>(v.integer);
      int32_t i32 = static_cast<int32_t>(v.integer);
      switch (v.kind) {
        case Kind::kBool: writer.SerializeBool(b); break;
        case Kind::kU8: writer.SerializeU8(u8); break;
        case Kind::kU16: writer.SerializeU16(u16); break;
        case Kind::kI32: writer.SerializeI32(i32); break;
        case Kind::kFloat: writer.SerializeFloat(v.number, threshold); break;
        case Kind::kText: writer.SerializeText(v.text); break;
      }
    }
    ASSERT_EQ(Bits(stream), expectedBits) << "trial " << trial;
    ASSERT_EQ(state, expectedState) << "trial " << trial;
    // The stream, reading back against the same previous state.
    net::NetBitStream in(stream.Data(), stream.ByteCount(), false);
    std::vector<uint8_t> readState;
    StateSyncStream reader(in, &readState, previous.data(), previous.size(), true);
    for (size_t i = 0; i < now.size(); ++i) {
      const Value& e = expectedRead[i];
      bool b = false;
      uint8_t u8 = 0;
      uint16_t u16 = 0;
      int32_t i32 = 0;
      float f = 0;
      std::string t;
      switch (e.kind) {
        case Kind::kBool: reader.SerializeBool(b); EXPECT_EQ(b, e.integer != 0); break;
        case Kind::kU8: reader.SerializeU8(u8); EXPECT_EQ(u8, e.integer); break;
        case Kind::kU16: reader.SerializeU16(u16); EXPECT_EQ(u16, e.integer); break;
        case Kind::kI32: reader.SerializeI32(i32); EXPECT_EQ(static_cast<uint32_t>(i32), e.integer); break;
        case Kind::kFloat: reader.SerializeFloat(f, threshold); EXPECT_EQ(f, e.number); break;
        case Kind::kText: reader.SerializeText(t); EXPECT_EQ(t, e.text); break;
      }
    }
    ASSERT_TRUE(reader.IsReadOk());
    // The reader must end with the same buffer as the writer, because each side compares the next
    // message with its own copy.
    ASSERT_EQ(readState, expectedState) << "trial " << trial;
  }
}

}  // namespace
}  // namespace orrery::state_sync_stream_tests
