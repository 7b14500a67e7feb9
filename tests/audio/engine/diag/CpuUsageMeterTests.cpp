/*
 * Drives the meter with a hand-moved clock, so that every percentage follows from exact
 * microsecond counts. Interval plays one 10 ms period with busy, excluded and idle parts;
 * repeating it 200 times lets the smoothed figure settle before Usage reads it.
 */
#include "audio/engine/diag/CpuUsageMeter.h"

#include <gtest/gtest.h>

#include "audio/engine/io/AudioPlatform.h"

namespace orrery::cpu_usage_meter_tests {
namespace {

// A clock the test moves by hand.
uint64_t gNow = 0;
uint64_t TestClock() { return gNow; }

class CpuUsageMeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 1000000;
    SetAudioMicrosecondSource(&TestClock);
  }
  void TearDown() override { SetAudioMicrosecondSource(nullptr); }

  // One interval of 10 ms of which busy microseconds are inside the section
  // and excluded of them are excluded.
  void Interval(CpuUsageMeter& meter, uint64_t busy, uint64_t excluded = 0) {
    // With busy 5000 and excluded 3000 the clock moves 1000, 3000 and 1000 inside the section,
    // then 5000 idle. Excluded must not exceed busy, nor busy 10000, or the unsigned differences
    // wrap.
    meter.Start();
    gNow += (busy - excluded) / 2;
    meter.Exclude(true);
    meter.Exclude(true);  // nested spans count once
    gNow += excluded;
    meter.Exclude(false);
    meter.Exclude(false);
    gNow += busy - excluded - (busy - excluded) / 2;
    meter.Stop(95.0f);
    gNow += 10000 - busy;
  }

  static float Usage(const CpuUsageMeter& meter) {
    float usage = -1.0f;
    EXPECT_EQ(meter.GetUsage(&usage), kAudioOk);
    return usage;
  }
};

TEST_F(CpuUsageMeterTest, HalfOfEachIntervalSettlesAtHalfScale) {
  CpuUsageMeter meter;
  // Each Stop keeps 95 percent of the old figure, so after 200 of them almost nothing of the start
  // value remains.
  for (int i = 0; i < 200; ++i) Interval(meter, 5000);
  EXPECT_NEAR(Usage(meter), 50.0f, 0.5f);
}

TEST_F(CpuUsageMeterTest, ExcludedTimeDoesNotCount) {
  CpuUsageMeter meter;
  for (int i = 0; i < 200; ++i) Interval(meter, 5000, 3000);
  // 2000 counted microseconds of 10000.
  EXPECT_NEAR(Usage(meter), 20.0f, 0.5f);
}

TEST_F(CpuUsageMeterTest, StopWithoutStartOnlyDecays) {
  CpuUsageMeter meter;
  for (int i = 0; i < 200; ++i) Interval(meter, 5000);
  const float settled = Usage(meter);
  gNow += 5000;
  // Without a section it adds zero: 50 falls to 47.5.
  meter.Stop(95.0f);
  const float once = Usage(meter);
  EXPECT_LT(once, settled);
  EXPECT_NEAR(once, settled * 0.95f, 0.01f);
  meter.Stop(95.0f);
  EXPECT_LT(Usage(meter), once);
}

TEST_F(CpuUsageMeterTest, ExclusionOutsideASectionIsIgnored) {
  CpuUsageMeter meter;
  meter.Exclude(true);
  gNow += 4000;
  meter.Exclude(false);
  for (int i = 0; i < 200; ++i) Interval(meter, 2500);
  EXPECT_NEAR(Usage(meter), 25.0f, 0.5f);
  EXPECT_EQ(meter.GetUsage(nullptr), kAudioInvalidArgument);
}

}  // namespace
}  // namespace orrery::cpu_usage_meter_tests
