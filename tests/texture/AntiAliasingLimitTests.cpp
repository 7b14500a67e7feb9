/*
 * Checks how a requested sample count is halved until the back buffer fits into half the video
 * memory. The limit function takes no memory size, so the fixture writes each case's figures into
 * the shared graphics capabilities before the call and puts the old ones back afterwards. A
 * separate test holds the byte estimate against figures worked by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "render/device/GraphicsCapabilities.h"
#include "texture/AntiAliasingLimit.h"

namespace anti_aliasing_limit_tests {

using namespace orrery;

namespace {

// `expected` is 0 wherever fewer than two samples remain. With 32 MB the budget is 16 777 216
// bytes, which even 2 samples exceed at 1920 x 1080, so 8 falls to 1 and is given as 0.
struct LimitCase {
  const char* name;
  uint8_t hasAntiAliasing;
  float videoMemoryMB;
  int32_t width, height, requested;
  int32_t expected;
};

class AntiAliasingLimit : public ::testing::TestWithParam<LimitCase> {
 protected:
  void SetUp() override {
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    // Saved before being overwritten, since the capabilities are shared with other tests in the
    // same process.
    savedFlag_ = caps.hasMultisample;
    savedMemory_ = caps.videoMemoryMB;
    caps.hasMultisample = GetParam().hasAntiAliasing;
    caps.videoMemoryMB = GetParam().videoMemoryMB;
  }
  void TearDown() override {
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    caps.hasMultisample = savedFlag_;
    caps.videoMemoryMB = savedMemory_;
  }
  uint8_t savedFlag_ = 0;
  float savedMemory_ = 0;
};

// The budget, worked by hand: half the video memory; the estimate of w x h
// with 4-byte colour, desktop and depth is w h (8 s + 8) bytes.
int64_t Budget(float mb) { return static_cast<int64_t>(mb * 1024.0 * 1024.0 * 0.5); }

}  // namespace

TEST_P(AntiAliasingLimit, HalvesWhileTheBackBufferDoesNotFit) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(LimitAntiAliasingToMemory(c.width, c.height, 4, 4, 4, c.requested), c.expected);
}

// 1920 x 1080: 8 samples need 1920*1080*72 = 149 299 200 bytes; 4 need 82 944 000;
// 2 need 49 766 400. 128 MB gives a budget of 67 108 864: 8 -> 4 -> 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, AntiAliasingLimit,
    ::testing::Values(LimitCase{"NotAllowed", 0, 4096, 96, 64, 8, 0}, LimitCase{"NoneAsked", 1, 4096, 96, 64, 0, 0},
                    LimitCase{"OneAskedIsNone", 1, 4096, 96, 64, 1, 0},
                    LimitCase{"NegativeAskedIsNone", 1, 4096, 96, 64, -4, 0},
                    LimitCase{"FitsWhole", 1, 1024, 1920, 1080, 8, 8},
                    LimitCase{"HalvedTwice", 1, 128, 1920, 1080, 8, 2},
                    LimitCase{"HalvedToOneIsNone", 1, 32, 1920, 1080, 8, 0},
                    LimitCase{"ZeroSizeCountsAsOne", 1, 1, 0, 0, 16, 16},
                    LimitCase{"HugeSizeDoesNotOverflow", 1, 4096, 1 << 30, 1 << 30, 16, 0}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(AntiAliasingLimitEstimate, MatchesTheHandWorkedFigures) {
  EXPECT_EQ(EstimateAntiAliasedBackBufferBytes(1920, 1080, 4, 4, 4, 8), int64_t{149299200});
  EXPECT_EQ(EstimateAntiAliasedBackBufferBytes(1920, 1080, 4, 4, 4, 4), int64_t{82944000});
  EXPECT_EQ(EstimateAntiAliasedBackBufferBytes(1920, 1080, 4, 4, 4, 2), int64_t{49766400});
  // These two lines bracket the 128 MB budget of 67 108 864 bytes, 4 samples lying above it and 2
  // below, which is why the HalvedTwice case ends at 2.
  EXPECT_GT(EstimateAntiAliasedBackBufferBytes(1920, 1080, 4, 4, 4, 4), Budget(128));
  EXPECT_LT(EstimateAntiAliasedBackBufferBytes(1920, 1080, 4, 4, 4, 2), Budget(128));
}

}  // namespace anti_aliasing_limit_tests
