// The vibrato and tremolo waveforms against the rule's formulas: the
// half-sine table, the ramp, the square and the engine-wide random
// generator (seed x 214013 + 2531011, bits 16 to 23), which the MOD
// tremolo replaces by the sine.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/tracker/TrackerPlayer.h"

namespace orrery::tracker_wave_tests {
namespace {

TEST(TrackerWave, SineIsTheHalfSineMagnitudeTable) {
  for (int p = -32; p < 32; ++p) {
    // The published table: 255 x sin(pi x i / 32), truncated.
    const int i = p & 31;
    const int expected = static_cast<int>(255.0 * std::sin(3.14159265358979 * i / 32.0));
    EXPECT_NEAR(TrackerWaveValue(static_cast<int8_t>(p), 0, true), expected, 1) << p;
  }
}

TEST(TrackerWave, RampAndSquare) {
  for (int p = -32; p < 32; ++p) {
    const int low = p & 31;
    EXPECT_EQ(TrackerWaveValue(static_cast<int8_t>(p), 1, true), p >= 0 ? low * 8 : 255 - low * 8) << p;
    EXPECT_EQ(TrackerWaveValue(static_cast<int8_t>(p), 2, true), 255) << p;
    // Bit 2 of the control nibble (no reset) leaves the wave itself alone.
    EXPECT_EQ(TrackerWaveValue(static_cast<int8_t>(p), 6, true), 255) << p;
  }
}

TEST(TrackerWave, RandomTakesTheEngineGenerator) {
  AudioSystem::SeedRandom(12345);
  uint32_t seed = 12345;
  for (int k = 0; k < 20; ++k) {
    seed = seed * 214013u + 2531011u;
    EXPECT_EQ(TrackerWaveValue(3, 3, true), static_cast<int>((seed >> 16) & 0xFF)) << k;
  }
  // Where random is not allowed (the MOD tremolo) the sine stands in.
  EXPECT_EQ(TrackerWaveValue(16, 3, false), 255);
}

}  // namespace
}  // namespace orrery::tracker_wave_tests
