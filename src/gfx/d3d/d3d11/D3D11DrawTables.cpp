/*
 * Answers the draw path's arithmetic questions without touching Direct3D or keeping state.
 * Topology numbers index the header's tables, counts are cut to whole primitives, and ring offsets
 * and buffer growth are worked out from sizes the caller tracks. The last part turns a mesh's
 * channel records into input elements.
 */
#include "gfx/d3d/d3d11/D3D11DrawTables.h"

#include <algorithm>

namespace orrery::d3d11 {

uint32_t ApiTopologyFor(int32_t topology, bool tessellating) {
  if (topology < 0 || topology >= kTopologyCount) return 0;
  return tessellating ? kPatchTopologies[topology] : kPlainTopologies[topology];
}

int32_t PrimitiveCountFor(int32_t topology, int32_t n) {
  if (n <= 0) return 0;
  switch (topology) {
    // Integer division drops incomplete primitives: 10 quad vertices make 2 quads, counted as 4
    // triangles.
    case kTopologyTriangles: return n / 3;
    case kTopologyTriangleStrip: return std::max(n - 2, 0);
    case kTopologyQuads: return n / 4 * 2;
    case kTopologyLines: return n / 2;
    case kTopologyLineStrip: return n - 1;
    case kTopologyPoints: return n;
    default: return 0;
  }
}

int32_t SharedIndexRequestCount(int32_t wanted) { return std::clamp(wanted, 0, kSharedIndexMostPerRequest); }

int32_t WholePrimitiveIndexCount(int32_t topology, int32_t count) {
  // A request capped at 64,000 indices draws 63,999 as triangles or 63,996 as quads. Strips and
  // points can end at any index, so they pass unchanged.
  count = std::max(count, 0);
  switch (topology) {
    case kTopologyTriangles: return count / 3 * 3;
    case kTopologyQuads: return count / 6 * 6;  // quads arrive as six indices each
    case kTopologyLines: return count / 2 * 2;
    default: return count;
  }
}

RingPlacement PlaceInRing(uint32_t offset, uint32_t bytes, uint32_t capacity, uint32_t stride) {
  RingPlacement placement;
  // The sum is 64-bit so that it cannot wrap. Offset 100 with stride 32 becomes 128; 64 bytes then
  // just fit a capacity of 192, while 65 restart at 0 with discard.
  const uint64_t rounded = stride > 1 ? (uint64_t{offset} + stride - 1) / stride * stride : offset;
  if (rounded + bytes > capacity) {
    placement.discard = true;
    placement.offset = 0;
  } else {
    placement.offset = static_cast<uint32_t>(rounded);
  }
  return placement;
}

uint32_t GrownVertexCapacity(uint32_t capacity, uint32_t bytes) {
  if (capacity >= bytes) return capacity;
  return bytes > UINT32_MAX / 2 ? bytes : 2 * bytes;
}

uint32_t GrownIndexCapacity(uint32_t capacity, uint32_t indexCount) {
  // Capacity is in bytes and an index takes two: 40,000 indices need 80,000 bytes, so a
  // 65,536-byte buffer grows to 160,000.
  if (uint64_t{capacity} >= 2 * uint64_t{indexCount}) return capacity;
  return indexCount > UINT32_MAX / 4 ? 2 * indexCount : 4 * indexCount;
}

void WriteQuadIndexBuffer(uint16_t* out) {
  for (int32_t q = 0; q < kQuadIndexBufferQuads; ++q) {
    // Quad 1 gives 5, 6, 4 and 6, 7, 4. The last quad's highest index is 65,519, which still fits
    // 16 bits.
    const uint16_t a = static_cast<uint16_t>(4 * q);
    uint16_t* quad = out + 6 * q;
    quad[0] = static_cast<uint16_t>(a + 1);
    quad[1] = static_cast<uint16_t>(a + 2);
    quad[2] = a;
    quad[3] = static_cast<uint16_t>(a + 2);
    quad[4] = static_cast<uint16_t>(a + 3);
    quad[5] = a;
  }
}

uint32_t MissingChannelBytesFor(uint32_t vertexCount) {
  const uint64_t wanted = 4 * uint64_t{vertexCount};
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(wanted, kMissingChannelLeastBytes), UINT32_MAX));
}

bool RecordedFlushDue(int32_t recorded, int32_t mode) {
  // The ring holds 8,192 vertices, so the first flush falls at 8,190 in mode 0 and at 8,188
  // otherwise, before it can overrun.
  return recorded > kRecordedFlushAbove && recorded % (mode == 0 ? 3 : 4) == 0;
}

}  // namespace orrery::d3d11

namespace orrery::d3d11 {

uint32_t InputFormatFor(uint8_t type, uint8_t count) {
  switch (type) {
    case 0:
      switch (count) {
        case 1: return kDxgiR32Float;
        case 2: return kDxgiR32G32Float;
        case 3: return kDxgiR32G32B32Float;
        case 4: return kDxgiR32G32B32A32Float;
        default: return kDxgiUnknown;
      }
    case 1: return count == 2 ? kDxgiR16G16Float : count == 4 ? kDxgiR16G16B16A16Float : kDxgiUnknown;
    case 2: return kDxgiR8G8B8A8Unorm;
    default: return kDxgiUnknown;
  }
}

void BuildInputElements(const ChannelRecord records[6], InputElement out[6]) {
  for (int32_t i = 0; i < 6; ++i) {
    const ChannelTemplate& t = kChannelTemplates[i];
    out[i] = InputElement{t.semantic, t.semanticIndex, t.defaultFormat, 0, 0};
    // An absent channel keeps the template's format at slot 0, offset 0, so the layout still has
    // all six elements.
    if (records[i].count == 0) continue;
    out[i].slot = records[i].stream;
    out[i].offset = records[i].offset;
    out[i].format = InputFormatFor(records[i].type, records[i].count);
  }
}

}  // namespace orrery::d3d11
