/*
 * Checks the small value types for boxes, rectangles, colours and layer masks, one type at a time
 * and with no state shared between tests. The weight is on their edge cases: empty boxes,
 * rectangles that do not meet, channels outside 0 to 1 and layers outside 0 to 31.
 */
#include <gtest/gtest.h>

#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/LayerMask.h"
#include "core/math/Rect.h"
#include "core/math/Vector4.h"

namespace orrery::value_types_tests {
namespace {

// The first point must become both corners, so the empty state may not leak into the result.
TEST(MinMaxBox, EmptyBoxIsNotValidUntilAPointIsAdded) {
  MinMaxBox box;
  box.InitEmpty();
  EXPECT_FALSE(box.IsValid());
  box.Encapsulate(Vector3(1, 2, 3));
  EXPECT_TRUE(box.IsValid());
  EXPECT_EQ(box.min, Vector3(1, 2, 3));
  EXPECT_EQ(box.max, Vector3(1, 2, 3));
  box.Encapsulate(Vector3(-1, 5, 0));
  EXPECT_EQ(box.min, Vector3(-1, 2, 0));
  EXPECT_EQ(box.max, Vector3(1, 5, 3));
}

// One whole corner at its empty limit is enough to make the box invalid.
TEST(MinMaxBox, HalfEmptyBoxIsNotValid) {
  MinMaxBox box(Vector3(0, 0, 0), -kEmptyBoxLimit);
  EXPECT_FALSE(box.IsValid());
  box = MinMaxBox(kEmptyBoxLimit, Vector3(0, 0, 0));
  EXPECT_FALSE(box.IsValid());
  // One component still at the limit is not the empty marker.
  box = MinMaxBox(Vector3(kEmptyBoxLimit.x, 0, 0), Vector3(1, 1, 1));
  EXPECT_TRUE(box.IsValid());
}

TEST(CenterExtentBox, FromMinMaxHalvesTheSizes) {
  const CenterExtentBox box = CenterExtentBoxFromMinMax(MinMaxBox(Vector3(0, 0, 0), Vector3(2, 4, 6)));
  EXPECT_EQ(box.center, Vector3(1, 2, 3));
  EXPECT_EQ(box.extent, Vector3(1, 2, 3));
  EXPECT_EQ(box.GetMin(), Vector3(0, 0, 0));
  EXPECT_EQ(box.GetMax(), Vector3(2, 4, 6));
}

// x spans 5 to min(10, 15) and y spans 0 to min(10, 3), so the overlap is 5 by 3.
TEST(Rect, IntersectOfOverlappingRectangles) {
  Rect r(0, 0, 10, 10);
  r.Intersect(Rect(5, -5, 10, 8));
  EXPECT_EQ(r, Rect(5, 0, 5, 3));
}

// The raw differences are 2 - 5 = -3 and 2 - 6 = -4; both clamp to 0.
TEST(Rect, IntersectOfDisjointRectanglesHasNoSize) {
  Rect r(0, 0, 2, 2);
  r.Intersect(Rect(5, 6, 1, 1));
  EXPECT_EQ(r.width, 0.0f);
  EXPECT_EQ(r.height, 0.0f);
}

TEST(ValueTypes, ClearFloat4ZeroesEveryKind) {
  Vector4 v(1, 2, 3, 4);
  ColorRGBA c(1, 2, 3, 4);
  Rect r(1, 2, 3, 4);
  ClearFloat4(v);
  ClearFloat4(c);
  ClearFloat4(r);
  EXPECT_EQ(v, Vector4(0, 0, 0, 0));
  EXPECT_EQ(c, ColorRGBA(0, 0, 0, 0));
  EXPECT_EQ(r, Rect(0, 0, 0, 0));
}

// 0.5 * 255 = 127.5 rounds up to 128, and 51 / 255 converts back to 0.2.
TEST(Color, ChannelsQuantiseWithClampAndRounding) {
  EXPECT_EQ(ToColorRGBA32(ColorRGBA(0.5f, -1.0f, 2.0f, 1.0f)), ColorRGBA32(128, 0, 255, 255));
  EXPECT_EQ(QuantizeColorChannel(1.0f / 255.0f * 0.49f), 0);
  EXPECT_EQ(QuantizeColorChannel(1.0f / 255.0f * 0.51f), 1);
  const ColorRGBA back = ToColorRGBA(ColorRGBA32(255, 0, 51, 255));
  EXPECT_FLOAT_EQ(back.r, 1.0f);
  EXPECT_FLOAT_EQ(back.b, 0.2f);
}

TEST(Color, Rgba32KeepsBytesInMemoryOrder) {
  const ColorRGBA32 c(1, 2, 3, 4);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
  ColorRGBA32 copy;
  copy.SetWord(c.GetWord());
  EXPECT_EQ(copy, c);
}

// Bits 0 and 31 make 0x80000001. Layers 32 and -1 must be rejected before any shift, since
// shifting a 32-bit value by such counts is undefined.
TEST(LayerMask, HoldsThirtyTwoLayersAndIgnoresOthers) {
  LayerMask mask;
  mask.Add(0);
  mask.Add(31);
  mask.Add(32);
  mask.Add(-1);
  EXPECT_EQ(mask.bits, 0x80000001u);
  EXPECT_TRUE(mask.Contains(31));
  EXPECT_FALSE(mask.Contains(32));
  mask.Remove(0);
  EXPECT_FALSE(mask.Contains(0));
}

}  // namespace
}  // namespace orrery::value_types_tests
