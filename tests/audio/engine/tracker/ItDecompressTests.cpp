// The decoders of compressed IT sample data against a compressor written
// from the published scheme, against hand-made streams whose values follow
// from the scheme by hand, and against libopenmpt, which must render an IT
// file with compressed samples exactly as the same file with the values
// stored plainly.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <string>
#include <vector>

#include "ItCompressor.h"
#include "ModuleWriter.h"
#include "audio/engine/tracker/ItDecompress.h"

namespace orrery::testing::it_decompress_tests {
namespace {

using namespace trackerfixtures;

struct CompressionCase {
  std::string name;
  uint32_t bits;
  bool secondDelta;
  bool stereo;
  int frames;
  Wave wave;
  int amplitude;  // 8-bit scale
};

std::vector<int> Values(const CompressionCase& c, int side) {
  Sample s;
  s.wave = c.wave;
  s.length = c.frames;
  s.cycle = 37;
  s.amplitude = c.amplitude;
  s.seed = 11;
  std::vector<int> v = SampleValues(s, side);
  if (c.bits == 16) {
    // Spread over the 16-bit range, with low bits set, so every width occurs.
    for (size_t i = 0; i < v.size(); ++i) v[i] = v[i] * 256 + static_cast<int>((i * 7) % 256) - 128;
  }
  return v;
}

// Decodes every channel of a sample stored as channel after channel into
// interleaved frames (stride = channel count).
template <typename T>
AudioResult DecodeInterleaved(const std::vector<uint8_t>& stream, const CompressionCase& c, std::vector<T>& out) {
  const uint32_t channels = c.stereo ? 2 : 1;
  out.assign(static_cast<size_t>(c.frames) * channels, 0);
  ItPlayer decoder;
  const uint8_t* source = stream.data();
  const uint8_t* end = stream.data() + stream.size();
  for (uint32_t side = 0; side < channels; ++side) {
    AudioResult r;
    if constexpr (sizeof(T) == 1) {
      r = decoder.Decompress8(&source, end, out.data() + side, static_cast<uint32_t>(c.frames), c.secondDelta, channels);
    } else {
      r = decoder.Decompress16(&source, end, out.data() + side, static_cast<uint32_t>(c.frames), c.secondDelta, channels);
    }
    if (r != kAudioOk) return r;
  }
  EXPECT_EQ(source, end) << "every block of every channel is consumed";
  return kAudioOk;
}

class ItDecompression : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(ItDecompression, DecodesTheValuesTheCompressorWasGiven) {
  const CompressionCase& c = GetParam();
  std::vector<uint8_t> stream;
  for (int side = 0; side < (c.stereo ? 2 : 1); ++side) {
    const std::vector<uint8_t> part = ItCompress(Values(c, side), c.bits, c.secondDelta);
    stream.insert(stream.end(), part.begin(), part.end());
  }
  const size_t channels = c.stereo ? 2 : 1;
  if (c.bits == 8) {
    std::vector<int8_t> out;
    ASSERT_EQ(DecodeInterleaved(stream, c, out), kAudioOk);
    for (size_t side = 0; side < channels; ++side) {
      const std::vector<int> expected = Values(c, static_cast<int>(side));
      for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(out[k * channels + side], static_cast<int8_t>(expected[k])) << "frame " << k << " channel " << side;
      }
    }
  } else {
    std::vector<int16_t> out;
    ASSERT_EQ(DecodeInterleaved(stream, c, out), kAudioOk);
    for (size_t side = 0; side < channels; ++side) {
      const std::vector<int> expected = Values(c, static_cast<int>(side));
      for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(out[k * channels + side], static_cast<int16_t>(expected[k])) << "frame " << k << " channel " << side;
      }
    }
  }
}

