// The stored navigation formats: the tile data image (a header and eight
// arrays) and the set image that carries every tile of a level. The records
// are both the file layout and the in-memory layout of a loaded tile.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery::nav {

inline constexpr uint32_t kTileMagic = 0x444E4156u;  // 'D' 'N' 'A' 'V'
inline constexpr int32_t kTileVersion = 13;
inline constexpr uint32_t kSetMagic = 0x4D534554u;  // 'M' 'S' 'E' 'T'
inline constexpr int32_t kSetVersion = 1;

inline constexpr int kMaxPolyVerts = 6;
inline constexpr uint16_t kBorderEdgeBit = 0x8000u;
inline constexpr uint32_t kNullLink = 0xFFFFFFFFu;
inline constexpr uint8_t kLinkEdgeToOffMesh = 0xFFu;
inline constexpr uint8_t kLinkSideInternal = 0xFFu;
inline constexpr uint8_t kOffMeshSideOwnTile = 0xFFu;
inline constexpr uint8_t kPolyTypeGround = 0;
inline constexpr uint8_t kPolyTypeOffMeshLink = 1;
inline constexpr int kAreaCount = 32;

// Off-mesh link state word bits.
inline constexpr uint16_t kLinkStateActivated = 0x1u;
inline constexpr uint16_t kLinkStateOccupied = 0x2u;
inline constexpr uint16_t kLinkStateUserValueSet = 0x4u;
inline constexpr uint16_t kLinkStateCostOverride = 0x8u;
// Off-mesh link flag: the link can be travelled both ways.
inline constexpr uint8_t kOffMeshBothWays = 0x1u;
// Tile flag: detail surfaces of a polygon overlap vertically.
inline constexpr uint32_t kTileFlagOverlappingDetail = 0x1u;

struct NavTileHeader {
  uint32_t magic;
  int32_t version;
  int32_t x;
  int32_t y;
  int32_t layer;
  uint32_t userValue;
  int32_t polyCount;
  int32_t vertCount;
  int32_t linkCapacity;
  int32_t detailMeshCount;
  int32_t detailVertCount;
  int32_t detailTriCount;
  int32_t bvNodeCount;
  int32_t offMeshLinkCount;
  int32_t firstOffMeshPolygon;
  uint32_t tileFlags;
  float buildValue0;
  float buildValue1;
  float climbTolerance;
  float bmin[3];
  float bmax[3];
  float boundsQuantScale;
};

struct NavPolygon {
  uint32_t firstLink;
  uint16_t verts[kMaxPolyVerts];
  uint16_t edgeNeighbours[kMaxPolyVerts];
  uint32_t flags;
  uint8_t vertCount;
  uint8_t areaAndType;
  uint8_t reserved[2];

  uint8_t GetArea() const { return areaAndType & 0x3F; }
  uint8_t GetType() const { return areaAndType >> 6; }
  // An off-mesh link polygon keeps its state word and link type in the
  // vertex slots it does not use.
  uint16_t& LinkState() { return verts[4]; }
  uint16_t LinkState() const { return verts[4]; }
  uint16_t LinkType() const { return verts[5]; }
};

struct NavLink {
  uint32_t ref;
  uint32_t next;
  uint8_t edge;
  uint8_t side;
  uint8_t bmin;
  uint8_t bmax;
};

struct NavDetailMesh {
  uint32_t vertBase;
  uint32_t triBase;
  uint16_t vertCount;
  uint16_t triCount;
};

struct NavDetailTriangle {
  uint16_t index[3];
  uint16_t edgeFlags;
};

struct NavBvNode {
  uint16_t bmin[3];
  uint16_t bmax[3];
  int32_t index;
};

struct NavOffMeshLink {
  float startPos[3];
  float endPos[3];
  float radius;
  float costOverride;
  uint16_t poly;
  uint8_t linkFlags;
  uint8_t side;
  uint32_t userValue;
};

struct NavMeshParams {
  float origin[3];
  float tileWidth;
  float tileHeight;
  int32_t maxTiles;
  int32_t maxPolys;
};

struct NavMeshSetHeader {
  uint32_t magic;
  int32_t version;
  int32_t tileCount;
  NavMeshParams params;
};

struct NavMeshSetEntry {
  uint32_t tileRef;
  int32_t dataSize;
};

static_assert(sizeof(NavTileHeader) == 104);
static_assert(sizeof(NavPolygon) == 36);
static_assert(offsetof(NavPolygon, verts) + 8 == 12 && offsetof(NavPolygon, verts) + 10 == 14);
static_assert(offsetof(NavPolygon, flags) == 28 && offsetof(NavPolygon, vertCount) == 32);
static_assert(sizeof(NavLink) == 12);
static_assert(sizeof(NavDetailMesh) == 12);
static_assert(sizeof(NavDetailTriangle) == 8);
static_assert(sizeof(NavBvNode) == 16);
static_assert(sizeof(NavOffMeshLink) == 40);
static_assert(offsetof(NavOffMeshLink, poly) == 32 && offsetof(NavOffMeshLink, userValue) == 36);
static_assert(sizeof(NavMeshParams) == 28);
static_assert(sizeof(NavMeshSetHeader) == 40);
static_assert(sizeof(NavMeshSetEntry) == 8);
static_assert(offsetof(NavTileHeader, climbTolerance) == 72 && offsetof(NavTileHeader, boundsQuantScale) == 100);

// The counts of a tile image's eight arrays.
struct NavTileCounts {
  int32_t vertCount;
  int32_t polyCount;
  int32_t linkCapacity;
  int32_t detailMeshCount;
  int32_t detailVertCount;
  int32_t detailTriCount;
  int32_t bvNodeCount;
  int32_t offMeshLinkCount;
};

// Bytes of a tile image with these counts; -1 when a count is negative.
int64_t ComputeTileImageSize(const NavTileCounts& counts);

// The counts of a loaded (native-order) header.
NavTileCounts GetTileCounts(const NavTileHeader& header);

}  // namespace orrery::nav
