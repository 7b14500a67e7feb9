/*
 * Checks how small draws are merged into one draw call, in two ways: index ranges over a shared
 * vertex buffer are appended as they are, and meshes are transformed into one dynamic chunk with
 * their indices rebased to the vertices before them. The index helpers are tested first on plain
 * arrays, then through a recording device in the order begin, append for each mesh, draw. An
 * append that does not fit is refused and leaves the merge usable for later ones. The second
 * fixture builds on the first and replaces the vertex transform with a fake that marks the
 * vertices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/device/MergeIndexHelpers.h"
#include "render/device/MeshDeviceServices.h"
#include "render/device/RecordingRenderDevice.h"

namespace orrery::draw_merging_test {
namespace {

using testing::RecordingRenderDevice;
using testing::RecordingVertexBuffer;

// Appends all ranges into one buffer through a shared running count and cuts the buffer to what
// was written. The 64 entries are a limit for the callers: padding and joins count too.
std::vector<uint16_t> Append(std::vector<std::vector<uint16_t>> ranges, bool strip) {
  std::vector<uint16_t> buffer(64, 0);
  int32_t count = 0;
  for (const auto& range : ranges) {
    AppendStripIndices16(buffer.data(), &count, range.data(), static_cast<int32_t>(range.size()), strip);
  }
  buffer.resize(static_cast<size_t>(count));
  return buffer;
}

// The odd strip 0 1 2 gets its last index again, then the join 2 3 links it to the next strip.
// That puts the second strip at position 6: an even start keeps its winding, as strip triangles
// alternate.
TEST(StripIndices, OddStripIsDuplicatedThenJoined) {
  EXPECT_EQ(Append({{0, 1, 2}, {3, 4, 5, 6}}, true), (std::vector<uint16_t>{0, 1, 2, 2, 2, 3, 3, 4, 5, 6}));
}

TEST(StripIndices, ListsAreCopiedUnchanged) {
  EXPECT_EQ(Append({{0, 1, 2}, {3, 4, 5}}, false), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}

TEST(StripIndices, RebasedIndicesAddTheVertexOffset) {
  const uint16_t source[5] = {4, 5, 6, 7, 8};
  std::vector<uint16_t> out(16, 0);
  // Two earlier vertices, range starting at vertex 4: offset -2.
  const int32_t written = AppendRebasedIndices16(out.data(), source, 5, 4, 2, false, false);
  EXPECT_EQ(written, 5);
  EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 5), (std::vector<uint16_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(out[5], 0);  // nothing past the n indices
}

TEST(StripIndices, RebasedStripJoinsToThePreviousMesh) {
  // The first four entries are a strip already padded to even length. The join reads the last of
  // them, so the destination must have an index before it.
  std::vector<uint16_t> out = {0, 1, 2, 2, 0, 0, 0, 0, 0, 0};
  const uint16_t source[3] = {0, 1, 2};
  // Offset 3 turns 0 1 2 into 3 4 5. With the join 2 3 in front and 5 repeated to keep the length
  // even, six indices are written.
  const int32_t written = AppendRebasedIndices16(out.data() + 4, source, 3, 0, 3, true, true);
  EXPECT_EQ(written, 6);
  EXPECT_EQ(out, (std::vector<uint16_t>{0, 1, 2, 2, 2, 3, 3, 4, 5, 5}));
}

// Lists of every length around the vector width, with offsets up, down and
// wrapping past 16 bits: each index comes out as the index plus the offset
// modulo 2^16, and nothing is written past the list.
TEST(StripIndices, RebasedListsOfEveryLengthAddTheOffsetToEachIndex) {
  for (const int32_t offset : {5, -3, 65000, 0}) {
    for (int32_t n = 0; n <= 27; ++n) {
      SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(n) + " indices");
      std::vector<uint16_t> source;
      // Values run from 100 to below 600: far enough above zero for the offset -3, and high enough
      // that 65000 wraps for some. At i = 12 the source is 100 + 444 = 544, and 544 + 65000 =
      // 65544 comes out as 8.
      for (int32_t i = 0; i < n; ++i) source.push_back(static_cast<uint16_t>(100 + 37 * i % 500));
      // The spare entries are sentinels: a write in whole vectors past the list would change the
      // first one.
      std::vector<uint16_t> out(static_cast<size_t>(n) + 4, 0xBEEF);
      // The range starts at vertex 50; `verticesSoFar` makes the offset.
      EXPECT_EQ(AppendRebasedIndices16(out.data(), source.data(), n, 50, 50 + offset, false, false), n);
      for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(out[static_cast<size_t>(i)], static_cast<uint16_t>((source[static_cast<size_t>(i)] + offset) & 0xFFFF))
            << "at " << i;
      }
      EXPECT_EQ(out[static_cast<size_t>(n)], 0xBEEF);
    }
  }
}

// Lists of every length around the vector width, each with one index just
// outside the range (below it, at its end) at every position, and ranges
// at the ends of 16 bits: refused exactly when an index lies outside, as a
// comparison of each index says.
TEST(StripIndices, IndicesOutsideTheirRangeAreFoundAtEveryPosition) {
  struct Range {
    int32_t first;
    int64_t end;
  };
  // `end` is exclusive. Besides an ordinary range there are the full 16 bits, a range up to their
  // top, one that runs past it and holds only the index 65535, an empty range, and one that no
  // 16-bit index can lie in.
  const Range ranges[] = {{40, 90}, {0, 65536}, {65000, 65536}, {65535, 70000}, {7, 7}, {70000, 70010}};
  for (const Range& range : ranges) {
    for (int32_t n = 0; n <= 27; ++n) {
      std::vector<uint16_t> inside;
      const int64_t span = range.end - range.first;
      // Indices inside the range where it holds any, else zeros.
      const bool holdsIndices = span > 0 && range.first <= 0xFFFF;
      // Cuts the range at 65536 so that the cast below cannot wrap: 65535..70000 spans 4465
      // values, but `room` is 1 and each index is 65535.
      const int64_t room = holdsIndices ? std::min<int64_t>(span, 65536 - range.first) : 1;
      for (int32_t i = 0; i < n; ++i) {
        inside.push_back(static_cast<uint16_t>(holdsIndices ? range.first + (i * 13) % room : 0));
      }
      auto reference = [&](const std::vector<uint16_t>& list) {
        for (uint16_t index : list) {
          if (index < range.first || index >= range.end) return false;
        }
        return true;
      };
      SCOPED_TRACE("range " + std::to_string(range.first) + ".." + std::to_string(range.end) + ", " +
                   std::to_string(n) + " indices");
      EXPECT_EQ(IndicesInRange16(inside.data(), n, range.first, range.end), reference(inside));
      for (int32_t at = 0; at < n; ++at) {
        for (const int64_t value : {static_cast<int64_t>(range.first) - 1, range.end, int64_t{65535}, int64_t{0}}) {
          // Values that 16 bits cannot hold would be changed by the cast, such as -1 below a range
          // from 0, or an end of 65536. Some of the others lie inside the range, so the reference
          // decides the expected answer.
          if (value < 0 || value > 0xFFFF) continue;
          std::vector<uint16_t> list = inside;
          list[static_cast<size_t>(at)] = static_cast<uint16_t>(value);
          EXPECT_EQ(IndicesInRange16(list.data(), n, range.first, range.end), reference(list))
              << "value " << value << " at " << at;
        }
      }
    }
  }
}

TEST(PrimitiveCount, FollowsTheTopology) {
  EXPECT_EQ(PrimitiveCountForTopology(kTopologyTriangles, 18), 6);
  EXPECT_EQ(PrimitiveCountForTopology(kTopologyTriangleStrip, 10), 8);
  // Quads are counted as two triangles each: 8 indices are 2 quads, or 4 triangles.
  EXPECT_EQ(PrimitiveCountForTopology(kTopologyQuads, 8), 4);
  EXPECT_EQ(PrimitiveCountForTopology(kTopologyLines, 8), 4);
  EXPECT_EQ(PrimitiveCountForTopology(kTopologyLineStrip, 8), 7);
  EXPECT_EQ(PrimitiveCountForTopology(kTopologyPoints, 8), 8);
  // One index minus two would be -1; a strip too short for a triangle counts as 0.
  EXPECT_EQ(PrimitiveCountForTopology(kTopologyTriangleStrip, 1), 0);
}

class IndexMerging : public ::testing::Test {
 protected:
  IndexMerging() {
    // Each index equals its position, so a drawn index shows where in the source it was read.
    for (uint16_t i = 0; i < 64; ++i) indices.push_back(i);
    indexBuffer = {indices.data(), static_cast<int32_t>(indices.size()), 1};
    RecordingRenderDevice::SetIdentity(world);
  }
  std::vector<uint16_t> indices;
  IndexBufferData indexBuffer;
  float world[16];
  RecordingRenderDevice device;
  RecordingVertexBuffer buffer;
  VertexBatchLayout layout;
};

TEST_F(IndexMerging, TriangleListOfThreeRangesDrawsOnce) {
  device.BeginFrameTiming();
  device.BeginIndexMerge(&layout, kTopologyTriangles);
  // The arguments are first vertex, vertex count, source, byte offset and index count. The draw
  // covers the vertex ranges from the lowest start, 2, to the highest end, 20 + 9 = 29, while the
  // vertex count is the sum 4 + 6 + 9 = 19.
  device.AppendMergedIndices(10, 4, &indexBuffer, 0, 3);
  device.AppendMergedIndices(2, 6, &indexBuffer, 6, 6);
  device.AppendMergedIndices(20, 9, &indexBuffer, 20, 9);
  const MergedDrawResult result = device.DrawMergedIndices(&buffer, world, 1, 0xFF);
  EXPECT_EQ(result.primitiveCount, 6);
  EXPECT_EQ(result.vertexCount, 19);
  EXPECT_EQ(buffer.draws, 1);
  EXPECT_EQ(buffer.drawnIndices.size(), 18u);
  EXPECT_EQ(buffer.drawnIndices[3], 3);  // second range starts at byte offset 6
  EXPECT_EQ(buffer.drawnLowest, 2u);
  EXPECT_EQ(buffer.drawnEnd, 29u);
  EXPECT_EQ(buffer.drawnVertexCount, 19);
  EXPECT_EQ(device.normalizationMode, 1);
  const DeviceDrawCounters& counters = device.GetFrameStats().counters;
  EXPECT_EQ(counters.drawCalls, 1);
  EXPECT_EQ(counters.mergedObjects, 3);
  EXPECT_EQ(counters.primitives, 6);
}

TEST_F(IndexMerging, StripOfTenIndicesReportsEightPrimitives) {
  device.BeginIndexMerge(&layout, kTopologyTriangleStrip);
  device.AppendMergedIndices(0, 10, &indexBuffer, 0, 10);
  EXPECT_EQ(device.DrawMergedIndices(&buffer, world, 0, 0).primitiveCount, 8);
  EXPECT_EQ(buffer.drawnTopology, kTopologyTriangleStrip);
}

TEST_F(IndexMerging, StripsCountTheirJoiningTriangles) {
  device.BeginIndexMerge(&layout, kTopologyTriangleStrip);
  device.AppendMergedIndices(0, 3, &indexBuffer, 0, 3);
  device.AppendMergedIndices(3, 4, &indexBuffer, 6, 4);
  // Ten indices make 8 triangles: 1 and 2 from the strips, and 5 without area from the padding and
  // the join.
  EXPECT_EQ(device.DrawMergedIndices(&buffer, world, 0, 0).primitiveCount, 8);
  EXPECT_EQ(buffer.drawnIndices, (std::vector<uint16_t>{0, 1, 2, 2, 2, 3, 3, 4, 5, 6}));
}

TEST_F(IndexMerging, QuadsAndPointsFollowTheirTopology) {
  device.BeginIndexMerge(&layout, kTopologyQuads);
  device.AppendMergedIndices(0, 8, &indexBuffer, 0, 8);
  EXPECT_EQ(device.DrawMergedIndices(&buffer, world, 0, 0).primitiveCount, 4);
  device.BeginIndexMerge(&layout, kTopologyPoints);
  device.AppendMergedIndices(0, 5, &indexBuffer, 0, 5);
  EXPECT_EQ(device.DrawMergedIndices(&buffer, world, 0, 0).primitiveCount, 5);
}

TEST_F(IndexMerging, RangesOutsideTheSourceOrTheMergeBufferAreRefused) {
  device.BeginIndexMerge(&layout, kTopologyTriangles);
  device.AppendMergedIndices(0, 3, &indexBuffer, 120, 6);  // past the 64 source indices
  // The source holds the whole range, so only the merge buffer's limit can refuse it.
  std::vector<uint16_t> large(33000, 1);
  const IndexBufferData big = {large.data(), static_cast<int32_t>(large.size()), 1};
  device.AppendMergedIndices(0, 3, &big, 0, 32999);  // beyond MaxMergedIndices
  device.AppendMergedIndices(0, 3, &indexBuffer, 0, 3);
  const MergedDrawResult result = device.DrawMergedIndices(&buffer, world, 0, 0);
  EXPECT_EQ(result.primitiveCount, 1);
  EXPECT_EQ(buffer.drawnIndices.size(), 3u);
}

TEST_F(IndexMerging, NoStatisticsOutsideFrameTiming) {
  device.BeginIndexMerge(&layout, kTopologyTriangles);
  device.AppendMergedIndices(0, 3, &indexBuffer, 0, 3);
  device.DrawMergedIndices(&buffer, world, 0, 0);
  EXPECT_EQ(device.GetFrameStats().counters.drawCalls, 0);
}

// Fake vertex transform: writes the x of the matrix translation into the
// first float of every output vertex and records its arguments.
struct TransformRecord {
  int calls = 0;
  int lastCount = 0;
  bool lastNonDefault = false;
  uint32_t lastMask = 0;
};
TransformRecord gTransform;

void FakeTransform(const MergedVertexSource& source, void* output, const VertexBufferData&, const float matrix[16],
                   int32_t vertexCount, bool nonDefaultFormat) {
  ++gTransform.calls;
  gTransform.lastCount = vertexCount;
  gTransform.lastNonDefault = nonDefaultFormat;
  gTransform.lastMask = source.channelMask;
  // Output vertices are packed by the requested channels, not by the mesh's own layout: mask 1 is
  // three floats, so vertices lie 12 bytes apart.
  const int32_t stride = VertexDefaultStride(source.channelMask);
  for (int32_t i = 0; i < vertexCount; ++i) {
    std::memcpy(static_cast<uint8_t*>(output) + static_cast<size_t>(i) * stride, &matrix[12], sizeof(float));
  }
}

class VertexMerging : public IndexMerging {
 protected:
  VertexMerging() {
    gTransform = TransformRecord();
    // A copy of the services in use with only the transform replaced. A pointer to this member is
    // installed, so the destructor must unset it before the member goes.
    services_ = GetMeshDeviceServices();
    services_.transformVertices = FakeTransform;
    SetMeshDeviceServices(&services_);
    std::memset(&mesh, 0, sizeof(mesh));
    // One stream with one channel of three floats, 12 bytes a vertex. The 64 vertices make 768
    // bytes and match the index buffer, whose highest index is 63.
    mesh.layout.channels[0] = {0, 0, kVertexFormatFloat, 3};
    mesh.layout.streams[0] = {1, 0, {0, 0}, 12, 0};
    meshData.assign(12 * 64, 0);
    mesh.data = meshData.data();
    mesh.dataSize = static_cast<uint32_t>(meshData.size());
    mesh.vertexCount = 64;
  }
  ~VertexMerging() override { SetMeshDeviceServices(nullptr); }
  MeshDeviceServices services_;
  VertexBufferData mesh;
  std::vector<uint8_t> meshData;
};

TEST_F(VertexMerging, MeshesAreTransformedAndRebasedIntoOneChunk) {
  ASSERT_TRUE(device.BeginVertexMerge(&layout, 1, 16, 16, kTopologyTriangles));
  EXPECT_EQ(device.dynamicBuffer.requestedKind, 0);
  float first[16], second[16];
  RecordingRenderDevice::SetIdentity(first);
  RecordingRenderDevice::SetIdentity(second);
  first[12] = 1.0f;
  second[12] = 2.0f;
  // Byte offset 8 is source position 4, so indices 4 5 6 less first vertex 4 give 0 1 2. The
  // second mesh comes after 3 vertices: 10 11 12 less 10 plus 3 give 3 4 5.
  EXPECT_EQ(device.AppendMergedMesh(&mesh, first, 4, 3, &indexBuffer, 8, 3), 3);  // indices 4 5 6
  EXPECT_EQ(device.AppendMergedMesh(&mesh, second, 10, 3, &indexBuffer, 20, 3), 3);  // indices 10 11 12
  const MergedDrawResult result = device.DrawMergedVertices(2);
  EXPECT_EQ(result.primitiveCount, 2);
  EXPECT_EQ(result.vertexCount, 6);
  EXPECT_EQ(device.dynamicBuffer.GetVertexCount(), 6);
  EXPECT_EQ(device.dynamicBuffer.GetIndexCount(), 6);
  EXPECT_EQ(device.dynamicBuffer.draws, 1);
  EXPECT_EQ(std::vector<uint16_t>(device.dynamicBuffer.indices.begin(), device.dynamicBuffer.indices.begin() + 6),
            (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
  float x0, x3;
  std::memcpy(&x0, device.dynamicBuffer.vertices.data(), 4);
  std::memcpy(&x3, device.dynamicBuffer.vertices.data() + 3 * 12, 4);
  EXPECT_FLOAT_EQ(x0, 1.0f);
  EXPECT_FLOAT_EQ(x3, 2.0f);
  EXPECT_FLOAT_EQ(device.world[12], 0.0f);  // drawn with an identity world
  EXPECT_EQ(device.normalizationMode, 2);
  EXPECT_EQ(gTransform.lastMask, 1u);
  EXPECT_FALSE(gTransform.lastNonDefault);
}

TEST_F(VertexMerging, StripsMapTheIndexedStripKind) {
  ASSERT_TRUE(device.BeginVertexMerge(&layout, 1, 16, 16, kTopologyTriangleStrip));
  EXPECT_EQ(device.dynamicBuffer.requestedKind, 3);
  // Both strips read from vertex 0, but the second is shifted by the 3 vertices before it: its 0 1
  // 2 3 becomes 3 4 5 6 behind the padding and the join.
  device.AppendMergedMesh(&mesh, world, 0, 3, &indexBuffer, 0, 3);
  device.AppendMergedMesh(&mesh, world, 0, 4, &indexBuffer, 0, 4);
  device.DrawMergedVertices(0);
  EXPECT_EQ(std::vector<uint16_t>(device.dynamicBuffer.indices.begin(), device.dynamicBuffer.indices.begin() + 10),
            (std::vector<uint16_t>{0, 1, 2, 2, 2, 3, 3, 4, 5, 6}));
}

TEST_F(VertexMerging, StripAfterRangesWithoutIndicesDoesNotReadBeforeTheChunk) {
  ASSERT_TRUE(device.BeginVertexMerge(&layout, 1, 16, 16, kTopologyTriangleStrip));
  // Nothing before the chunk may become an index: without a join the chunk
  // holds exactly the range's indices, rebased.
  EXPECT_EQ(device.AppendMergedMesh(&mesh, world, 0, 3, &indexBuffer, 0, 0), 3);  // vertices, no indices
  EXPECT_EQ(device.AppendMergedMesh(&mesh, world, 0, 3, &indexBuffer, 0, 3), 3);
  device.DrawMergedVertices(0);
  // Three indices, shifted by the 3 vertices that came without any, plus the last one repeated for
  // even length; a join would have added two more.
  EXPECT_EQ(device.dynamicBuffer.GetIndexCount(), 4);
  EXPECT_EQ(std::vector<uint16_t>(device.dynamicBuffer.indices.begin(), device.dynamicBuffer.indices.begin() + 4),
            (std::vector<uint16_t>{3, 4, 5, 5}));
}

TEST_F(VertexMerging, RangesOutsideTheMeshOrBeyondSixteenBitIndicesAreRefused) {
  // The vertex range 62 + 3 = 65 exceeds the 64 vertices. Byte offset 6 reads index 3, below first
  // vertex 4; offset 8 reads 4 5 6, and 6 lies past the two vertices 4 and 5.
  struct Case {
    const char* name;
    int32_t firstVertex;
    int32_t vertexCount;
    int32_t byteOffset;
    int32_t indexCount;
  };
  // The index buffer holds 0, 1, 2, ...; the mesh has 64 vertices.
  const Case cases[] = {
      {"negative first vertex", -1, 3, 0, 3},
      {"vertex range past the mesh", 62, 3, 124, 3},
      {"index below the range", 4, 3, 6, 3},
      {"index past the range", 4, 2, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(device.BeginVertexMerge(&layout, 1, 16, 16, kTopologyTriangles));
    EXPECT_EQ(device.AppendMergedMesh(&mesh, world, c.firstVertex, c.vertexCount, &indexBuffer, c.byteOffset,
                                      c.indexCount),
              0);
    EXPECT_EQ(device.DrawMergedVertices(0).vertexCount, 0);
  }
}

// Vertices kept from an earlier merge go in as they are: copied without a
// transform, their indices rebased to the vertices before them and (for a
// strip) joined to the earlier indices; indices outside the kept vertices
// are refused.
TEST_F(VertexMerging, KeptVerticesAreCopiedAndTheirIndicesRebased) {
  struct Case {
    const char* name;
    int32_t topology;
  };
  const Case cases[] = {{"triangles", kTopologyTriangles}, {"strip", kTopologyTriangleStrip}};
  // Three positions (x, y, z) of the merge layout.
  const float kept[9] = {7.0f, 0.0f, 0.0f, 8.0f, 0.0f, 0.0f, 9.0f, 0.0f, 0.0f};
  const uint16_t keptIndices[3] = {0, 1, 2};
  const uint16_t outside[3] = {0, 1, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gTransform = TransformRecord();
    ASSERT_TRUE(device.BeginVertexMerge(&layout, 1, 16, 16, c.topology));
    float first[16];
    RecordingRenderDevice::SetIdentity(first);
    first[12] = 1.0f;
    EXPECT_EQ(device.AppendMergedMesh(&mesh, first, 0, 3, &indexBuffer, 0, 3), 3);
    EXPECT_EQ(device.AppendMergedVertices(kept, 3, keptIndices, 3, 2), 3);
    EXPECT_EQ(device.AppendMergedVertices(kept, 3, outside, 3, 1), 0);
    const MergedDrawResult result = device.DrawMergedVertices(0);
    EXPECT_EQ(result.vertexCount, 6);
    EXPECT_EQ(gTransform.calls, 1) << "kept vertices are not transformed";
    // Cut to the index count, so the comparison also shows that nothing follows the kept strip:
    // its odd end is not repeated, which leaves 9 indices.
    const std::vector<uint16_t> indices(device.dynamicBuffer.indices.begin(),
                                        device.dynamicBuffer.indices.begin() + device.dynamicBuffer.GetIndexCount());
    if (c.topology == kTopologyTriangles) {
      EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    } else {
      // The odd first strip repeats its last index, then the join pair.
      EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 2, 2, 3, 3, 4, 5}));
    }
    for (int32_t v = 0; v < 3; ++v) {
      float x = 0.0f;
      std::memcpy(&x, device.dynamicBuffer.vertices.data() + static_cast<size_t>(3 + v) * 12, 4);
      EXPECT_EQ(x, kept[v * 3]);
    }
  }
}

// After a failed map the append is refused and the draw issues nothing, so a caller that goes on
// regardless leaves no draw behind.
TEST_F(VertexMerging, FailedMapSkipsTheMerge) {
  device.dynamicBuffer.failMap = true;
  EXPECT_FALSE(device.BeginVertexMerge(&layout, 1, 16, 16, kTopologyTriangles));
  EXPECT_EQ(device.AppendMergedMesh(&mesh, world, 0, 3, &indexBuffer, 0, 3), 0);
  EXPECT_EQ(device.DrawMergedVertices(0).primitiveCount, 0);
  EXPECT_EQ(device.dynamicBuffer.draws, 0);
}

TEST_F(VertexMerging, MeshesBeyondTheChunkAreRefused) {
  // Room for 4 vertices and 6 indices: the second mesh would just fill the indices, but 3 + 3
  // vertices exceed 4.
  ASSERT_TRUE(device.BeginVertexMerge(&layout, 1, 4, 6, kTopologyTriangles));
  EXPECT_EQ(device.AppendMergedMesh(&mesh, world, 0, 3, &indexBuffer, 0, 3), 3);
  EXPECT_EQ(device.AppendMergedMesh(&mesh, world, 0, 3, &indexBuffer, 0, 3), 0);
  EXPECT_EQ(device.DrawMergedVertices(0).vertexCount, 3);
}

TEST_F(VertexMerging, NonDefaultChannelFormatsAreNoted) {
  mesh.layout.channels[2] = {0, 12, kVertexFormatFloat, 4};  // colour as floats
  // Bits 0 and 2 match the two channels set in the layout. Float colours differ from the default
  // format, and the transform must be told so.
  mesh.layout.streams[0].channelMask = 5;
  ASSERT_TRUE(device.BeginVertexMerge(&layout, 5, 16, 16, kTopologyTriangles));
  device.AppendMergedMesh(&mesh, world, 0, 3, &indexBuffer, 0, 3);
  EXPECT_TRUE(gTransform.lastNonDefault);
  device.DrawMergedVertices(0);
}

}  // namespace
}  // namespace orrery::draw_merging_test
