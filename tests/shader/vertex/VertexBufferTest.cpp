/*
 * Drives the system-memory vertex buffer through a small concrete subclass and compares the result
 * with values worked out by hand. A source description with two streams goes in through
 * UpdateVertexData or CopyMappableStreams, and the tests then read back the packed layout, the
 * sizes, the channel pointers and the bytes. Because each source byte holds its own index, a byte
 * read back tells where it came from. The later tests cover free helpers: default format sizes,
 * channel name lookup and the conversion of quads to triangle indices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/device/VertexChannelLayout.h"
#include "shader/vertex/QuadIndices.h"
#include "shader/vertex/SystemMemoryVertexBuffer.h"
#include "shader/vertex/VertexChannelNames.h"

namespace orrery::vertex_buffer_test {
namespace {

// Only the vertex update does work, by handing the data to CopyAllStreams. The empty overrides are
// there so that the class can be instantiated.
class TestBuffer final : public SystemMemoryVertexBuffer {
 public:
  void UpdateVertexData(const VertexBufferData& data) override { CopyAllStreams(data); }
  void UpdateIndexData(const IndexBufferData&) override {}
  void DrawIndexed(const VertexBatchLayout&, uint32_t, int32_t, PrimitiveTopology, int32_t, int32_t) override {}
  void DrawCustomIndexed(const VertexBatchLayout&, const uint16_t*, int32_t, PrimitiveTopology, uint32_t, uint32_t,
                         int32_t) override {}
  void RecreateAfterContextLoss() override {}
};

// Position (12 bytes) in stream 0 and a colour (4 bytes) in stream 2, for
// 5 vertices; stream 2 sits at offset 64 in the source.
struct TwoStreamData {
  // data.data points into this object's own vector, so a copied TwoStreamData would still refer to
  // the bytes of the object it was copied from. The tests therefore build one each and pass data
  // by reference.
  TwoStreamData() {
    std::memset(&data, 0, sizeof(data));
    data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
    data.layout.channels[kChannelColor] = {2, 0, kVertexFormatColor32, 4};
    data.layout.streams[0] = {1, 0, {0, 0}, 12, 0};
    data.layout.streams[2] = {4, 64, {0, 0}, 4, 0};
    // Stream 2 ends at 64 + 5 * 4 = 84, so 96 bytes cover both streams.
    bytes.assign(96, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    data.data = bytes.data();
    data.dataSize = static_cast<uint32_t>(bytes.size());
    data.vertexCount = 5;
  }
  VertexBufferData data;
  std::vector<uint8_t> bytes;
};

TEST(SystemMemoryVertexBuffers, StreamsArePackedAtMultiplesOfSixteen) {
  TwoStreamData source;
  TestBuffer buffer;
  buffer.UpdateVertexData(source.data);
  EXPECT_EQ(buffer.GetLayout().streams[0].offset, 0u);
  EXPECT_EQ(buffer.GetLayout().streams[2].offset, 64u);  // 60 bytes rounded up
  EXPECT_EQ(buffer.GetLayout().streams[1].channelMask, 0u);
  EXPECT_EQ(buffer.GetLayout().streams[3].stride, 0);
  // 64 for stream 0, 32 for stream 2 (5 * 4 = 20 bytes rounded up) and 16 more on top of the
  // streams.
  EXPECT_EQ(buffer.GetAllocatedSize(), 64u + 32u + 16u);
  EXPECT_EQ(buffer.GetStreamData(2)[0], 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.GetData()) % 32, 0u);
}

TEST(SystemMemoryVertexBuffers, SameSizeReusesTheBlock) {
  TwoStreamData source;
  TestBuffer buffer;
  buffer.UpdateVertexData(source.data);
  uint8_t* block = buffer.GetData();
  // Changes the byte through the vector that data.data already points to, so the second update
  // sees it while every size stays the same.
  source.bytes[0] = 200;
  buffer.UpdateVertexData(source.data);
  EXPECT_EQ(buffer.GetData(), block);
  EXPECT_EQ(buffer.GetData()[0], 200);
}

TEST(SystemMemoryVertexBuffers, MappableCopiesSkipStaticStreams) {
  TwoStreamData source;
  TestBuffer buffer;
  buffer.SetStreamMode(0, kStreamStatic);
  buffer.SetStreamMode(2, kStreamDynamic);
  buffer.CopyMappableStreams(source.data);
  EXPECT_EQ(buffer.GetLayout().streams[0].channelMask, 0u);
  // With stream 0 left out, stream 2 becomes the first one packed and moves from offset 64 to 0.
  // Its 20 bytes round up to the 32 expected below.
  EXPECT_EQ(buffer.GetLayout().streams[2].offset, 0u);
  EXPECT_EQ(buffer.GetUsedSize(), 32u);
  EXPECT_TRUE(buffer.HasStreamWithMode(kStreamDynamic));
  // Stream 0 was set static above, but the copy left it without channels, so its mode does not
  // count.
  EXPECT_FALSE(buffer.HasStreamWithMode(kStreamStatic));
  VertexStreamMapping mapping;
  EXPECT_FALSE(buffer.MapStream(mapping, 0));  // static
  ASSERT_TRUE(buffer.MapStream(mapping, 2));
  EXPECT_TRUE(buffer.IsStreamMapped(2));
  EXPECT_EQ(mapping.stride, 4u);
  EXPECT_EQ(mapping.vertexCount, 5u);
  buffer.UnmapStream(2);
  EXPECT_FALSE(buffer.IsStreamMapped(2));
}

TEST(SystemMemoryVertexBuffers, ChannelPointersSkipAbsentChannels) {
  TwoStreamData source;
  source.data.layout.channels[kChannelNormal] = {0, 0, kVertexFormatFloat, 0};  // stream exists, no components
  TestBuffer buffer;
  buffer.UpdateVertexData(source.data);
  const uint8_t* pointers[kVertexChannelCount];
  uint32_t strides[kVertexChannelCount];
  buffer.GetChannelPointers(pointers, strides);
  EXPECT_EQ(pointers[kChannelPosition], buffer.GetData());
  EXPECT_EQ(pointers[kChannelNormal], nullptr);
  EXPECT_EQ(strides[kChannelNormal], 0u);
  EXPECT_EQ(pointers[kChannelColor], buffer.GetData() + 64);
  uint32_t offsets[kVertexChannelCount];
  buffer.GetChannelOffsets(offsets, strides);
  EXPECT_EQ(offsets[kChannelColor], 64u);
  EXPECT_EQ(strides[kChannelColor], 4u);
}

TEST(SystemMemoryVertexBuffers, StreamsBeyondTheGivenBytesAreNotRead) {
  TwoStreamData source;
  // Stream 2 claims bytes 64-84 of a source that says it holds 70: stream 0
  // is copied, stream 2 is not read (the sanitizer run would catch a read).
  std::vector<uint8_t> shortCopy(source.bytes.begin(), source.bytes.begin() + 70);
  source.data.data = shortCopy.data();
  source.data.dataSize = 70;
  TestBuffer buffer;
  buffer.UpdateVertexData(source.data);
  // Byte 59 is the last of stream 0 (5 * 12 = 60 bytes), so the whole stream arrived.
  EXPECT_EQ(buffer.GetStreamData(0)[59], 59);
}

TEST(VertexFormats, DefaultSizesAndStrides) {
  // Three floats and two floats: 12 + 8 = 20. The mask 0x2F below sets bits 0 to 3 and 5 and
  // leaves out bit 4.
  EXPECT_EQ(VertexDefaultStride((1u << kChannelPosition) | (1u << kChannelTexCoord0)), 20);
  EXPECT_EQ(VertexDefaultStride(0x2F), 52);
  EXPECT_EQ(VertexChannelDefaultSize(kChannelTexCoord1), VertexChannelDefaultDimension(kChannelTexCoord1) * 4);
  EXPECT_EQ(VertexChannelDefaultFormat(kChannelColor), kVertexFormatColor32);
  EXPECT_EQ(VertexComponentSize(kVertexFormatHalf), 2);
  EXPECT_EQ(VertexComponentSize(9), 0);
}

TEST(VertexChannelNameLookup, AnyCaseFindsTheChannel) {
  EXPECT_EQ(VertexChannelNameIndex("vertex"), 0);
  EXPECT_EQ(VertexChannelNameIndex("NoRmAl"), 1);
  EXPECT_EQ(VertexChannelNameIndex("texcoord1"), 4);
  EXPECT_EQ(VertexChannelNameIndex("Tangent"), 5);
}

TEST(VertexChannelNameLookup, PrefixesEmptyAndForeignLettersFindNothing) {
  EXPECT_EQ(VertexChannelNameIndex("TEXCOOR"), -1);
  EXPECT_EQ(VertexChannelNameIndex("TANGENTS"), -1);
  EXPECT_EQ(VertexChannelNameIndex(""), -1);
  // The two bytes of a UTF-8 letter must not fold to an ASCII one; the upper-casing below passes
  // such bytes through unchanged.
  EXPECT_EQ(VertexChannelNameIndex("n\xC3\xB6rmal"), -1);
  EXPECT_EQ(StringToUpperAscii("a1\xC3\xA9z").View(), "A1\xC3\xA9Z");
}

TEST(QuadConversion, WritesTwoTrianglesPerQuadWithinTheCapacity) {
  const uint16_t quads[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<uint16_t> out(18, 0xFFFF);
  // Three quads would need 18 indices, but a capacity of 24 lets only 12 through. That is 24 bytes
  // of 16-bit indices, so the third quad is dropped whole and out[12] keeps its filler.
  EXPECT_EQ(QuadsToTriangleIndices16(out.data(), 24, quads, 3), 12);
  EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 12),
            (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(out[12], 0xFFFF);
  // A negative capacity must count as no room and not turn into a huge unsigned one.
  EXPECT_EQ(QuadsToTriangleIndices16(out.data(), -12, quads, 3), 0);
}

}  // namespace
}  // namespace orrery::vertex_buffer_test
