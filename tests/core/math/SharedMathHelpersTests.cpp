// The small helpers many subsystems share (quaternion and box arithmetic,
// the ELF hash) and the four-wide rig transform helpers, against values
// worked out by hand and double-precision references.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/math/SharedMathHelpers.h"
#include "core/math/SimdTransform.h"

namespace orrery::shared_math_helpers_tests {
namespace {

TEST(SharedMathHelpers, QuaternionEdgeCases) {
  EXPECT_EQ(NormalizeQuaternionSafe(Quaternion(0, 0, 0, 0)), Quaternion(0, 0, 0, 1));
  // Blending a rotation with its own negation halfway stays that rotation.
  const Quaternion q = NormalizeQuaternion(Quaternion(0.1f, 0.2f, 0.3f, 0.9f));
  const Quaternion half = LerpQuaternionShortest(q, -q, 0.5f);
  EXPECT_TRUE(CompareQuaternionApproximately(half, q, 1e-6f));
  const Quaternion doubled = NormalizeQuaternion(Quaternion(0, 0, 2, 0));
  EXPECT_EQ(doubled, Quaternion(0, 0, 1, 0));
}

TEST(SharedMathHelpers, BoxesAndScalars) {
  MinMaxBox box;
  box.InitEmpty();
  box.Encapsulate(Vector3(1, -2, 3));
  EXPECT_EQ(box.min, Vector3(1, -2, 3));
  EXPECT_EQ(box.max, Vector3(1, -2, 3));
  EncapsulateCenterExtentBox(box, CenterExtentBox(Vector3(0, 0, 0), Vector3(1, 5, 1)));
  EXPECT_EQ(box.min, Vector3(-1, -5, -1));
  EXPECT_EQ(box.max, Vector3(1, 5, 3));
  EXPECT_TRUE(FloatApproxEqual(1.0f, 1.0f + 1e-7f, 1e-6f));
  EXPECT_FALSE(FloatApproxEqual(1.0f, 2.0f, 1.0f));  // strictly less
  EXPECT_EQ(FloorFloat(-1.5f), -2.0f);
  EXPECT_EQ(AbsFloat(-3.0f), 3.0f);
  EXPECT_EQ(DivideVector3ByScalar(Vector3(2, 4, 6), 2.0f), Vector3(1, 2, 3));
  const Vector4 scaled = ScaleVector4(2.0f, Vector4(1, 2, 3, 4));
  EXPECT_EQ(scaled.w, 8.0f);
  EXPECT_EQ(DivideVector4(scaled, 4.0f).x, 0.5f);
  int32_t pair[2] = {0, 0};
  const int32_t source[2] = {3, -4};
  CopyIntPair(pair, source);
  CopyIntPair(nullptr, source);
  EXPECT_EQ(pair[1], -4);
}

TEST(SharedMathHelpers, ElfHash) {
  // h = (h << 4) + c, top nibble folded into bits 4-7 and cleared.
  EXPECT_EQ(ElfHash(""), 0u);
  EXPECT_EQ(ElfHash("a"), 0x61u);
  EXPECT_EQ(ElfHash("ab"), 0x672u);
  // Eight characters reach the top nibble: 'h' = 0x68 shifted in last.
  uint32_t h = 0;
  for (char c : std::string("abcdefgh")) {
    h = (h << 4) + static_cast<uint8_t>(c);
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  EXPECT_EQ(ElfHash("abcdefgh"), h);
  EXPECT_LT(ElfHash("a much longer name of a bound property"), 0x10000000u);
}

Quaternion ToQuaternion(SimdFloat4 v) { return Quaternion(v.X(), v.Y(), v.Z(), v.W()); }

TEST(SimdTransform, NormalizeAndRotate) {
  const SimdFloat4 q = NormalizeQuaternionFast(SimdFloat4(0, 3, 0, 4));
  EXPECT_NEAR(q.Y(), 0.6f, 1e-6f);
  EXPECT_NEAR(q.W(), 0.8f, 1e-6f);
  float out[4];
  const float raw[4] = {0, 0, 2, 0};
  NormalizeQuaternionFastTo(out, raw);
  EXPECT_NEAR(out[2], 1.0f, 1e-6f);
  // A quarter turn about y takes x to -z.
  const float s = std::sqrt(0.5f);
  const SimdFloat4 turn(0, s, 0, s);
  const SimdFloat4 rotated = RotateVectorBySimdQuaternion(SimdFloat4(1, 0, 0, 0), turn);
  EXPECT_NEAR(rotated.X(), 0.0f, 1e-6f);
  EXPECT_NEAR(rotated.Z(), -1.0f, 1e-6f);
  const Vector3 reference = RotateVectorByQuaternion(ToQuaternion(turn), Vector3(1, 0, 0));
  EXPECT_NEAR(rotated.Z(), reference.z, 1e-6f);
  // Shortest way: b is taken negated when it points away.
  const SimdFloat4 blended = NlerpQuaternionShortest(SimdFloat4(0, 0, 0, 1), SimdFloat4(0, 0, 0, -1), SimdFloat4::Splat(0.5f));
  EXPECT_NEAR(blended.W(), 1.0f, 1e-6f);
}

// Composing a child under a parent and then expressing it in the parent's
// space gives the child back, over random transforms (uniform scales).
TEST(SimdTransform, ComposeAndRelativeAreInverse) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> scale(0.5f, 2.0f);
  for (int i = 0; i < 200; ++i) {
    SimdTransform parent;
    parent.translation = SimdFloat4(unit(random) * 5, unit(random) * 5, unit(random) * 5, 0);
    parent.rotation = NormalizeQuaternionFast(SimdFloat4(unit(random), unit(random), unit(random), unit(random)));
    const float s = scale(random);
    parent.scale = SimdFloat4(s, s, s, 1);
    SimdTransform child;
    child.translation = SimdFloat4(unit(random), unit(random), unit(random), 0);
    child.rotation = NormalizeQuaternionFast(SimdFloat4(unit(random), unit(random), unit(random), unit(random)));
    child.scale = SimdFloat4(scale(random), scale(random), scale(random), 1);
    const SimdTransform world = ComposeSimdTransforms(child, parent);
    const SimdTransform back = RelativeSimdTransform(world, parent);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(back.translation[k], child.translation[k], 1e-4f);
      EXPECT_NEAR(back.scale[k], child.scale[k], 1e-5f);
    }
    const float dot = std::fabs(Dot4(back.rotation, child.rotation).X());
    EXPECT_NEAR(dot, 1.0f, 1e-5f);
    // The composed translation against the scalar rotation.
    const Vector3 offset = RotateVectorByQuaternion(ToQuaternion(parent.rotation),
                                                    Vector3(child.translation.X() * s, child.translation.Y() * s,
                                                            child.translation.Z() * s));
    EXPECT_NEAR(world.translation.X(), parent.translation.X() + offset.x, 1e-4f);
  }
}

}  // namespace
}  // namespace orrery::shared_math_helpers_tests
