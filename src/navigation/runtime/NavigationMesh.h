// The loaded navigation tiles of a level. Every polygon is addressed by a
// 32-bit reference (salt, tile slot, polygon index); adding a tile links its
// polygons, stitches it to the tiles already loaded around it and attaches
// its off-mesh links to the ground. Off-mesh links keep their run-time state
// (activated, occupied, user value, cost override) here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "navigation/runtime/NavNodePool.h"
#include "navigation/runtime/NavStatus.h"
#include "navigation/runtime/NavTileFormat.h"

namespace orrery::nav {

// A tile border edge, indexed by direction and position so that stitching
// a neighbour looks at the edges near each edge only.
struct NavBorderEdge {
  float coord;  // position across the border (x for directions 0 and 4, z for 2 and 6)
  float slabMin[2];
  float slabMax[2];
  uint16_t poly;
  uint8_t edge;
  uint8_t dir;
};

// The vertex bounds of a ground polygon, sorted by their minimum x, for the
// tile-local polygon query of a tile without a bounding-volume tree.
struct NavPolyBounds {
  float bmin[3];
  float bmax[3];
  uint16_t poly;
};

struct NavMeshTile {
  uint32_t salt;
  uint32_t freeLinkHead;
  NavTileHeader* header;
  NavPolygon* polygons;
  float* vertices;
  NavLink* links;
  NavDetailMesh* detailMeshes;
  float* detailVerts;
  NavDetailTriangle* detailTris;
  NavBvNode* bvNodes;
  NavOffMeshLink* offMeshLinks;
  uint8_t* data;
  int32_t dataSize;
  int32_t flags;
  NavMeshTile* next;
  // Our additions: the free list is doubly linked so that a slot named by a
  // stored reference leaves it at once, and the two search indices.
  NavMeshTile* prevFree;
  NavBorderEdge* borderEdges;
  int32_t borderEdgeStart[9];  // edges of direction d: [start[d], start[d + 1])
  float borderMaxLength[8];
  NavPolyBounds* groundBounds;
  int32_t groundBoundsCount;
  float groundMaxWidth;
};

// Tile data flag: the mesh owns the image and frees it when it is destroyed.
inline constexpr int32_t kTileFreeData = 0x1;

class NavigationMesh {
 public:
  NavStatus Init(const NavMeshParams& params, int32_t maxTiles);
  // Loads a whole set image (its own byte order) of `length` bytes.
  NavStatus InitFromSetImage(const uint8_t* image, size_t length);
  // data must be 4-byte aligned; with flags kTileFreeData the mesh owns it
  // once the call succeeds (on failure it stays the caller's).
  NavStatus AddTile(uint8_t* data, int32_t dataSize, int32_t flags, NavPolyRef lastRef, NavPolyRef* outRef);

  void CalcTileLocation(const float* pos, int32_t* outX, int32_t* outY) const;
  const NavMeshTile* GetTileAt(int32_t x, int32_t y, int32_t layer) const;
  int GetTilesAt(int32_t x, int32_t y, const NavMeshTile** tiles, int maxTiles) const;
  // Null for an index outside the slots.
  const NavMeshTile* GetTile(int32_t index) const;
  int32_t GetMaxTiles() const { return maxTiles_; }
  NavPolyRef GetPolyRefBase(const NavMeshTile* tile) const;
  NavStatus GetTileAndPolyByRef(NavPolyRef ref, const NavMeshTile** outTile, const NavPolygon** outPoly) const;
  // Decodes without testing salt or slot; null pointers for a slot or
  // polygon index outside the arrays.
  void GetTileAndPolyByRefUnchecked(NavPolyRef ref, const NavMeshTile** outTile, const NavPolygon** outPoly) const;
  bool IsValidPolyRef(NavPolyRef ref) const;

  NavPolyRef EncodePolyId(uint32_t salt, uint32_t tileIndex, uint32_t polyIndex) const;
  uint32_t DecodePolyIdSalt(NavPolyRef ref) const;
  uint32_t DecodePolyIdTile(NavPolyRef ref) const;
  uint32_t DecodePolyIdPoly(NavPolyRef ref) const;

