/*
 * Checks SmoothStepLerp at both ends, between them and outside 0 to 1.
 */
#include <gtest/gtest.h>

#include "core/math/SmoothStepLerp.h"

namespace smooth_step_lerp_tests {

using namespace orrery;

namespace {

// At t = 0.25 the weight is 0.1875 - 0.03125 = 0.15625, giving 11.5625.
TEST(SmoothStepLerp, BlendsGentlyAndClampsTheWeight) {
  struct Case {
    float t;
    float expected;
  };
  // From 10 to 20: weight 3t^2 - 2t^3.
  for (const Case& c : {Case{0.0f, 10.0f}, Case{1.0f, 20.0f}, Case{0.5f, 15.0f}, Case{0.25f, 11.5625f},
                        Case{0.75f, 18.4375f}, Case{-3.0f, 10.0f}, Case{7.0f, 20.0f}}) {
    EXPECT_FLOAT_EQ(SmoothStepLerp(10.0f, 20.0f, c.t), c.expected) << c.t;
  }
}

}  // namespace

}  // namespace smooth_step_lerp_tests
