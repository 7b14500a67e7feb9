// The software voices' resampling and travel: each kernel on a sine at
// several ratios gives the expected frequency and (beyond nearest) a
// signal-to-error ratio above its bound; positions run through loops, back
// and forth, and backwards frame-exactly; no kernel reads a byte outside
// the sample's frames, whatever the direction or loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/mix/SampleFormat.h"

namespace orrery::software_voice_tests {
namespace {

// Drives software voices directly, with no system or output around them. The sine tests measure
// each kernel's accuracy, and the travel tests play a ramp, so a rendered value tells which source
// frame it came from. A voice keeps its position, loop state and finished flag between Render
// calls, so a test sets the fields before the first render and reads them after the last. The
// voice only points into its source, which has to outlive it. The closing test skips voices and
// reads single samples in each format.
constexpr double kPi = 3.14159265358979323846;
constexpr double kSineCyclesPerFrame = 0.01;  // 480 Hz at 48 kHz

// A float mono source held in a block of exactly its size, so that a read
// past either end is a heap overflow under AddressSanitizer.
struct ExactSource {
  // The size passed to new is the parameter, which hides the member of the same name, so it does
  // not matter that the member is initialised after data. The floats start out uninitialised and
  // must be filled before a voice renders them.
  explicit ExactSource(size_t frames) : data(new float[frames]), frames(frames) {}
  std::unique_ptr<float[]> data;
  size_t frames;
  // Lends the block without giving up ownership: the returned VoiceSource holds a raw pointer that
  // dies with this ExactSource. The length is in frames, which equals the float count only because
  // the source is mono.
  VoiceSource Source() const {
    VoiceSource s;
    s.data = reinterpret_cast<const uint8_t*>(data.get());
    s.format = kSampleFormatFloat;
    s.channels = 1;
    s.length = static_cast<uint32_t>(frames);
    return s;
  }
};

// Gives a voice that plays once, forwards, at unit gain, so output values equal source values.
// Tests then overwrite the loop fields, direction or position before rendering.
SoftwareVoice MonoVoice(const ExactSource& source, int32_t kernel, uint64_t step) {
  SoftwareVoice v;
  v.source = source.Source();
  v.resampler = kernel;
  v.step = step;
  v.outputChannels = 1;
  v.gains[0] = 1.0f;
  v.playing = true;
  v.loopMode = 0x1;
  return v;
}

// Renders in blocks of at most 1024 frames, so the voice must carry its state across block
// boundaries: 4000 frames become three blocks of 1024 and one of 928. The buffer starts at zero,
// so frames after the voice has finished read as silence.
std::vector<float> Render(SoftwareVoice& v, size_t frames) {
  std::vector<float> out(frames, 0.0f);
  size_t done = 0;
  while (done < frames) {
    const uint32_t block = static_cast<uint32_t>(std::min<size_t>(1024, frames - done));
    v.Render(out.data() + done, block, 1, 0);
    done += block;
  }
  return out;
}

// The ratio is source frames per output frame: 0.5 plays at half speed, 3.9 skips ahead almost
// four frames each time.
struct KernelCase {
  const char* name;
  int32_t kernel;
  double ratio;
  double minimumSer;  // dB; 0: not measured
};

class Resampling : public ::testing::TestWithParam<KernelCase> {};

TEST_P(Resampling, GivesTheExpectedFrequencyAndSignalToErrorRatio) {
  const KernelCase& c = GetParam();
  // Long enough for the fastest case: 40000 output frames at ratio 3.9 use about 156000 source
  // frames, so the end of the source never enters the measurement.
  ExactSource source(200000);
  for (size_t i = 0; i < source.frames; ++i) {
    source.data[i] = static_cast<float>(std::sin(2.0 * kPi * kSineCyclesPerFrame * static_cast<double>(i)));
  }
  const uint64_t step = SoftwareVoice::StepFor(static_cast<float>(c.ratio * 48000.0), 48000.0f);
  SoftwareVoice v = MonoVoice(source, c.kernel, step);
  const size_t frames = 40000;
  const std::vector<float> out = Render(v, frames);
  // The ratio is taken back from the 32.32 fixed-point step instead of from the case, since
  // StepFor gets a rounded float. Comparing with the nominal ratio would let a tiny phase drift
  // grow over 40000 frames and count as kernel error.
  const double exactRatio = static_cast<double>(step) / 4294967296.0;
  // Frequency: rising zero crossings over the output.
  int crossings = 0;
  // A sine crosses zero upwards once per cycle, so the crossings count cycles. At ratio 0.5 that
  // is 0.01 * 0.5 * 40000 = 200; the tolerance of 1.5 covers the partial cycles at both ends.
  for (size_t n = 1; n < frames; ++n) crossings += (out[n - 1] < 0.0f && out[n] >= 0.0f) ? 1 : 0;
  const double expectedCycles = kSineCyclesPerFrame * exactRatio * static_cast<double>(frames);
  EXPECT_NEAR(crossings, expectedCycles, 1.5) << c.name;
  // Signal to error against the ideal resampled sine, away from the start.
  double signal = 0.0;
  double error = 0.0;
  for (size_t n = 16; n < frames; ++n) {
    const double ideal = std::sin(2.0 * kPi * kSineCyclesPerFrame * exactRatio * static_cast<double>(n));
    signal += ideal * ideal;
    error += (out[n] - ideal) * (out[n] - ideal);
  }
  // A perfect match would divide by zero, so it is reported as 200 dB, which is above the highest
  // bound in the table.
  const double ser = error > 0.0 ? 10.0 * std::log10(signal / error) : 200.0;
  RecordProperty("signal_to_error_db", std::to_string(ser));
  if (c.minimumSer > 0.0) {
    EXPECT_GT(ser, c.minimumSer) << c.name;
  }
}

// Bounds for a sine of 0.01 cycles per source frame (the note gives them).
INSTANTIATE_TEST_SUITE_P(
    Kernels, Resampling,
    ::testing::Values(KernelCase{"NearestHalf", kResampleNearest, 0.5, 0.0},
                      KernelCase{"NearestOneAndAHalf", kResampleNearest, 1.5, 0.0},
                      KernelCase{"NearestUnity", kResampleNearest, 1.0, 150.0},
                      KernelCase{"LinearHalf", kResampleLinear, 0.5, 65.0},
                      KernelCase{"LinearAlmostOne", kResampleLinear, 0.9973, 65.0},
                      KernelCase{"LinearUnity", kResampleLinear, 1.0, 150.0},
                      KernelCase{"LinearOneAndAHalf", kResampleLinear, 1.5, 65.0},
                      KernelCase{"LinearThreePointNine", kResampleLinear, 3.9, 65.0},
                      KernelCase{"CubicHalf", kResampleCubic, 0.5, 105.0},
                      KernelCase{"CubicAlmostOne", kResampleCubic, 0.9973, 105.0},
                      KernelCase{"CubicOneAndAHalf", kResampleCubic, 1.5, 105.0},
                      KernelCase{"CubicThreePointNine", kResampleCubic, 3.9, 105.0},
                      KernelCase{"WindowedHalf", kResampleWindowed, 0.5, 90.0},
                      KernelCase{"WindowedAlmostOne", kResampleWindowed, 0.9973, 90.0},
                      KernelCase{"WindowedUnity", kResampleWindowed, 1.0, 150.0},
                      KernelCase{"WindowedOneAndAHalf", kResampleWindowed, 1.5, 90.0},
                      KernelCase{"WindowedThreePointNine", kResampleWindowed, 3.9, 90.0}),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// ---- travel ----

// A ramp source: each frame's value is its index, so the output names the
// frames played.
ExactSource Ramp(size_t frames) {
  // Returning the source moves the unique_ptr, so the heap block stays where it is and keeps its
  // exact size.
  ExactSource s(frames);
  for (size_t i = 0; i < frames; ++i) s.data[i] = static_cast<float>(i);
  return s;
}

// Rounds to the nearest frame number, which absorbs tiny kernel errors at whole positions but
// still shows a position that is off by one frame.
std::vector<int> Played(SoftwareVoice& v, size_t frames) {
  std::vector<int> out;
  for (float f : Render(v, frames)) out.push_back(static_cast<int>(std::lround(f)));
  return out;
}

// The loop covers frames 10 to 19. Output 20 is frame 10 again, and output 44 is 10 + 34 % 10 =
// 14. With the loop count left at its default the voice must still be running.
TEST(VoiceTravel, ANormalLoopReturnsToItsStartFrameExactly) {
  ExactSource s = Ramp(30);
  SoftwareVoice v = MonoVoice(s, kResampleLinear, kVoiceFixedOne);
  v.loopMode = 0x2;
  v.loopStart = 10;
  v.loopLength = 10;
  const std::vector<int> got = Played(v, 45);
  for (size_t n = 0; n < got.size(); ++n) {
    const int expected = n < 20 ? static_cast<int>(n) : 10 + static_cast<int>((n - 10) % 10);
    ASSERT_EQ(got[n], expected) << n;
  }
  EXPECT_FALSE(v.finished);
}

// The turning frames 19 and 10 are not repeated, so one round trip takes 18 output frames rather
// than 20: 19 appears at outputs 19 and 37.
TEST(VoiceTravel, BackAndForthTurnsAtBothEndsPlayingEachEndOnce) {
  ExactSource s = Ramp(30);
  SoftwareVoice v = MonoVoice(s, kResampleCubic, kVoiceFixedOne);
  v.loopMode = 0x4;
  v.loopStart = 10;
  v.loopLength = 10;
  const std::vector<int> got = Played(v, 40);
  const std::vector<int> expected = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                     14, 15, 16, 17, 18, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                                     10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 18, 17};
  EXPECT_EQ(got, expected);
}

TEST(VoiceTravel, BackwardsPlaysDownToTheFirstFrameAndFinishes) {
  ExactSource s = Ramp(30);
  SoftwareVoice v = MonoVoice(s, kResampleWindowed, kVoiceFixedOne);
  v.backwards = true;
  // The upper 32 bits of a position are the frame and the lower 32 the fraction, so this starts
  // exactly on frame 12. Frame 0 is still played, giving 13 frames before the silence.
  v.position = 12ull << 32;
  const std::vector<int> got = Played(v, 20);
  for (int n = 0; n <= 12; ++n) ASSERT_EQ(got[static_cast<size_t>(n)], 12 - n) << n;
  for (size_t n = 13; n < got.size(); ++n) ASSERT_EQ(got[n], 0) << n;
  EXPECT_TRUE(v.finished);
}

TEST(VoiceTravel, BackwardsThroughANormalLoopWrapsToItsEnd) {
  ExactSource s = Ramp(30);
  SoftwareVoice v = MonoVoice(s, kResampleLinear, kVoiceFixedOne);
  v.loopMode = 0x2;
  v.loopStart = 10;
  v.loopLength = 10;
  v.backwards = true;
  v.position = 15ull << 32;
  const std::vector<int> got = Played(v, 25);
  for (size_t n = 0; n < got.size(); ++n) {
    // From 15 the voice reaches 10 at output 5 and wraps to 19 at output 6: (5 + 100 - 6) % 10 =
    // 9. The added 100 keeps the left side of the remainder positive for all 25 outputs.
    const int expected = 10 + static_cast<int>((15 - 10 + 10 * 10 - static_cast<int>(n)) % 10);
    ASSERT_EQ(got[n], expected) << n;
  }
}

TEST(VoiceTravel, TheLoopCountEndsLoopingAndTheVoicePlaysOnToTheEnd) {
  ExactSource s = Ramp(30);
  SoftwareVoice v = MonoVoice(s, kResampleNearest, kVoiceFixedOne);
  v.loopMode = 0x2;
  v.loopStart = 10;
  v.loopLength = 10;
  // A count of 1 means one jump back, so the region plays twice: frames 0 to 19, then 10 to 29, 40
  // frames in all. The five extra frames rendered let the voice run off the end and set finished.
  v.loopCount = 1;
  const std::vector<int> got = Played(v, 45);
  for (size_t n = 0; n < 40; ++n) {
    const int expected = n < 20 ? static_cast<int>(n) : static_cast<int>(n) - 10;
    ASSERT_EQ(got[n], expected) << n;
  }
  EXPECT_TRUE(v.finished);
}

TEST(VoiceTravel, FractionalPositionsAdvanceInFixedPoint) {
  ExactSource s = Ramp(5000);
  const uint64_t step = SoftwareVoice::StepFor(0.9973f * 48000.0f, 48000.0f);
  SoftwareVoice v = MonoVoice(s, kResampleLinear, step);
  Render(v, 4000);
  // Equality holds only if each output frame adds the whole step and nothing is rounded at block
  // boundaries. The 4000 frames travel about 3989 source frames, so the end at 5000 cannot
  // interfere.
  EXPECT_EQ(v.position, 4000 * step);
}

class VoiceBounds : public ::testing::TestWithParam<int32_t> {};

// Out-of-range reads are caught by AddressSanitizer on the exact-size block; the value checks
// catch wild results in ordinary builds. The steps are slower than, just above and about three
// times the source rate, all with fractions, so reads fall between frames.
TEST_P(VoiceBounds, NoKernelReadsOutsideTheFramesInAnyDirectionOrLoop) {
  const int32_t kernel = GetParam();
  const uint64_t steps[] = {kVoiceFixedOne / 3, kVoiceFixedOne + 12345, 3 * kVoiceFixedOne + 7};
  const uint32_t loops[] = {0x1, 0x2, 0x4};
  for (uint64_t step : steps) {
    for (uint32_t loop : loops) {
      for (bool backwards : {false, true}) {
        ExactSource s = Ramp(9);  // shorter than the windowed kernel's reach on both sides
        SoftwareVoice v = MonoVoice(s, kernel, step);
        v.loopMode = loop;
        v.loopStart = 1;
        v.loopLength = 7;
        v.backwards = backwards;
        // Backwards starts just past the last frame, 8, and forwards just past frame 0, where
        // interpolation would most readily reach over an edge.
        v.position = backwards ? (8ull << 32) + 123 : 5;
        const std::vector<float> out = Render(v, 300);
        for (float f : out) {
          ASSERT_TRUE(std::isfinite(f));
          ASSERT_GE(f, -8.0f);  // a windowed kernel may ring a little beyond the ramp's range
          ASSERT_LE(f, 16.0f);
        }
      }
    }
  }
}

// Uses the kernel constant as an index, so the constants have to run from 0 to 3 in this order.
std::string KernelName(const ::testing::TestParamInfo<int32_t>& info) {
  static const char* const kNames[] = {"Nearest", "Linear", "Cubic", "Windowed"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kernels, VoiceBounds,
                         ::testing::Values(kResampleNearest, kResampleLinear, kResampleCubic, kResampleWindowed),
                         KernelName);

// Each array holds minus full scale and half of positive full scale. Both are exact in float, so
// plain equality works. The format number selects the array, so the list must follow the formats'
// numbering from 1 to 5. The 24-bit bytes are little-endian: 00 00 40 is 0x400000, and divided by
// 0x800000 that gives 0.5.
TEST(VoiceSamples, EachFormatIsReadAtTheEnginesScale) {
  const int8_t s8[2] = {-128, 64};
  const int16_t s16[2] = {-32768, 16384};
  const uint8_t s24[6] = {0x00, 0x00, 0x80, 0x00, 0x00, 0x40};
  const int32_t s32[2] = {static_cast<int32_t>(0x80000000u), 0x40000000};
  const float sf[2] = {-1.0f, 0.5f};
  const void* data[5] = {s8, s16, s24, s32, sf};
  for (int32_t format = 1; format <= 5; ++format) {
    VoiceSource source;
    source.data = static_cast<const uint8_t*>(data[format - 1]);
    source.format = format;
    source.channels = 1;
    source.length = 2;
    EXPECT_EQ(VoiceSampleAt(source, 0, 0), -1.0f) << format;
    EXPECT_EQ(VoiceSampleAt(source, 1, 0), 0.5f) << format;
  }
}

}  // namespace
}  // namespace orrery::software_voice_tests
