/*
 * Tests the small helpers around meshes and device state: strip conversion, format classes,
 * projection conversion, built-in name tables, the capabilities record and the vertex batch
 * layout. They are mostly pure functions checked against values worked out by hand. The exceptions
 * are the mesh services, which the strip test replaces and then resets, and the name tables, which
 * are built on first search and are freed here to exercise that moment from several threads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "render/device/BuiltinNameTables.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/IndexHelpers.h"
#include "render/device/MeshDeviceServices.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::index_helpers_and_names_test {
namespace {

std::vector<uint16_t> ToList16(std::vector<uint16_t> strip) {
  std::vector<uint16_t> out;
  AppendStripAsTriangles16(strip.data(), static_cast<int32_t>(strip.size()), out);
  return out;
}

// Every second triangle has its first two corners swapped to keep the facing: 0 1 2 stays, and 1 2
// 3 becomes 2 1 3.
TEST(StripConversion, KeepsTheWindingOfTheFirstTriangle) {
  EXPECT_EQ(ToList16({0, 1, 2, 3}), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
}

// The windows 1 2 2 and 2 2 3 repeat an index and are dropped, but they still count for the
// winding. The window 2 3 4 is at position 3, which is odd, so it comes out as 3 2 4.
TEST(StripConversion, SkipsDegenerateTriangles) {
  const std::vector<uint16_t> strip = {0, 1, 2, 2, 3, 4};
  EXPECT_EQ(CountStripTriangles16(strip.data(), 6), 2);
  EXPECT_EQ(ToList16(strip), (std::vector<uint16_t>{0, 1, 2, 3, 2, 4}));
  const std::vector<int32_t> strip32 = {0, 1, 2, 2, 3, 4};
  EXPECT_EQ(CountStripTriangles32(strip32.data(), 6), 2);
  // The 9 already present must survive, since the conversion appends.
  std::vector<int32_t> out32 = {9};
  AppendStripAsTriangles32(strip32.data(), 6, out32);
  EXPECT_EQ(out32, (std::vector<int32_t>{9, 0, 1, 2, 3, 2, 4}));
  std::vector<int32_t> widened;
  AppendStripAsTriangles16To32(strip.data(), 6, widened);
  EXPECT_EQ(widened, (std::vector<int32_t>{0, 1, 2, 3, 2, 4}));
}

TEST(StripConversion, TwoIndicesYieldNothing) {
  EXPECT_TRUE(ToList16({0, 1}).empty());
  // A null pointer is accepted when the count is zero.
  EXPECT_EQ(CountStripTriangles16(nullptr, 0), 0);
}

// Ignores its input and reports success with two strips, so a refusal can only come from the
// number of strips.
bool TwoStrips(const int32_t*, int32_t, std::vector<std::vector<int32_t>>& strips) {
  strips = {{0, 1, 2}, {3, 4, 5}};
  return true;
}
bool OneStrip(const int32_t*, int32_t, std::vector<std::vector<int32_t>>& strips) {
  strips = {{0, 1, 2, 3}};
  return true;
}

TEST(StripConversion, ListToStripNeedsExactlyOneStrip) {
  MeshDeviceServices services = GetMeshDeviceServices();
  const int32_t triangles[6] = {0, 1, 2, 3, 4, 5};
  std::vector<int32_t> out = {42};
  services.stripify = TwoStrips;
  SetMeshDeviceServices(&services);
  EXPECT_FALSE(TriangleListToStrip(triangles, 6, out));
  // A refused conversion leaves the output as it was. On success the strip replaces the old
  // content, and 42 is gone.
  EXPECT_EQ(out, (std::vector<int32_t>{42}));
  services.stripify = OneStrip;
  // Installed again after the change, so the test does not depend on whether the services are held
  // by pointer or by copy.
  SetMeshDeviceServices(&services);
  EXPECT_TRUE(TriangleListToStrip(triangles, 6, out));
  EXPECT_EQ(out, (std::vector<int32_t>{0, 1, 2, 3}));
  SetMeshDeviceServices(nullptr);
  EXPECT_FALSE(TriangleListToStrip(triangles, 6, out));  // no stripifier installed
}

// Format 37 lies between two compressed ranges without belonging to either, and the loop runs past
// 40 to check the upper edge.
TEST(TextureFormatClasses, CompressedFormats) {
  for (int32_t format = 0; format < 45; ++format) {
    const bool expected = (format >= 10 && format <= 12) || (format >= 30 && format <= 36) ||
                          (format >= 38 && format <= 40);
    EXPECT_EQ(IsCompressedTextureFormat(format), expected) << format;
  }
  EXPECT_TRUE(IsFormat35Or36(36));
  EXPECT_FALSE(IsFormat35Or36(37));
  EXPECT_TRUE(IsFormat38To40(38));
  EXPECT_FALSE(IsFormat38To40(41));
}

// Zero and negative requests both mean no depth format.
TEST(DepthFormat, FromRequestedBits) {
  EXPECT_EQ(DepthBitsToFormat(0), 0);
  EXPECT_EQ(DepthBitsToFormat(-3), 0);
  EXPECT_EQ(DepthBitsToFormat(16), 1);
  EXPECT_EQ(DepthBitsToFormat(24), 2);
}

// With m[i] = i + 1, the second row is negated, so m[1] goes from 2 to -2. The third row becomes
// the mean of the third and fourth, so m[2] = 0.5 * (3 + 4) = 3.5, which maps depth from -1..1 to
// 0..1.
TEST(ProjectionConversion, MapsDepthAndFlips) {
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
  float unchanged[16];
  std::memcpy(unchanged, m, sizeof(m));
  ConvertProjectionForDevice(m, true, true);
  // With both flags true the matrix must stay the same bit for bit, so the second call starts from
  // the original values.
  EXPECT_EQ(std::memcmp(m, unchanged, sizeof(m)), 0);
  ConvertProjectionForDevice(m, false, true);
  EXPECT_FLOAT_EQ(m[1], -2.0f);
  EXPECT_FLOAT_EQ(m[13], -14.0f);
  EXPECT_FLOAT_EQ(m[2], 0.5f * (3.0f + 4.0f));
  EXPECT_FLOAT_EQ(m[14], 0.5f * (15.0f + 16.0f));
  EXPECT_FLOAT_EQ(m[0], 1.0f);
}

// Two names can share one index, but the reverse table holds one name per index, so going from an
// alias to its index and back gives the primary name.
TEST(BuiltinNames, ReverseLookupOfAnAliasReturnsThePrimaryName) {
  int32_t primary = -1, alias = -1;
  ASSERT_TRUE(FindBuiltinVector("orr_AmbientColor", &primary));
  ASSERT_TRUE(FindBuiltinVector("orr_Ambient", &alias));
  EXPECT_EQ(primary, 32);
  EXPECT_EQ(alias, 32);
  EXPECT_STREQ(BuiltinVectorName(alias), "orr_AmbientColor");
  ASSERT_TRUE(FindBuiltinMatrix("orr_View", &alias));
  EXPECT_STREQ(BuiltinMatrixName(alias), "orr_ViewMatrix");
}

TEST(BuiltinNames, TablesAnswerByIndexAndRejectUnknownNames) {
  int32_t index = -1;
  EXPECT_TRUE(FindBuiltinTexture("orr_Lightmap", &index));
  EXPECT_EQ(index, 9);
  EXPECT_TRUE(FindBuiltinVector("orr_Lightmap_uv", &index));
  EXPECT_EQ(index, 72);
  EXPECT_TRUE(FindBuiltinVectorParam(BuiltinVectorParamName(0), &index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(FindBuiltinMatrixParam(BuiltinMatrixParamName(14), &index));
  EXPECT_EQ(index, 14);
  EXPECT_FALSE(FindBuiltinVector("_ambientlight", &index));
  // A null name is answered with false and needs no check by the caller.
  EXPECT_FALSE(FindBuiltinVector(nullptr, &index));
  EXPECT_STREQ(BuiltinTextureName(14), "");
}

TEST(BuiltinNames, ConcurrentFirstSearchesBuildTheTablesOnce) {
  // Starting from freed tables makes the threads' first searches compete to build them.
  FreeBuiltinNameTables();
  ASSERT_FALSE(AreBuiltinNameTablesBuilt());
  std::vector<std::thread> threads;
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Each thread writes only its own element of found, and the results are read after the joins,
    // so the counters need no lock.
    threads.emplace_back([&found, t] {
      for (int i = 0; i < 200; ++i) {
        int32_t index = -1;
        if (FindBuiltinMatrix("orr_CameraToWorld", &index) && index == 3) ++found[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : found) EXPECT_EQ(count, 200);
  EXPECT_TRUE(AreBuiltinNameTablesBuilt());
}

// Works on a local record with explicit Construct and Destruct calls, leaving the shared
// capabilities alone.
TEST(GraphicsCapabilitiesRecord, ConstructionValues) {
  GraphicsCapabilities caps;
  caps.Construct();
  EXPECT_EQ(caps.shaderLevel, 5);
  EXPECT_EQ(caps.maxLights, 8);
  EXPECT_EQ(caps.maxTextureSize, 256);
  EXPECT_EQ(caps.maxCubeMapSize, 64);
  EXPECT_EQ(caps.maxRenderTextureSize, 128);
  EXPECT_EQ(caps.maxDrawBuffers, 1);
  EXPECT_EQ(caps.textureFormatSupport[13], 1);
  EXPECT_EQ(caps.textureFormatSupport[14], 0);
  EXPECT_EQ(caps.renderTextureFormats[7], 1);
  EXPECT_EQ(caps.renderTextureFormats[9], 1);
  EXPECT_EQ(caps.renderTextureFormats[0], 0);
  EXPECT_EQ(caps.fixedFunctionPasses, 1);
  EXPECT_EQ(caps.screenCopyFlag, 1);
  EXPECT_EQ(caps.uploadDecodesAlphaScaledColor, 1);
  EXPECT_EQ(caps.clearHonoursViewport, 1);
  EXPECT_TRUE(caps.rendererName.Empty());
  // A long name makes Destruct release a string that is unlikely to fit in inline storage, and the
  // record must then read as empty.
  caps.rendererName = "a renderer name longer than fifteen";
  caps.Destruct();
  EXPECT_TRUE(caps.rendererName.Empty());
}

// Binding position and normal keeps the layout default, and slot 6 ends that until it is unbound.
// Unbind clears the target bit and the slot, while the source bit set by Bind(3, 6) remains.
TEST(VertexBatchLayoutRecord, DefaultFlagFollowsTheBoundSlots) {
  VertexBatchLayout layout;
  EXPECT_EQ(layout.isDefault, 1);
  layout.Bind(0, kBatchSlotPosition);
  layout.Bind(1, kBatchSlotNormal);
  EXPECT_EQ(layout.isDefault, 1);
  layout.Bind(3, 6);
  EXPECT_EQ(layout.isDefault, 0);
  layout.Unbind(6);
  EXPECT_EQ(layout.isDefault, 1);
  EXPECT_NE(layout.sourceMask & (1u << 3), 0u);
  EXPECT_EQ(layout.targetMask & (1u << 6), 0u);
  EXPECT_EQ(layout.slots[6], kBatchSlotEmpty);
}

}  // namespace
}  // namespace orrery::index_helpers_and_names_test
