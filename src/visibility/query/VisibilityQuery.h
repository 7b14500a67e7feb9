// The visibility query over a level's baked data: for one camera it lists
// the static objects that can be seen and leaves a result block against
// which the boxes of moving objects are tested afterwards. Up to three
// stages run, chosen by the flag word: the precomputed visible set of the
// camera's cell, the walk through cells and portals on a 128 x 128 coverage
// screen, and the sampling of the view by 64 x 64 rays. A stage that fails
// degrades the query to the frustum test.
//
// A query lives in one block of kVisibilityQueryBytes that its owner
// allocates and frees; everything a query needs while it runs comes from the
// arena at the block's tail, so nothing is allocated from the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/QueryResultForms.h"
#include "visibility/query/QueryView.h"

namespace orrery::visquery {

// The size of a query's block (fixed fields and arena).
inline constexpr size_t kVisibilityQueryBytes = 0x1D000;

// Flag word: only the three low bits are read.
inline constexpr uint32_t kUsePrecomputedSets = 1u;
inline constexpr uint32_t kTraversePortals = 2u;
inline constexpr uint32_t kSampleRays = 4u;

// Status of the last query.
enum VisibilityQueryStatus : int32_t {
  kQuerySucceeded = 0,
  kVisibleSetUnavailable = 1,   // no row, a row that does not fit, or its decoding failed
  kNothingToDo = 3,             // no result and no list; or the camera's tile has no fine cells
  kTileRecordMissing = 4,
  kCameraOutsideData = 5,       // outside every tile or cell, or not a finite camera
  kCellWithoutRow = 6,
  kTileWithoutRows = 7,
  // Our own: the walk's cell queue filled up, so a portal would have been
  // dropped together with what only it shows.
  kCellQueueFull = 8,
  // Our own: the query entered more cells, objects and portals than
  // work budget allows (see kQueryWorkPerDataByte).
  kWorkBudgetExceeded = 9,
  // Our own: the walk could not hand its queue over to the coarse cells
  // (the data has no coarse cells for a queued tile).
  kCoarseCellsUnavailable = 10,
};

// The cells, objects and portals one query may touch before it gives up and
// falls back to the frustum test: kQueryWorkPerDataByte for each byte of the
// data, and at least kQueryWorkFloor. A real level's walk touches a few
// thousand and its 4,096 rays some units per byte of the data (the
// benchmark's open grid of 10,000 objects about 0.7); hostile data could make
// every ray visit every cell.
inline constexpr uint64_t kQueryWorkPerDataByte = 64;
inline constexpr uint64_t kQueryWorkFloor = uint64_t{1} << 22;

// The caller's list of visible static objects. A list without items or with
// capacity 0 counts as absent. The query never appends an index twice, so a
// capacity of the data's object count suffices; it never writes past the
// capacity.
struct VisibleIndexList {
  int32_t* items = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
};

// Told of every cell the walk or the rays enter (level 0 fine, 1 coarse;
// the cell's global index). Tests install one; nothing else does.
using CellEntryObserver = void (*)(void* user, int32_t level, int32_t globalCell);

struct VisibilityQuery;

// Builds a query in `block` (kVisibilityQueryBytes, any alignment) over
// `data`, which must outlive it. The query is never destroyed field by
// field: the owner frees the block. Null when the block is null.
VisibilityQuery* ConstructVisibilityQuery(void* block, const BakedVisibilityData* data);

// The data stores object bounds.
bool HasObjectBounds(const VisibilityQuery* query);
// Bit g = gate g open; null = no gates (every open portal passes). The bits
// must hold GetGateBitBytes(data) bytes and outlive the queries.
void SetQueryGateBits(VisibilityQuery* query, const uint32_t* gateBits);
// The result block (kQueryResultBlockBytes) the next queries fill, or null.
void AttachQueryResult(VisibilityQuery* query, void* resultBlock);
void SetCellEntryObserver(VisibilityQuery* query, CellEntryObserver observer, void* user);
// The work one query may do (set at construction from the data's size);
// tests lower it to reach the fallback.
void SetQueryWorkBudget(VisibilityQuery* query, uint64_t budget);

// Runs the stages `flags` chooses for `camera`; `staticList` (may be null)
// receives the indices of the visible static objects.
int32_t RunVisibilityQuery(VisibilityQuery* query, uint32_t flags, VisibleIndexList* staticList,
                           const QueryCamera& camera);
int32_t GetQueryStatus(const VisibilityQuery* query);

// Clears a fresh result block so that it answers every box as visible.
void InitQueryResult(void* resultBlock);
// 1 when the box may be seen according to the result in `resultBlock`.
uint8_t IsBoxVisible(const void* resultBlock, const float boxMin[3], const float boxMax[3]);

// --- Arena (exposed for tests) ---
struct QueryArenaState {
  uintptr_t start, end, base, cursor, limit;
};
QueryArenaState GetQueryArena(const VisibilityQuery* query);
// A block of `size` rounded up to 16 bytes at the cursor, or null when it
// would pass the limit.
void* ArenaAllocate(VisibilityQuery* query, size_t size);
void ArenaRelease(VisibilityQuery* query, void* cursorBefore);
// False (count untouched) when the list has no items or no capacity; else
// count = 0 and true.
bool ResetIndexList(VisibleIndexList* list);
// Copies the seven 32-bit words of a compressed table's trailer.
void CopyTrailerWords(uint32_t destination[7], const uint32_t source[7]);

// --- Camera location (exposed for tests and the walks) ---
// The top tree's leaf ordinal (tile slot) holding the point, or -1.
int32_t LocateLeafOrdinal(VisibilityQuery* query, const float point[3]);
// The tile record of a slot (through the remap table), or null.
const uint8_t* GetTileRecord(const VisibilityQuery* query, int32_t slot);
// The leaf ordinal of the tile's tree holding the point, or -1.
int32_t LocateLeaf(VisibilityQuery* query, const uint8_t* tile, const float point[3]);
// The cell (index within the tile) of a leaf at the point, or -1.
int32_t LeafToCell(const uint8_t* tile, int32_t leaf, const float point[3]);
// The leaf path words made at construction, one per tile slot (null when the
// arena could not hold them), and their count.
const uint32_t* GetLeafPaths(const VisibilityQuery* query, int32_t* count);
// The number of compressed rows decoded since construction (a test counter).
uint64_t GetDecodedRowCount(const VisibilityQuery* query);
// The number of entries the visible-set cache holds for this data (0: no
// cache).
int32_t VisibleSetCacheEntries(const VisibilityQuery* query);

}  // namespace orrery::visquery
