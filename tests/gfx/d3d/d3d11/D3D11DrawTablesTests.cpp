// The Direct3D 11 device's draw decisions that need no Direct3D: the two
// topology tables, the statistics' primitive counts, the ring placement of
// the dynamic buffers, the shared index buffer's limits, the quad index
// buffer, the missing-channel buffer's size and the recorded-primitive
// flush point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11DrawTables.h"

namespace orrery::gfx_test::d3d11_draw_tables_tests {
namespace {

namespace d = d3d11;

// The expected values for one topology index: plain without patches, patched with them, where 0
// means that no such topology exists, and primitives as the count for the given number of
// vertices.
struct TopologyCase {
  const char* name;
  int32_t topology;
  uint32_t plain;
  uint32_t patched;
  int32_t vertices;
  int32_t primitives;
};
class TopologyTable : public ::testing::TestWithParam<TopologyCase> {};
TEST_P(TopologyTable, GivesTheApiValueAndCountsPrimitives) {
  const TopologyCase& c = GetParam();
  EXPECT_EQ(d::ApiTopologyFor(c.topology, false), c.plain);
  EXPECT_EQ(d::ApiTopologyFor(c.topology, true), c.patched);
  // Quads count as two triangles apiece, 12 / 4 * 2 = 6, while strips lose their leading vertices:
  // 12 - 2 = 10 triangles or 12 - 1 = 11 lines.
  EXPECT_EQ(d::PrimitiveCountFor(c.topology, c.vertices), c.primitives);
}
// Direct3D's values: 1 point list, 2 line list, 3 line strip, 4 triangle
// list, 5 triangle strip, 32 + n the n-point patch list.
INSTANTIATE_TEST_SUITE_P(
    EveryIndex, TopologyTable,
    ::testing::Values(TopologyCase{"Triangles", 0, 4, 35, 12, 4}, TopologyCase{"Strip", 1, 5, 0, 12, 10},
                      TopologyCase{"Quads", 2, 4, 36, 12, 6}, TopologyCase{"Lines", 3, 2, 34, 12, 6},
                      TopologyCase{"LineStrip", 4, 3, 0, 12, 11}, TopologyCase{"Points", 5, 1, 33, 12, 12},
                      TopologyCase{"Unknown", 6, 0, 0, 12, 0}, TopologyCase{"Negative", -1, 0, 0, 12, 0}),
    [](const ::testing::TestParamInfo<TopologyCase>& info) { return info.param.name; });

TEST(SharedIndexBuffer, ARequestOf70000IsCappedAt64000AndDrawsWholeTrianglesOnly) {
  EXPECT_EQ(d::SharedIndexRequestCount(70000), 64000);
  EXPECT_EQ(d::SharedIndexRequestCount(-5), 0);
  // 64000 is 3 * 21333 + 1, so one index is dropped.
  EXPECT_EQ(d::WholePrimitiveIndexCount(d::kTopologyTriangles, 64000), 63999);
  // A quad takes six indices once split into triangles, not four: 64000 / 6 gives 10666 whole
  // quads, or 63996 indices.
  EXPECT_EQ(d::WholePrimitiveIndexCount(d::kTopologyQuads, 64000), 63996);
  EXPECT_EQ(d::WholePrimitiveIndexCount(d::kTopologyLines, 64001), 64000);
  // A strip has no fixed group size, so its count passes through unchanged.
  EXPECT_EQ(d::WholePrimitiveIndexCount(d::kTopologyTriangleStrip, 64000), 64000);
}

struct RingCase {
  const char* name;
  uint32_t offset, bytes, capacity, stride;
  uint32_t placed;
  bool discard;
};
class RingPlacement : public ::testing::TestWithParam<RingCase> {};
TEST_P(RingPlacement, AppendsWithoutOverwriteOrWrapsWithDiscard) {
  const RingCase& c = GetParam();
  // The offset is first rounded up to a multiple of the stride; the data goes there if it ends
  // within the capacity, otherwise at 0 with discard set.
  const d::RingPlacement placement = d::PlaceInRing(c.offset, c.bytes, c.capacity, c.stride);
  EXPECT_EQ(placement.offset, c.placed);
  EXPECT_EQ(placement.discard, c.discard);
}
// 32668 + 100 ends exactly at 32768 and fits. With stride 12, offset 10 becomes 12, while 990
// becomes 996 and 996 + 12 passes 1000. Rounding 0xfffffff0 up to 64 overflows 32 bits to 0, so
// the discard flag is what tells a real wrap from a false fit at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingPlacement,
    ::testing::Values(RingCase{"Empty", 0, 100, 32768, 1, 0, false}, RingCase{"Appends", 600, 100, 32768, 1, 600, false},
                      RingCase{"FillsExactly", 32668, 100, 32768, 1, 32668, false},
                      RingCase{"WrapsOneBytePast", 32669, 100, 32768, 1, 0, true},
                      RingCase{"RoundsToTheStride", 10, 24, 1000, 12, 12, false},
                      RingCase{"RoundingPastTheEndWraps", 990, 12, 1000, 12, 0, true},
                      RingCase{"HugeOffsetDoesNotWrapAround", 0xfffffff0u, 0x20, 0xffffffffu, 64, 0, true}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return info.param.name; });

// Capacities that suffice are returned unchanged. The vertex function takes bytes, the index
// function a count: 32768 indices still fit the default, and one more asks for 4 * 32769 = 131076
// bytes.
TEST(DynamicChunks, CapacitiesGrowToTwiceTheBytesAndFourTimesTheIndexCount) {
  EXPECT_EQ(d::GrownVertexCapacity(d::kDynamicVertexBytes, 1000), d::kDynamicVertexBytes);
  EXPECT_EQ(d::GrownVertexCapacity(d::kDynamicVertexBytes, 2000000), 4000000u);
  EXPECT_EQ(d::GrownIndexCapacity(d::kDynamicIndexBytes, 32768), d::kDynamicIndexBytes);
  EXPECT_EQ(d::GrownIndexCapacity(d::kDynamicIndexBytes, 32769), 4u * 32769u);
}

TEST(QuadIndexBuffer, EachQuadIsTwoTrianglesSharingItsFirstVertex) {
  std::vector<uint16_t> indices(6 * d::kQuadIndexBufferQuads);
  d::WriteQuadIndexBuffer(indices.data());
  // 196560 bytes are 16380 quads of six two-byte indices.
  EXPECT_EQ(indices.size() * 2, 196560u);
  const std::vector<uint16_t> first(indices.begin(), indices.begin() + 6);
  // The shared vertex 0 comes last in both triangles, so a change of index order shows up here
  // even if it covers the same quad.
  EXPECT_EQ(first, (std::vector<uint16_t>{1, 2, 0, 2, 3, 0}));
  // The last quad starts at vertex 4 * 16379 = 65516 and ends at 65519, which still fits a 16-bit
  // index.
  const size_t last = 6 * (d::kQuadIndexBufferQuads - 1);
  EXPECT_EQ(indices[last + 2], 4 * (d::kQuadIndexBufferQuads - 1));
  EXPECT_EQ(indices[last + 4], 4 * (d::kQuadIndexBufferQuads - 1) + 3);
}

// Four bytes per vertex with a floor of 262144, the amount for 65536 vertices; one vertex more
// adds four bytes. For 0xffffffff the product exceeds 32 bits, so the result stays at the maximum
// instead of wrapping to a small size.
TEST(MissingChannelBuffer, CoversEveryVertexOfALargeMesh) {
  EXPECT_EQ(d::MissingChannelBytesFor(10), 262144u);
  EXPECT_EQ(d::MissingChannelBytesFor(65536), 262144u);
  EXPECT_EQ(d::MissingChannelBytesFor(65537), 262148u);
  EXPECT_EQ(d::MissingChannelBytesFor(0xffffffffu), 0xffffffffu);
}

TEST(RecordedPrimitives, NineThousandTriangleVerticesFlushFirstAt8190) {
  int32_t flushAt = -1;
  // Counts up one vertex at a time and stops at the first due count; flushAt stays -1 if none
  // comes.
  for (int32_t recorded = 0; recorded < 9000 && flushAt < 0; ++recorded)
    if (d::RecordedFlushDue(recorded, 0)) flushAt = recorded;
  // 8190 is 3 * 2730, so a triangle list breaks between two triangles.
  EXPECT_EQ(flushAt, 8190);
  EXPECT_TRUE(d::RecordedFlushDue(8188, 2));
  EXPECT_FALSE(d::RecordedFlushDue(8187, 0));
  // A full batch must fit the ring: 8190 vertices of 124 bytes are 1015560 bytes.
  EXPECT_EQ(8190u * d::kRecordedVertexBytes <= d::kRecordedRingBytes, true);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_draw_tables_tests

namespace orrery::gfx_test::d3d11_draw_tables_tests {
namespace {

// A channel's type and component count with the expected format. Type 0 is float, 1 half and 2
// colour; a colour's count of 1 means one packed value of four bytes.
struct FormatCase {
  const char* name;
  uint8_t type, count;
  uint32_t format;
};
class InputFormat : public ::testing::TestWithParam<FormatCase> {};
TEST_P(InputFormat, IsDxgisFormatOfTheRecord) {
  // Combinations without a matching format, such as three halves or five floats, give 0 rather
  // than a near match.
  EXPECT_EQ(d::InputFormatFor(GetParam().type, GetParam().count), GetParam().format);
}
// DXGI_FORMAT values: 41 R32_FLOAT, 16 R32G32_FLOAT, 6 R32G32B32_FLOAT, 2
// R32G32B32A32_FLOAT, 34 R16G16_FLOAT, 10 R16G16B16A16_FLOAT, 28
// R8G8B8A8_UNORM, 0 UNKNOWN.
INSTANTIATE_TEST_SUITE_P(
    Records, InputFormat,
    ::testing::Values(FormatCase{"Float1", 0, 1, 41}, FormatCase{"Float2", 0, 2, 16}, FormatCase{"Float3", 0, 3, 6},
                      FormatCase{"Float4", 0, 4, 2}, FormatCase{"Float5", 0, 5, 0}, FormatCase{"Half2", 1, 2, 34},
                      FormatCase{"Half4", 1, 4, 10}, FormatCase{"Half3", 1, 3, 0}, FormatCase{"Colour", 2, 1, 28},
                      FormatCase{"Byte", 3, 4, 0}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(InputElements, PresentChannelsTakeTheirStreamAndOffsetAndAbsentOnesKeepTheTemplate) {
  // The fields are stream, offset, type and count. The second record is four halves at byte 12 of
  // stream 0, the third a colour in stream 2; the last two have count 0, which marks the channel
  // as absent.
  const d::ChannelRecord records[6] = {{0, 0, 0, 3}, {0, 12, 1, 4}, {2, 0, 2, 1}, {1, 8, 0, 2}, {0, 0, 0, 0},
                                       {0, 0, 0, 0}};
  d::InputElement elements[6];
  d::BuildInputElements(records, elements);
  EXPECT_STREQ(elements[0].semantic, "POSITION");
  EXPECT_EQ(elements[1].format, d::kDxgiR16G16B16A16Float);
  EXPECT_EQ(elements[1].offset, 12u);
  EXPECT_EQ(elements[2].slot, 2u);
  EXPECT_EQ(elements[2].format, d::kDxgiR8G8B8A8Unorm);
  EXPECT_EQ(elements[3].slot, 1u);
  EXPECT_EQ(elements[3].offset, 8u);
  // Absent channels still yield a complete element, with semantic and index kept and slot and
  // offset 0.
  EXPECT_STREQ(elements[4].semantic, "TEXCOORD");
  EXPECT_EQ(elements[4].semanticIndex, 1u);
  EXPECT_EQ(elements[4].offset, 0u);
  EXPECT_EQ(elements[4].slot, 0u);
}

TEST(InputElements, TheRecordedVertexFillsItsHundredAndTwentyFourBytes) {
  const d::InputElement& last = d::kRecordedVertexElements[10];
  // The last element is 12 bytes long, so it has to start at 112 for the vertex to end at 124.
  EXPECT_EQ(last.offset + 12, d::kRecordedVertexBytes);
  // Strictly rising offsets rule out two elements starting at the same byte; the loop begins at 1
  // because it looks back one entry.
  for (int32_t i = 1; i < 11; ++i)
    EXPECT_GT(d::kRecordedVertexElements[i].offset, d::kRecordedVertexElements[i - 1].offset) << i;
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_draw_tables_tests