const CompressionCase kCases[] = {
    {"Mono8Scheme214Noise", 8, false, false, 3000, Wave::kNoise, 120},
    {"Mono8Scheme215Sine", 8, true, false, 3000, Wave::kSine, 127},
    {"Mono8QuietSquare", 8, false, false, 2000, Wave::kSquare, 3},
    {"Mono16Scheme214Noise", 16, false, false, 3000, Wave::kNoise, 127},
    {"Mono16Scheme215Sine", 16, true, false, 3000, Wave::kSine, 127},
    {"Stereo8Scheme214Stride2", 8, false, true, 1500, Wave::kNoise, 60},
    {"Stereo16Scheme215Stride2", 16, true, true, 1500, Wave::kSine, 100},
    {"TwoBlocks8Of0x8001", 8, false, false, 0x8001, Wave::kNoise, 100},
    {"TwoBlocks8Of0x8001Scheme215", 8, true, false, 0x8001, Wave::kSine, 90},
    {"TwoBlocks16Of0x4001", 16, false, false, 0x4001, Wave::kNoise, 50},
    {"ThreeBlocksStereo16", 16, true, true, 0x8003, Wave::kSine, 110},
};

INSTANTIATE_TEST_SUITE_P(Streams, ItDecompression, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CompressionCase>& info) { return info.param.name; });

// A stream made by hand: a block of the given codes, each (value, width).
std::vector<uint8_t> Block(const std::vector<std::pair<uint32_t, uint32_t>>& codes) {
  ItBitWriter w;
  for (const auto& [value, width] : codes) w.Put(value, width);
  std::vector<uint8_t> out{static_cast<uint8_t>(w.bytes().size() & 0xFF), static_cast<uint8_t>(w.bytes().size() >> 8)};
  out.insert(out.end(), w.bytes().begin(), w.bytes().end());
  return out;
}

TEST(ItDecompressionRule, SecondBlockRestartsTheAccumulators) {
  // 0x8001 8-bit samples: the first block codes 0x8000 deltas of 1 in 9-bit
  // codes (acc1 wraps to 0 again), the second one delta of 5: the last
  // sample is 5 only when the accumulators restarted.
  std::vector<std::pair<uint32_t, uint32_t>> first(0x8000, {1u, 9u});
  std::vector<uint8_t> stream = Block(first);
  const std::vector<uint8_t> second = Block({{5u, 9u}});
  stream.insert(stream.end(), second.begin(), second.end());
  std::vector<int8_t> out(0x8001, 0);
  ItPlayer decoder;
  const uint8_t* source = stream.data();
  ASSERT_EQ(decoder.Decompress8(&source, stream.data() + stream.size(), out.data(), 0x8001, 0, 1), kAudioOk);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[126], 127);
  EXPECT_EQ(out[127], -128);
  EXPECT_EQ(out[0x7FFF], 0);  // 0x8000 x 1 wraps to 0
  EXPECT_EQ(out[0x8000], 5);
  // With the second delta stage the last sample is 5 too (acc2 = acc1 = 5).
  source = stream.data();
  ASSERT_EQ(decoder.Decompress8(&source, stream.data() + stream.size(), out.data(), 0x8001, 1, 1), kAudioOk);
  EXPECT_EQ(out[0x8000], 5);
  EXPECT_EQ(out[2], 6);  // 1 + 2 + 3
}

TEST(ItDecompressionRule, SecondDeltaSumsTheRunningSum) {
  // Deltas 3, -1, 4, -1, 5, -9 (as 17-bit codes of 16-bit values), then a
  // change to width 4 (code 0x10003: width 3 + 1) and deltas -2, 1 in 4 bits.
  const std::vector<int> deltas = {3, -1, 4, -1, 5, -9, -2, 1};
  std::vector<std::pair<uint32_t, uint32_t>> codes;
  for (size_t i = 0; i < 6; ++i) codes.push_back({static_cast<uint32_t>(deltas[i]) & 0xFFFFu, 17u});
  codes.push_back({0x10003u, 17u});
  codes.push_back({static_cast<uint32_t>(-2) & 0xFu, 4u});
  codes.push_back({1u, 4u});
  const std::vector<uint8_t> stream = Block(codes);
  for (int secondDelta = 0; secondDelta <= 1; ++secondDelta) {
    std::vector<int16_t> out(8, 0);
    ItPlayer decoder;
    const uint8_t* source = stream.data();
    ASSERT_EQ(decoder.Decompress16(&source, stream.data() + stream.size(), out.data(), 8, secondDelta, 1), kAudioOk);
    int sum = 0;
    int sumOfSums = 0;
    for (size_t k = 0; k < deltas.size(); ++k) {
      sum += deltas[k];
      sumOfSums += sum;
      EXPECT_EQ(out[k], secondDelta == 1 ? sumOfSums : sum) << "sample " << k << " second delta " << secondDelta;
    }
  }
}

