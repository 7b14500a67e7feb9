/*
 * Lays out vertex channels in streams and checks the offsets, then changes count, channels or
 * formats and checks that the values survive. Tests of offsets alone mostly call SetLayout. Tests
 * of values call Resize, write raw bytes through ChannelPointer, call Resize again and read the
 * result. Offsets and strides follow from the channel mask, the stream masks and the formats
 * together, so the expected numbers change when a format variant does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/math/Vector2.h"

#include "mesh/MeshVertexData.h"

namespace orrery::mesh_vertex_data_tests {
namespace {

// Fills the first two of the four streams and leaves the others without channels.
VertexStreamMasks Streams(uint32_t s0, uint32_t s1 = 0) { return VertexStreamMasks{{s0, s1, 0, 0}}; }

const VertexChannelFormats& Full() { return GetVertexFormatVariant(0); }

// The channel must be present and stored as three floats, because 12 bytes are copied as they are.
// The pointer and stride are fetched on each call, so no pointer is kept across a Resize that may
// move the data.
void WriteVector3(MeshVertexData& data, int32_t channel, uint32_t vertex, const Vector3& value) {
  std::memcpy(data.ChannelPointer(channel) + vertex * data.ChannelStride(channel), &value, sizeof(value));
}

Vector3 ReadVector3(const MeshVertexData& data, int32_t channel, uint32_t vertex) {
  return ReadChannelElement<Vector3>(data.ChannelPointer(channel), data.ChannelStride(channel), vertex);
}

TEST(MeshVertexData, AnEmptyMaskGivesEmptyStreamsAndASpareOnlyBlock) {
  MeshVertexData data;
  // The streams offer all channels but the requested mask is empty, and the requested mask
  // decides. The block pointer is still not null although the data size is 0.
  ASSERT_TRUE(data.Resize(5, 0, Streams(kMaskAllChannels), Full()));
  EXPECT_EQ(data.GetDataSize(), 0u);
  EXPECT_EQ(data.GetChannelMask(), 0u);
  EXPECT_NE(data.GetData(), nullptr);
  for (int s = 0; s < kVertexStreamCount; ++s) EXPECT_EQ(data.GetLayout().streams[s].stride, 0);
}

TEST(MeshVertexData, TheSecondStreamStartsAtTheFirstStreamsEndRoundedToSixteen) {
  MeshVertexData data;
  // Three positions of 12 bytes end at 36, which rounds up to 48, and three texture coordinates of
  // 8 bytes bring the total to 72. The padding does not count in the 20 bytes per vertex. A
  // channel left out has dimension 0.
  ASSERT_TRUE(data.SetLayout(kMaskPosition | kMaskUv0, 3, Streams(kMaskPosition, kMaskUv0), Full()));
  EXPECT_EQ(data.GetLayout().streams[0].stride, 12);
  EXPECT_EQ(data.GetLayout().streams[1].offset, 48u);
  EXPECT_EQ(data.GetDataSize(), 48u + 3 * 8);
  EXPECT_EQ(data.GetBytesPerVertex(), 20u);
  EXPECT_EQ(data.GetLayout().channels[kChannelTexCoord0].stream, 1);
  EXPECT_EQ(data.GetLayout().channels[kChannelNormal].dimension, 0);
}

TEST(MeshVertexData, InterleavedChannelsTakeOffsetsInChannelOrder) {
  MeshVertexData data;
  ASSERT_TRUE(data.SetLayout(kMaskAllChannels, 2, GetVertexStreamLayout(false), Full()));
  const VertexChannelLayout& layout = data.GetLayout();
  // The sizes add up in channel order: position 12, normal 12, colour 4, two texture sets of 8
  // each and tangent 16, together a stride of 60.
  EXPECT_EQ(layout.channels[kChannelNormal].offset, 12);
  EXPECT_EQ(layout.channels[kChannelColor].offset, 24);
  EXPECT_EQ(layout.channels[kChannelTexCoord0].offset, 28);
  EXPECT_EQ(layout.channels[kChannelTexCoord1].offset, 36);
  EXPECT_EQ(layout.channels[kChannelTangent].offset, 44);
  EXPECT_EQ(layout.streams[0].stride, 60);
}

TEST(MeshVertexData, SkinnedLayoutKeepsPositionNormalAndTangentInStreamZero) {
  MeshVertexData data;
  ASSERT_TRUE(data.SetLayout(kMaskAllChannels, 4, GetVertexStreamLayout(true), Full()));
  // Colour and texture coordinates leave stream zero, so the tangent follows the normal directly
  // at 24, where the interleaved layout has it at 44.
  EXPECT_EQ(data.GetLayout().streams[0].channelMask, kMaskPosition | kMaskNormal | kMaskTangent);
  EXPECT_EQ(data.GetLayout().channels[kChannelNormal].offset, 12);
  EXPECT_EQ(data.GetLayout().channels[kChannelTangent].offset, 24);
}

TEST(MeshVertexData, ShrinkingWithTheSameLayoutKeepsTheFirstVertices) {
  MeshVertexData data;
  ASSERT_TRUE(data.Resize(10, kMaskPosition | kMaskNormal, GetVertexStreamLayout(false), Full()));
  for (uint32_t i = 0; i < 10; ++i) WriteVector3(data, kChannelPosition, i, Vector3(float(i), 1, 2));
  // Mask, streams and formats stay the same, so the stride does too and the first four vertices
  // keep their places.
  ASSERT_TRUE(data.Resize(4, kMaskPosition | kMaskNormal, GetVertexStreamLayout(false), Full()));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadVector3(data, kChannelPosition, i), Vector3(float(i), 1, 2));
}

TEST(MeshVertexData, GrowingATwoStreamLayoutMovesTheSecondStreamAndKeepsBoth) {
  MeshVertexData data;
  const VertexStreamMasks streams = Streams(kMaskPosition, kMaskNormal);
  ASSERT_TRUE(data.Resize(3, kMaskPosition | kMaskNormal, streams, Full()));
  // Positions vary along x and normals along y, so values that land in the wrong stream are
  // noticed.
  for (uint32_t i = 0; i < 3; ++i) {
    WriteVector3(data, kChannelPosition, i, Vector3(float(i), 0, 0));
    WriteVector3(data, kChannelNormal, i, Vector3(0, float(i), 0));
  }
  const uint32_t oldOffset = data.GetLayout().streams[1].offset;
  // Seven positions take 84 bytes, so the second stream moves from byte 48 to 96. The old normals
  // have to move with it.
  ASSERT_TRUE(data.Resize(7, kMaskPosition | kMaskNormal, streams, Full()));
  EXPECT_GT(data.GetLayout().streams[1].offset, oldOffset);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadVector3(data, kChannelPosition, i), Vector3(float(i), 0, 0));
    EXPECT_EQ(ReadVector3(data, kChannelNormal, i), Vector3(0, float(i), 0));
  }
  // Vertices added by growing read as zero.
  EXPECT_EQ(ReadVector3(data, kChannelNormal, 6), Vector3(0, 0, 0));
}

TEST(MeshVertexData, RemovingAChannelDropsItsValuesAndKeepsTheOthers) {
  MeshVertexData data;
  ASSERT_TRUE(data.Resize(2, kMaskPosition | kMaskNormal, GetVertexStreamLayout(false), Full()));
  WriteVector3(data, kChannelPosition, 1, Vector3(4, 5, 6));
  // Dropping the normal cuts the stride from 24 to 12, so the position of vertex 1 has to move
  // from byte 24 to byte 12.
  ASSERT_TRUE(data.Resize(2, kMaskPosition, GetVertexStreamLayout(false), Full()));
  EXPECT_FALSE(data.HasChannel(kChannelNormal));
  EXPECT_EQ(data.ChannelPointer(kChannelNormal), nullptr);
  EXPECT_EQ(ReadVector3(data, kChannelPosition, 1), Vector3(4, 5, 6));
}

TEST(MeshVertexData, HalfChannelsConvertExactlyToFullPrecision) {
  MeshVertexData data;
  ASSERT_TRUE(data.Resize(3, kMaskUv0 | kMaskNormal, GetVertexStreamLayout(false), GetVertexFormatVariant(2)));
  const uint16_t uv[3][2] = {{0x3C00, 0xC000}, {0x0001, 0x7BFF}, {0x0000, 0x8000}};  // 1,-2; min denormal, max; 0,-0
  const uint16_t zero[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < 3; ++i) {
    std::memcpy(data.ChannelPointer(kChannelTexCoord0) + i * data.ChannelStride(kChannelTexCoord0), uv[i], 4);
    // The normal of this variant takes four halves, 8 bytes, while the full format has three
    // floats; the fourth component is dropped in the conversion.
    std::memcpy(data.ChannelPointer(kChannelNormal) + i * data.ChannelStride(kChannelNormal), zero, 8);
  }
  ASSERT_TRUE(data.Resize(3, kMaskUv0 | kMaskNormal, GetVertexStreamLayout(false), Full()));
  // The smallest half above zero is 2 to the power -24, about 5.96e-08, and the largest finite one
  // is 65504. A float holds both exactly, so no tolerance is needed.
  const Vector2 expected[3] = {{1.0f, -2.0f}, {5.9604645e-08f, 65504.0f}, {0.0f, -0.0f}};
  for (uint32_t i = 0; i < 3; ++i) {
    const Vector2 value = ReadChannelElement<Vector2>(data.ChannelPointer(kChannelTexCoord0),
                                                      data.ChannelStride(kChannelTexCoord0), i);
    EXPECT_EQ(value, expected[i]) << i;
    EXPECT_EQ(ReadVector3(data, kChannelNormal, i), Vector3(0, 0, 0));
  }
}

TEST(MeshVertexData, HalfConversionKeepsInfinitiesAndNans) {
  EXPECT_TRUE(std::isinf(HalfToFloatBranchless(0x7C00)));
  EXPECT_TRUE(std::isnan(HalfToFloatBranchless(0x7E00)));
  EXPECT_EQ(HalfToFloatBranchless(0x3555), 0.333251953125f);
  // The counter is 32 bits wide because a 16-bit one would wrap to 0 and never reach the limit.
  // Every half fits a float exactly, so converting back must return the same pattern, infinities
  // and signed zeros included.
  for (uint32_t half = 0; half < 0x10000; ++half) {
    const float value = HalfToFloatBranchless(static_cast<uint16_t>(half));
    // Many patterns mean NaN, so the way back is not held to the same one.
    if (std::isnan(value)) continue;
    EXPECT_EQ(FloatToHalfNearestEven(value), half) << half;
  }
}

TEST(MeshVertexData, SignedBytesBecomeMinusOneToOne) {
  MeshVertexData data;
  VertexChannelFormats bytes = Full();
  bytes.channels[kChannelNormal] = {kFormatSigned8, 4};
  ASSERT_TRUE(data.Resize(1, kMaskNormal, GetVertexStreamLayout(false), bytes));
  // The stored byte counts up from -1 in steps of 2/255: 0 gives -1, 255 gives 1, and 51 gives 51
  // / 255 * 2 - 1 = -0.6. The fourth byte has no place in the three-component result.
  const uint8_t normal[4] = {0, 255, 51, 9};
  std::memcpy(data.ChannelPointer(kChannelNormal), normal, 4);
  ASSERT_TRUE(data.Resize(1, kMaskNormal, GetVertexStreamLayout(false), Full()));
  const Vector3 value = ReadVector3(data, kChannelNormal, 0);
  EXPECT_FLOAT_EQ(value.x, -1.0f);
  EXPECT_FLOAT_EQ(value.y, 1.0f);
  EXPECT_FLOAT_EQ(value.z, -0.6f);
}

TEST(MeshVertexData, ByteSwappingTurnsComponentsButNotColours) {
  MeshVertexData data;
  ASSERT_TRUE(data.Resize(1, kMaskPosition | kMaskColor | kMaskUv0, GetVertexStreamLayout(false),
                          GetVertexFormatVariant(1)));
  const float position[3] = {1.0f, 2.0f, 3.0f};
  const uint8_t color[4] = {1, 2, 3, 4};
  const uint16_t uv[2] = {0x1234, 0xABCD};
  std::memcpy(data.ChannelPointer(kChannelPosition), position, 12);
  std::memcpy(data.ChannelPointer(kChannelColor), color, 4);
  std::memcpy(data.ChannelPointer(kChannelTexCoord0), uv, 4);
  // Floats are reversed in groups of four bytes and halves in groups of two. Colours are single
  // bytes, so their order must stay.
  data.SwapByteOrder();
  uint32_t word;
  // Byte 4 is where y starts, and it holds 2.0, whose bits 0x40000000 become 0x00000040.
  std::memcpy(&word, data.ChannelPointer(kChannelPosition) + 4, 4);
  float two = 2.0f;
  uint32_t twoBits;
  std::memcpy(&twoBits, &two, 4);
  EXPECT_EQ(word, __builtin_bswap32(twoBits));
  EXPECT_EQ(std::memcmp(data.ChannelPointer(kChannelColor), color, 4), 0);
  uint16_t swapped[2];
  std::memcpy(swapped, data.ChannelPointer(kChannelTexCoord0), 4);
  EXPECT_EQ(swapped[0], 0x3412);
  EXPECT_EQ(swapped[1], 0xCDAB);
}

TEST(MeshVertexData, StreamAndFormatQueries) {
  MeshVertexData data;
  ASSERT_TRUE(data.SetLayout(kMaskPosition | kMaskUv0, 1, Streams(kMaskPosition, kMaskUv0), Full()));
  // The streams asked about may hold more channels, but each channel present must lie in the same
  // stream. The interleaved layout fails because it has the texture coordinates in stream 0
  // instead of stream 1.
  EXPECT_TRUE(data.StreamsCover(Streams(kMaskPosition | kMaskNormal, kMaskUv0 | kMaskUv1)));
  EXPECT_FALSE(data.StreamsCover(GetVertexStreamLayout(false)));
  // Only channels that are present are compared: the normal has dimension 0 here and still does
  // not prevent a match with the full formats.
  EXPECT_TRUE(data.FormatsMatch(Full()));
  EXPECT_FALSE(data.FormatsMatch(GetVertexFormatVariant(1)));
  EXPECT_EQ(data.GetFormats().channels[kChannelNormal].dimension, 0);
}

TEST(MeshVertexData, ALayoutBeyondFourGigabytesIsRefused) {
  MeshVertexData data;
  // 0x10000000 vertices of 60 bytes need about 16.1 billion bytes. In 32 bits the product would
  // wrap to 0xC0000000 and look like a possible size, so the sum has to be made wider. A refusal
  // leaves the vertex count at 0.
  EXPECT_FALSE(data.SetLayout(kMaskAllChannels, 0x10000000u, GetVertexStreamLayout(false), Full()));
  EXPECT_EQ(data.GetVertexCount(), 0u);
}

}  // namespace
}  // namespace orrery::mesh_vertex_data_tests
