// The query object's fields and what its stages share: the point location
// walker, the fine and coarse cell levels, the work budget and the stage
// entry points. Internal to src/visibility/query/.
#pragma once

#include <cstdint>
#include <cstring>

#include "visibility/query/PackedTables.h"
#include "visibility/query/ScreenKernels.h"
#include "visibility/query/VisibilityQuery.h"

namespace orrery::visquery {

struct VisibilityQuery {
  const uint8_t* top;                 // the top section
  const BakedVisibilityData* data;
  const uint8_t* container;           // the data's first byte
  // Tile view: the container's tile offset table and the tile count.
  const uint8_t* tileOffsets;
  int32_t tileCount;
  int32_t leafPathCount;
  const uint32_t* leafPaths;
  const uint32_t* gateBits;
  int32_t status;
  int32_t debugFlags;                 // always 0
  void* debugInterface;               // always null
  uintptr_t arenaStart, arenaEnd, arenaBase, arenaCursor, arenaLimit;
  VisibilityQueryResult* result;      // the attached block's result, or null
  uint32_t savedExceptionMasks;
  // Derived once from the top section.
  int32_t objectCount;
  int32_t coarseCellCount;
  int32_t fineCellCount;
  int32_t visibleSetCacheEntries;
  uint32_t visibleSetEntryBytes;
  // Per query.
  uint64_t workDone;
  uint64_t workBudget;
  uint64_t decodedRows;
  CellEntryObserver cellObserver;
  void* cellObserverUser;
};

inline uint32_t LoadU32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
inline int32_t LoadI32(const uint8_t* at) {
  int32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
inline float LoadF32(const uint8_t* at) {
  float v;
  std::memcpy(&v, at, 4);
  return v;
}
// The table a self-relative offset field of `record` refers to, or null.
inline const uint8_t* RelativeTable(const uint8_t* record, uint32_t field) {
  const int32_t offset = LoadI32(record + field);
  return offset == 0 ? nullptr : record + offset;
}
// A record's bounds (minimum at 0, maximum at 16) as two vectors with w = 1.
inline void LoadRecordBounds(const uint8_t* record, float boxMin[4], float boxMax[4]) {
  for (int k = 0; k < 3; ++k) {
    boxMin[k] = LoadF32(record + 4 * k);
    boxMax[k] = LoadF32(record + 16 + 4 * k);
  }
  boxMin[3] = boxMax[3] = 1.0f;
}

// Bit arrays of 32-bit words.
inline uint32_t BitWords(uint64_t bits) { return static_cast<uint32_t>((bits + 31) / 32); }
inline bool TestAndSetBit(uint32_t* bits, uint32_t i) {
  const uint32_t m = uint32_t{1} << (i & 31);
  const bool was = (bits[i >> 5] & m) != 0;
  bits[i >> 5] |= m;
  return was;
}
inline bool TestBit(const uint32_t* bits, uint32_t i) { return ((bits[i >> 5] >> (i & 31)) & 1u) != 0; }

// Appends unless the list is full (it never is with the capacity the caller
// must give).
inline void AppendIndex(VisibleIndexList* list, int32_t index) {
  if (list != nullptr && list->count < list->capacity) list->items[list->count++] = index;
}

// Counts work against the budget; false once it is spent.
inline bool SpendWork(VisibilityQuery* q, uint64_t units) {
  q->workDone += units;
  return q->workDone <= q->workBudget;
}

// Object i's stored bounds as two vectors with w = 1 (the stored fourth
// floats are 0, which would drop every plane's offset). False without
// bounds.
bool LoadObjectBounds(const VisibilityQuery* q, int32_t object, float boxMin[4], float boxMax[4]);

// Point location walker: a depth-first descent of one k-d tree.
inline constexpr int32_t kWalkerStackEntries = 40;
struct TreeWalkerEntry {
  float min[3];
  int32_t node;
  float max[3];
  uint8_t depth;
  uint8_t code;
  uint16_t spare;
};
enum TreeWalkerKind : int32_t { kPointMidpointSplit = 0, kPointExplicitSplit = 1 };
struct TreeWalker {
  int32_t kind;
  uint32_t nodeCount;
  const uint32_t* codes;
  int32_t depth;
  TreeWalkerEntry stack[kWalkerStackEntries];
  const float* splits;   // stored negated, one per node, or null
  int32_t depthLimit;
  float point[3];
};
void ConstructTreeWalker(TreeWalker* walker);
// The descent from `bounds` (min xyz, max xyz) to the node holding the
// walker's point; the node index, or -1.
int32_t DescendTree(TreeWalker* walker, const float bounds[6]);

void BuildLeafPaths(VisibilityQuery* q);

// One level of cells the walks move through (fine: a tile's cells; coarse:
// the level-wide cells of the top section).
struct CellLevel {
  bool coarse;
  int32_t currentSlot;         // the loaded tile's slot (fine), -1 before
  const uint8_t* tile;         // the loaded tile record (fine)
  const uint8_t* cells;        // 12-byte records
  const uint8_t* portals;      // 16-byte records
  const uint8_t* lists;        // int32 object indices
  int32_t cellCount;           // records that may be indexed
  float boundsMin[4], boundsMax[4];
  int32_t quantizedCamera[3];  // the camera in the frame's 16-bit fractions, clamped to [-1, 65536]
  CellDequantization dequantization;
  int32_t entered;
};
// Fine level: loads the tile record of `slot`; false when there is none or it
// has no cell records.
bool LoadFineTile(VisibilityQuery* q, CellLevel* level, int32_t slot, const float camera[3]);
void InitCoarseLevel(VisibilityQuery* q, CellLevel* level, const float camera[3]);
// The level's first-cell table entry of a slot's tile, or -1.
int32_t FirstCellOfSlot(const VisibilityQuery* q, bool coarse, int32_t slot);
// Whether a portal of the loaded frame is followed from the camera: front
// facing (or edge-on, or open), an external target that exists with the
// expected generation, an open gate. Writes the target's global index and
// slot; false to skip.
bool PortalPasses(VisibilityQuery* q, const CellLevel& level, const uint8_t* portal, int32_t* targetSlot,
                  int32_t* targetCell, int32_t* targetGlobal, int32_t globalLimit);

// The camera's start: slot, cell within the tile, global fine cell. Status 0,
// 5 or 3.
int32_t LocateCameraCell(VisibilityQuery* q, const float camera[3], int32_t* slot, int32_t* cell,
                         int32_t* global);

// Rows of the precomputed sets.
bool DecodeCompressedRow(uint32_t* gridInfo, VisibilityQuery* q, const uint8_t* tile, uint32_t rowIndex,
                         uint32_t* row);
const uint32_t* GetVisibleSetRow(VisibilityQuery* q, const uint8_t* tile, uint32_t rowIndex, uint32_t* gridInfo,
                                 uint8_t* useCache);

// Coverage rectangles (inclusive, clamped to the screen; empty when x1 < x0
// or y1 < y0): any pixel open; add the step to the open pixels (true when
// there was one); subtract the step.
bool IsRectOpen(const CoverageBuffer& coverage, ScreenRect r);
bool OpenRect(CoverageBuffer* coverage, ScreenRect r);
void CloseRect(CoverageBuffer* coverage, ScreenRect r);

// Stages.
int32_t RunPrecomputedStage(VisibilityQuery* q, const CullView& view, VisibleIndexList* staticList,
                            uint32_t* setBits, GridFormBody* grid, bool precomputedOnly);
// Each sets *ran = false (status 0) when the arena cannot hold its context;
// on success with a list they append the objects that lie in no cell.
int32_t RunPortalTraversal(VisibilityQuery* q, const CullView& view, VisibleIndexList* staticList,
                           const uint32_t* precomputedBits, DepthFormBody* resultDepth, bool* ran);
int32_t RunRaySampling(VisibilityQuery* q, const CullView& view, VisibleIndexList* staticList,
                       const uint32_t* precomputedBits, bool* ran);
// Appends, in stored order, each object of the outside list whose visited
// bit is clear and whose bounds pass the view's planes; marks it visited.
void AppendOutsideObjects(const VisibilityQuery* q, VisibleIndexList* staticList, const CullView& view,
                          uint32_t* visitedObjects);
// Visited-object bits at the start of a walk: the complement of the
// precomputed set's object part, or all clear.
void InitVisitedObjects(const VisibilityQuery* q, uint32_t* visited, const uint32_t* precomputedBits);
inline void NotifyCellEntered(const VisibilityQuery* q, int32_t level, int32_t global) {
  if (q->cellObserver != nullptr) q->cellObserver(q->cellObserverUser, level, global);
}

}  // namespace orrery::visquery