TEST(ItDecompressionRule, WidthChangesOfEveryKindTakeEffect) {
  // 8-bit: from 9 to 3 (0x100 | 2), at 3 the escape 4 then 3 bits 5 -> 6 + 1
  // = width 7, at 7 the border code 59 + 2 -> width 2, a delta of 1, at
  // width 2 the escape 2 then 3 bits 7 -> 8 + 1 = 9, delta 0x80.
  const std::vector<uint8_t> stream =
      Block({{0x102u, 9u}, {3u, 3u}, {4u, 3u}, {5u, 3u}, {0x7Fu & static_cast<uint32_t>(-50), 7u},
             {61u, 7u}, {1u, 2u}, {2u, 2u}, {7u, 3u}, {0x80u, 9u}});
  std::vector<int8_t> out(4, 0);
  ItPlayer decoder;
  const uint8_t* source = stream.data();
  ASSERT_EQ(decoder.Decompress8(&source, stream.data() + stream.size(), out.data(), 4, 0, 1), kAudioOk);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 3 - 50);
  EXPECT_EQ(out[2], 3 - 50 + 1);
  EXPECT_EQ(out[3], static_cast<int8_t>(3 - 50 + 1 + 0x80));
}

struct CorruptCase {
  std::string name;
  uint32_t bits;
  std::vector<uint8_t> stream;
  uint32_t samples;
};

class ItCorruptStream : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(ItCorruptStream, IsRefusedWithoutReadingPastTheSource) {
  const CorruptCase& c = GetParam();
  // The stream sits alone in its own allocation, so a read past it is seen by
  // the address sanitizer.
  std::vector<uint8_t> bytes(c.stream);
  std::vector<int16_t> out(c.samples, 0);
  ItPlayer decoder;
  const uint8_t* source = bytes.data();
  const AudioResult r =
      c.bits == 8 ? decoder.Decompress8(&source, bytes.data() + bytes.size(), reinterpret_cast<int8_t*>(out.data()),
                                        c.samples, 0, 1)
                  : decoder.Decompress16(&source, bytes.data() + bytes.size(), out.data(), c.samples, 0, 1);
  EXPECT_EQ(r, kAudioUnsupported);
  EXPECT_EQ(decoder.blockBuffer, nullptr) << "the block is freed on failure";
}

std::vector<uint8_t> EscapesOnly(uint32_t bits) {
  // Width changes back and forth between 9 [17] and 1 forever.
  std::vector<std::pair<uint32_t, uint32_t>> codes;
  for (int i = 0; i < 2000; ++i) {
    codes.push_back({(1u << bits) | 0u, bits + 1});   // to width 1
    codes.push_back({1u, 1u});                        // escape at width 1
    codes.push_back({bits == 8 ? 7u : 15u, bits == 8 ? 3u : 4u});  // to the full width
  }
  return Block(codes);
}

std::vector<uint8_t> CountPastTheEnd() {
  std::vector<uint8_t> s = Block({{5u, 9u}, {6u, 9u}});
  s[0] = 0xE8;  // claims 1000 bytes, holds 3
  s[1] = 0x03;
  return s;
}

const CorruptCase kCorrupt[] = {
    {"Width8Beyond9", 8, Block({{0x1FFu, 9u}, {1u, 9u}}), 4},
    {"Width16Beyond17", 16, Block({{0x10000u | 0x40u, 17u}, {1u, 17u}}), 4},
    {"EscapesOnly8", 8, EscapesOnly(8), 100},
    {"EscapesOnly16", 16, EscapesOnly(16), 100},
    {"BlockCountPastTheSource", 8, CountPastTheEnd(), 200},
    {"MissingSecondBlock", 8, Block({{5u, 9u}}), 0x8001},
    {"NoBlockHeader", 16, std::vector<uint8_t>{7}, 10},
};