  NavStatus GetOffMeshLinkEndPoints(NavPolyRef prevRef, NavPolyRef ref, float* outStart, float* outEnd) const;
  const NavOffMeshLink* GetOffMeshLinkByRef(NavPolyRef ref) const;
  NavStatus GetOffMeshLinkState(NavPolyRef ref, uint16_t* outBits) const;
  NavStatus GetOffMeshLinkType(NavPolyRef ref, uint16_t* outType) const;
  NavStatus SetOffMeshLinkActivated(NavPolyRef ref, bool active);
  NavStatus SetOffMeshLinkOccupied(NavPolyRef ref, bool occupied);
  NavStatus SetOffMeshLinkUserValue(NavPolyRef ref, uint32_t value);
  NavStatus GetOffMeshLinkUserValue(NavPolyRef ref, uint32_t* outValue) const;
  NavStatus SetOffMeshLinkCostOverride(NavPolyRef ref, float cost);

  // Tile-local, unfiltered queries (stitching uses them).
  int QueryPolygonsInTile(const NavMeshTile* tile, const float* qmin, const float* qmax, NavPolyRef* out,
                          int maxCount) const;
  void ClosestPointOnPolyInTile(const NavMeshTile* tile, int polyIndex, const float* pos, float* outPoint) const;
  NavPolyRef FindNearestPolyInTile(const NavMeshTile* tile, const float* center, const float* extents,
                                   float* outPoint) const;
  int FindTouchingPolygons(const float* va, const float* vb, const NavMeshTile* tile, int side, NavPolyRef* outRefs,
                           float* outSpans, int maxCount) const;

  const NavMeshParams& GetParams() const { return params_; }
  int32_t GetLoadedTileCount() const { return loadedTileCount_; }
  int32_t GetTileLutSize() const { return tileLutSize_; }
  uint32_t GetSaltBits() const { return saltBits_; }
  uint32_t GetTileBits() const { return tileBits_; }
  uint32_t GetPolyBits() const { return polyBits_; }
  uint32_t GetChangeCounter() const { return changeCounter_; }
  void SetChangeCounter(uint32_t value) { changeCounter_ = value; }
  // What the last refused set image or tile was refused for (null when
  // nothing was refused): the text the data asset reports.
  const char* GetLastRefusal() const { return lastRefusal_; }

  // Used by CreateNavigationMesh and DestroyNavigationMesh only.
  void Construct();
  void Destruct();

 private:
  NavMeshTile* FindTileAt(int32_t x, int32_t y, int32_t layer) const;
  NavStatus Refuse(const char* reason, NavStatus status = Failure | InvalidParam);
  NavStatus GetOffMeshLinkPoly(NavPolyRef ref, NavMeshTile** outTile, NavPolygon** outPoly) const;
  void IncrementChangeCounter();
  uint32_t AllocLink(NavMeshTile* tile);
  void AddLink(NavMeshTile* tile, NavPolygon* poly, NavPolyRef ref, uint8_t edge, uint8_t side, uint8_t bmin,
               uint8_t bmax);
  void ConnectInternalLinks(NavMeshTile* tile);
  void ConnectExternalLinks(NavMeshTile* tile, NavMeshTile* target, int side);
  void AttachOwnOffMeshLinks(NavMeshTile* tile);
  void ConnectExternalOffMeshLinks(NavMeshTile* tile, NavMeshTile* target, int side);
  bool BuildTileIndices(NavMeshTile* tile);
  int CollectTilesAt(int32_t x, int32_t y, NavMeshTile** tiles, int maxTiles) const;

  NavMeshParams params_;
  float origin_[3];
  float tileWidth_;
  float tileHeight_;
  int32_t maxTiles_;
  int32_t tileLutSize_;
  int32_t tileLutMask_;
  int32_t loadedTileCount_;
  NavMeshTile** posLookup_;
  NavMeshTile* nextFree_;
  NavMeshTile* tiles_;
  uint32_t saltBits_;
  uint32_t tileBits_;
  uint32_t polyBits_;
  uint32_t changeCounter_;
  const char* lastRefusal_;
};

// A mesh with every field zero and the change counter at 1; null when the
// navigation allocator fails.
NavigationMesh* CreateNavigationMesh();
// Frees every image the mesh owns, its tables and the mesh; null is ignored.
void DestroyNavigationMesh(NavigationMesh* mesh);

// The 32-bit tile hash of a grid position.
uint32_t ComputeTileHash(int32_t x, int32_t y);

}  // namespace orrery::nav
