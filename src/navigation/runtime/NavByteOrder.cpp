/*
 * Reverses the bytes of navigation tile images and whole set images in place, field by field at
 * the widths of the record layouts. SwapSetImageByteOrder walks the entries and hands each
 * non-empty tile to SwapTileBody and then SwapTileHeader. Both tile functions work out the order
 * from the tile's own header, so its counts are read by that header and not by the order of the
 * set around it. No state is kept between calls, and converting a converted image again restores
 * its bytes.
 */
#include "navigation/runtime/NavByteOrder.h"

#include <cstring>

#include "navigation/runtime/NavTileFormat.h"

namespace orrery::nav {

namespace {

// Copies the bytes instead of casting the pointer, so p needs no 4-byte alignment.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

uint32_t ByteSwap32(uint32_t value) { return __builtin_bswap32(value); }

void Swap16At(uint8_t* p) {
  const uint8_t t = p[0];
  p[0] = p[1];
  p[1] = t;
}

void Swap32At(uint8_t* p) {
  uint8_t t = p[0];
  p[0] = p[3];
  p[3] = t;
  t = p[1];
  p[1] = p[2];
  p[2] = t;
}

void Swap16Run(uint8_t* p, int count) {
  for (int i = 0; i < count; ++i) Swap16At(p + 2 * i);
}

void Swap32Run(uint8_t* p, int64_t count) {
  for (int64_t i = 0; i < count; ++i) Swap32At(p + 4 * i);
}

// 0: neither order, 1: the machine's order, 2: the other order.
int TileImageOrder(const uint8_t* data) {
  // Magic and version must both match in the same order; a magic that matches as stored beside a
  // version that matches only when reversed gives 0.
  const uint32_t magic = ReadU32(data);
  const uint32_t version = ReadU32(data + 4);
  if (magic == kTileMagic && version == static_cast<uint32_t>(kTileVersion)) return 1;
  if (ByteSwap32(magic) == kTileMagic && ByteSwap32(version) == static_cast<uint32_t>(kTileVersion)) return 2;
  return 0;
}

// A count of 3 stored in the other order reads as 0x03000000 and is reversed to 3. The order must
// already be known to be 1 or 2, since a 0 would be handled like 2.
int32_t ReadCount(const uint8_t* p, int order) {
  const uint32_t raw = ReadU32(p);
  return static_cast<int32_t>(order == 1 ? raw : ByteSwap32(raw));
}

// Picks the counts out by field offset and leaves the header bytes alone, so SwapTileHeader can
// still detect the order afterwards.
NavTileCounts ReadCounts(const uint8_t* data, int order) {
  NavTileCounts counts;
  counts.polyCount = ReadCount(data + offsetof(NavTileHeader, polyCount), order);
  counts.vertCount = ReadCount(data + offsetof(NavTileHeader, vertCount), order);
  counts.linkCapacity = ReadCount(data + offsetof(NavTileHeader, linkCapacity), order);
  counts.detailMeshCount = ReadCount(data + offsetof(NavTileHeader, detailMeshCount), order);
  counts.detailVertCount = ReadCount(data + offsetof(NavTileHeader, detailVertCount), order);
  counts.detailTriCount = ReadCount(data + offsetof(NavTileHeader, detailTriCount), order);
  counts.bvNodeCount = ReadCount(data + offsetof(NavTileHeader, bvNodeCount), order);
  counts.offMeshLinkCount = ReadCount(data + offsetof(NavTileHeader, offMeshLinkCount), order);
  return counts;
}

}  // namespace

bool SwapTileBody(uint8_t* data, size_t size) {
  if (data == nullptr || size < sizeof(NavTileHeader)) return false;
  const int order = TileImageOrder(data);
  if (order == 0) return false;
  const NavTileCounts counts = ReadCounts(data, order);
  const int64_t imageSize = ComputeTileImageSize(counts);
  // Every array must lie inside the bytes given before any is touched.
  if (imageSize < 0 || static_cast<uint64_t>(imageSize) > size) return false;

  // From here p steps through the arrays in stored order. Each step must advance it by exactly
  // that array's size, or the later arrays are reversed at the wrong places. With 3 vertices, 9
  // words are reversed and p moves 36 bytes.
  uint8_t* p = data + sizeof(NavTileHeader);
  Swap32Run(p, int64_t{3} * counts.vertCount);
  p += int64_t{12} * counts.vertCount;
  for (int32_t i = 0; i < counts.polyCount; ++i, p += sizeof(NavPolygon)) {
    Swap16Run(p + offsetof(NavPolygon, verts), kMaxPolyVerts);
    Swap16Run(p + offsetof(NavPolygon, edgeNeighbours), kMaxPolyVerts);
    Swap32At(p + offsetof(NavPolygon, flags));
  }
  // The link records are rebuilt at load: their bytes stay as they are.
  p += int64_t{sizeof(NavLink)} * counts.linkCapacity;
  for (int32_t i = 0; i < counts.detailMeshCount; ++i, p += sizeof(NavDetailMesh)) {
    Swap32At(p + offsetof(NavDetailMesh, vertBase));
    Swap32At(p + offsetof(NavDetailMesh, triBase));
    Swap16At(p + offsetof(NavDetailMesh, vertCount));
    Swap16At(p + offsetof(NavDetailMesh, triCount));
  }
  Swap32Run(p, int64_t{3} * counts.detailVertCount);
  p += int64_t{12} * counts.detailVertCount;
  for (int32_t i = 0; i < counts.detailTriCount; ++i, p += sizeof(NavDetailTriangle)) Swap16Run(p, 4);
  for (int32_t i = 0; i < counts.bvNodeCount; ++i, p += sizeof(NavBvNode)) {
    // These are six separate 16-bit values; reversing them as three words would also exchange
    // neighbours.
    Swap16Run(p, 6);
    Swap32At(p + offsetof(NavBvNode, index));
  }
  // Only the eight leading words, poly and userValue are reversed; other bytes of the record stay
  // as they are.
  for (int32_t i = 0; i < counts.offMeshLinkCount; ++i, p += sizeof(NavOffMeshLink)) {
    Swap32Run(p, 8);
    Swap16At(p + offsetof(NavOffMeshLink, poly));
    Swap32At(p + offsetof(NavOffMeshLink, userValue));
  }
  return static_cast<uint64_t>(imageSize) == size;
}

bool SwapTileHeader(uint8_t* data, size_t size) {
  if (data == nullptr || size < sizeof(NavTileHeader)) return false;
  if (TileImageOrder(data) == 0) return false;
  Swap32Run(data, sizeof(NavTileHeader) / 4);
  return true;
}

bool SwapSetImageByteOrder(uint8_t* image, size_t length) {
  if (image == nullptr || length < sizeof(NavMeshSetHeader)) return false;
  const uint32_t magic = ReadU32(image);
  const uint32_t version = ReadU32(image + 4);
  int order = 0;
  if (magic == kSetMagic && version == static_cast<uint32_t>(kSetVersion)) order = 1;
  if (ByteSwap32(magic) == kSetMagic && ByteSwap32(version) == static_cast<uint32_t>(kSetVersion)) order = 2;
  if (order == 0) return false;
  // Read before the header is reversed, because order describes the bytes as they arrived.
  const int32_t tileCount = ReadCount(image + offsetof(NavMeshSetHeader, tileCount), order);
  if (tileCount < 0) return false;
  Swap32Run(image, sizeof(NavMeshSetHeader) / 4);

  size_t offset = sizeof(NavMeshSetHeader);
  for (int32_t i = 0; i < tileCount; ++i) {
    // Each entry takes at least 8 bytes, so the walk is bounded by length.
    if (length - offset < sizeof(NavMeshSetEntry)) return false;
    uint8_t* entry = image + offset;
    const int32_t dataSize = ReadCount(entry + 4, order);
    // The check above leaves at least one entry's bytes, so this subtraction cannot wrap. The size
    // is kept in a local because its stored bytes are reversed next.
    if (dataSize < 0 || static_cast<size_t>(dataSize) > length - offset - sizeof(NavMeshSetEntry)) return false;
    Swap32At(entry);
    Swap32At(entry + 4);
    uint8_t* data = entry + sizeof(NavMeshSetEntry);
    // An entry with no bytes holds no tile image to convert.
    if (dataSize > 0) {
      // A dataSize larger than the computed image size stops the walk here, with the tile's arrays
      // converted and its header not.
      if (!SwapTileBody(data, static_cast<size_t>(dataSize))) return false;
      if (!SwapTileHeader(data, static_cast<size_t>(dataSize))) return false;
    }
    offset += sizeof(NavMeshSetEntry) + static_cast<size_t>(dataSize);
  }
  // With a tile count of 0 this holds only when the image is exactly one set header long.
  return offset == length;
}

}  // namespace orrery::nav