INSTANTIATE_TEST_SUITE_P(Streams, ItCorruptStream, ::testing::ValuesIn(kCorrupt),
                         [](const ::testing::TestParamInfo<CorruptCase>& info) { return info.param.name; });

TEST(ItDecompressionRule, FailureKeepsTheSamplesDecodedSoFar) {
  const std::vector<uint8_t> stream = CountPastTheEnd();
  std::vector<int8_t> out(200, 0);
  ItPlayer decoder;
  const uint8_t* source = stream.data();
  EXPECT_EQ(decoder.Decompress8(&source, stream.data() + stream.size(), out.data(), 200, 0, 1), kAudioUnsupported);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 11);
}

TEST(ItDecompressionRule, MissingPointersGive37) {
  ItPlayer decoder;
  const std::vector<uint8_t> stream = Block({{5u, 9u}});
  const uint8_t* source = stream.data();
  const uint8_t* none = nullptr;
  int8_t out8[2];
  int16_t out16[2];
  const uint8_t* end = stream.data() + stream.size();
  EXPECT_EQ(decoder.Decompress8(&source, end, nullptr, 1, 0, 1), kAudioInvalidArgument);
  EXPECT_EQ(decoder.Decompress8(nullptr, end, out8, 1, 0, 1), kAudioInvalidArgument);
  EXPECT_EQ(decoder.Decompress16(&none, end, out16, 1, 0, 1), kAudioInvalidArgument);
}

// libopenmpt renders a one-note IT module; the compressed copy of the module
// must render the same frames as the plain one, so libopenmpt decodes the
// compressor's streams to the values given (which our decoder gives too,
// above).
std::vector<float> RenderWithLibopenmpt(const Bytes& bytes, size_t frames) {
  openmpt_module* module =
      openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (module == nullptr) return {};
  openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
  std::vector<float> out(frames * 2, 0.0f);
  size_t done = 0;
  while (done < frames) {
    const size_t got = openmpt_module_read_interleaved_float_stereo(module, 48000, frames - done, out.data() + done * 2);
    if (got == 0) break;
    done += got;
  }
  openmpt_module_destroy(module);
  out.resize(done * 2);
  return out;
}

class ItCompressedWithLibopenmpt : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(ItCompressedWithLibopenmpt, RendersAsTheSamePlainModule) {
  const CompressionCase& c = GetParam();
  Module m;
  m.channels = 2;
  m.patterns.push_back(EmptyPattern(2));
  At(m.patterns[0], 2, 0, 0) = Cell{60, 1, -1, 0, 0};
  At(m.patterns[0], 2, 0, 1) = Cell{67, 1, 40, 0, 0};
  m.orders = {0};
  Sample s;
  s.name = "compressed";
  s.raw = Values(c, 0);
  if (c.stereo) s.rawRight = Values(c, 1);
  s.sixteenBit = c.bits == 16;
  s.stereo = c.stereo;
  s.c2Speed = 48000;
  m.samples.push_back(s);
  const Bytes plain = WriteIt(m);
  m.samples[0].compressed = true;
  m.samples[0].secondDelta = c.secondDelta;
  const Bytes packed = WriteIt(m);
  ASSERT_NE(plain, packed);
  const size_t frames = static_cast<size_t>(c.frames) + 2000;
  const std::vector<float> expected = RenderWithLibopenmpt(plain, frames);
  const std::vector<float> actual = RenderWithLibopenmpt(packed, frames);
  ASSERT_EQ(expected.size(), frames * 2);
  ASSERT_EQ(actual.size(), expected.size());
  float peak = 0.0f;
  for (float v : expected) peak = std::max(peak, std::abs(v));
  ASSERT_GT(peak, 0.001f) << "the note sounds";
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, ItCompressedWithLibopenmpt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CompressionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::testing::it_decompress_tests
