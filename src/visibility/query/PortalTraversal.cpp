// The portal walk of the visibility query: from the camera's cell through
// portals, nearest first, each portal clipped against what is still open on
// the 128 x 128 coverage screen; objects whose rectangle touches an open
// pixel are listed, and each visited cell's far depth is written where the
// screen is still open. After 200 fine cells the queue is handed over to
// the level-wide coarse cells.
#include <algorithm>
#include <cstring>

#include "visibility/query/BakedDataSections.h"
#include "visibility/query/GeometryHelpers.h"
#include "visibility/query/QueryInternals.h"

namespace orrery::visquery {

namespace {

// The heap arrays are this long and Push does not check them, so a caller tests count against this
// limit before it pushes.
inline constexpr int32_t kQueueCapacity = 1024;
// Fine cells a walk enters before it hands over to the coarse cells.
inline constexpr int32_t kFineCellsBeforeHandOver = 200;

// An entry names its cell twice: cell indexes the tile's own records, while global is the
// level-wide number used for the visited bits and range checks.
struct QueueEntry {
  int32_t slot;
  int32_t cell;    // within the tile (fine) or the tile's coarse cells
  int32_t global;
  uint32_t rect;   // x0, y0, x1, y1 bytes, x0 lowest
};

// State shared by the fine and the coarse walk. keys and entries are parallel arrays that form one
// binary min-heap of count elements, so any move in one must be made in the other. Coverage,
// visited objects and queue survive the hand-over.
struct PortalWalkContext {
  CoverageBuffer coverage;
  OcclusionDepthBuffer* depths;
  uint32_t* visitedObjects;
  uint32_t* visitedCells;
  uint32_t visitedCellWords;
  const CullView* view;
  uint32_t keys[kQueueCapacity];
  QueueEntry entries[kQueueCapacity];
  int32_t count;
};

// Each corner is clamped by itself to fit a byte, so 5, 6, 10, 12 becomes 0x0C0A0605. For a
// rectangle that OpenRect accepted, this gives the same clamped area OpenRect used, so closing the
// unpacked copy undoes exactly what was opened.
uint32_t PackRect(const ScreenRect& r) {
  auto b = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, kScreenMax)); };
  return b(r.x0) | (b(r.y0) << 8) | (b(r.x1) << 16) | (b(r.y1) << 24);
}
ScreenRect UnpackRect(uint32_t v) {
  return {static_cast<int32_t>(v & 0xFF), static_cast<int32_t>((v >> 8) & 0xFF), static_cast<int32_t>((v >> 16) & 0xFF),
          static_cast<int32_t>(v >> 24)};
}

// Sifts a hole up from the end and writes the new element once, where it settles. The caller must
// have made sure that count is below kQueueCapacity.
void Push(PortalWalkContext* c, uint32_t key, const QueueEntry& e) {
  int32_t i = c->count++;
  while (i > 0) {
    // Parent of a zero-based heap index: 3 and 4 both give 1, 1 and 2 both give 0.
    const int32_t parent = (i + 1) / 2 - 1;
    if (c->keys[parent] <= key) break;
    c->keys[i] = c->keys[parent];
    c->entries[i] = c->entries[parent];
    i = parent;
  }
  c->keys[i] = key;
  c->entries[i] = e;
}

// Takes the smallest key: the last element is lifted out and sinks from the root until no child
// has a smaller key. The queue must not be empty. References into entries no longer name the same
// element afterwards.
QueueEntry Pop(PortalWalkContext* c) {
  const QueueEntry top = c->entries[0];
  const int32_t n = --c->count;
  if (n == 0) return top;
  const uint32_t key = c->keys[n];
  const QueueEntry moved = c->entries[n];
  int32_t i = 0;
  for (;;) {
    const int32_t left = 2 * i + 1;
    if (left >= n) break;
    int32_t child = left;
    // With equal keys the right child moves up, so entries of equal key do not leave in the order
    // they were pushed.
    if (left + 1 < n && c->keys[left + 1] <= c->keys[left]) child = left + 1;
    if (key <= c->keys[child]) break;
    c->keys[i] = c->keys[child];
    c->entries[i] = c->entries[child];
    i = child;
  }
  c->keys[i] = key;
  c->entries[i] = moved;
  return top;
}

}  // namespace

// --- Rectangle operations on the coverage screen, tile by tile ---

namespace {

// Corners are inclusive. A rectangle wholly off the screen ends up inverted and returns false: x
// from 130 to 140 becomes 130 to kScreenMax. Callers must then leave the tiles alone, since the
// indices would lie outside the screen.
bool ClampRect(ScreenRect* r) {
  r->x0 = std::max(r->x0, 0);
  r->y0 = std::max(r->y0, 0);
  r->x1 = std::min(r->x1, kScreenMax);
  r->y1 = std::min(r->y1, kScreenMax);
  return r->x0 <= r->x1 && r->y0 <= r->y1;
}

// The four pixels of a tile row for each 4-bit pattern (bit k: pixel k).
struct RowPatterns {
  uint8_t bytes[16][4];
};
// Builds the table at compile time; pattern 5, for example, gives step, 0, step, 0.
constexpr RowPatterns MakeRowPatterns() {
  RowPatterns p{};
  for (int bits = 0; bits < 16; ++bits)
    for (int k = 0; k < 4; ++k) p.bytes[bits][k] = (bits >> k) & 1 ? kCoverageStep : 0;
  return p;
}
inline constexpr RowPatterns kRowPatterns = MakeRowPatterns();

// The pixels of a tile inside a clamped rectangle, as one 4-bit pattern of
// columns and one of rows: only the tiles at the rectangle's edges are
// partial.
inline uint32_t EdgeBits(int32_t t, int32_t first, int32_t last, int32_t from, int32_t to) {
  // For x from 5 to 10 the tiles are 1 and 2: tile 1 gives 0xE (pixels 5 to 7) and tile 2 gives
  // 0x7 (pixels 8 to 10). When one tile is both first and last, both cuts apply: 5 to 6 gives 0x6.
  const uint32_t low = t == first ? (0xFu << (from & 3)) & 0xFu : 0xFu;
  const uint32_t high = t == last ? 0xFu >> (3 - (to & 3)) : 0xFu;
  return low & high;
}

// The coverage step at the pixels of tile (tx, ty) inside the rectangle
// (clamped to the screen, the tile one it touches).
inline void TileMask(const ScreenRect& r, int32_t tx, int32_t ty, uint8_t mask[16]) {
  const uint8_t* columns = kRowPatterns.bytes[EdgeBits(tx, r.x0 >> 2, r.x1 >> 2, r.x0, r.x1)];
  const uint32_t rows = EdgeBits(ty, r.y0 >> 2, r.y1 >> 2, r.y0, r.y1);
  // A row outside the rectangle copies pattern 0, so all 16 mask bytes are written and the caller
  // need not clear them.
  for (int32_t py = 0; py < 4; ++py) std::memcpy(mask + py * 4, (rows >> py) & 1 ? columns : kRowPatterns.bytes[0], 4);
}

}  // namespace

// Only reads the coverage, so it may stop at the first open tile. An empty or off-screen rectangle
// counts as not open.
bool IsRectOpen(const CoverageBuffer& coverage, ScreenRect r) {
  if (!ClampRect(&r)) return false;
  alignas(16) uint8_t mask[16];
  for (int32_t ty = r.y0 >> 2; ty <= r.y1 >> 2; ++ty)
    for (int32_t tx = r.x0 >> 2; tx <= r.x1 >> 2; ++tx) {
      TileMask(r, tx, ty, mask);
      if (TileAnyOpen(coverage.tiles[ty * kTilesPerRow + tx], mask)) return true;
    }
  return false;
}

// Adds one layer of coverage over the rectangle and tells whether any pixel took it. There is no
// early return inside the loop, because every touched tile has to be updated even once the answer
// is known.
bool OpenRect(CoverageBuffer* coverage, ScreenRect r) {
  if (!ClampRect(&r)) return false;
  alignas(16) uint8_t mask[16];
  bool any = false;
  for (int32_t ty = r.y0 >> 2; ty <= r.y1 >> 2; ++ty)
    for (int32_t tx = r.x0 >> 2; tx <= r.x1 >> 2; ++tx) {
      TileMask(r, tx, ty, mask);
      alignas(16) uint8_t opened[16] = {};
      TileAddOpen(opened, coverage->tiles[ty * kTilesPerRow + tx], mask);
      uint64_t halves[2];
      std::memcpy(halves, opened, sizeof(halves));
      any = any || (halves[0] | halves[1]) != 0;
    }
  return any;
}

// Takes back one layer of coverage. It must be called with the rectangle that was opened, once per
// opening, or the per-pixel values no longer balance.
void CloseRect(CoverageBuffer* coverage, ScreenRect r) {
  if (!ClampRect(&r)) return;
  alignas(16) uint8_t mask[16];
  for (int32_t ty = r.y0 >> 2; ty <= r.y1 >> 2; ++ty)
    for (int32_t tx = r.x0 >> 2; tx <= r.x1 >> 2; ++tx) {
      TileMask(r, tx, ty, mask);
      TileSubtract(coverage->tiles[ty * kTilesPerRow + tx], mask);
    }
}

void InitVisitedObjects(const VisibilityQuery* q, uint32_t* visited, const uint32_t* precomputedBits) {
  const uint32_t words = BitWords(uint64_t(q->objectCount));
  // The precomputed bits are inverted: an object missing from that set starts as already visited
  // and is therefore not listed by the walk. Without a set, all objects start unvisited. Surplus
  // bits in the last word do no harm, since object indices are checked against objectCount before
  // use.
  for (uint32_t w = 0; w < words; ++w) visited[w] = precomputedBits != nullptr ? ~precomputedBits[w] : 0u;
}

// Adds objects from a separate table that pass the clip planes, without a coverage test. With
// visited bits given, it skips objects the walk has already handled and lists a repeated table
// entry once.
void AppendOutsideObjects(const VisibilityQuery* q, VisibleIndexList* list, const CullView& view,
                          uint32_t* visitedObjects) {
  const uint8_t* outside = RelativeTable(q->top, 76);
  const int32_t count = LoadI32(q->top + 56);
  if (list == nullptr || outside == nullptr) return;
  float lo[4], hi[4];
  for (int32_t i = 0; i < count; ++i) {
    const int32_t object = LoadI32(outside + size_t(i) * 4);
    if (object < 0 || object >= q->objectCount) continue;
    if (visitedObjects != nullptr && TestBit(visitedObjects, static_cast<uint32_t>(object))) continue;
    // An object without bounds cannot be tested and is listed.
    if (LoadObjectBounds(q, object, lo, hi) && !BoxInsideClipPlanes(view, lo, hi)) continue;
    if (visitedObjects != nullptr) TestAndSetBit(visitedObjects, static_cast<uint32_t>(object));
    AppendIndex(list, object);
  }
}

namespace {

enum WalkEnd { kWalkFinished, kWalkHandOver };

// The shared loop of the fine and the coarse walk. Returns a failure status,
// or 0 with *end saying whether it finished or gave up for the hand-over.
int32_t WalkCells(VisibilityQuery* q, PortalWalkContext* c, CellLevel* level, VisibleIndexList* list,
                  const float camera[3], WalkEnd* end) {
  const int32_t globalLimit = level->coarse ? q->coarseCellCount : q->fineCellCount;
  const bool newBounds = LoadI32(q->top + 92) >= 5;
  // Number of queued entries that came through open portals. They carry key 0 and so leave the
  // heap before all projected portals; until they are used up, the cells form one group that
  // shares the rectangle of current.
  int32_t pending = 0;
  bool haveCurrent = false;
  QueueEntry current{};
  while (c->count > 0) {
    const QueueEntry& head = c->entries[0];
    bool usable = true;
    // The tile must be loaded before the cell's record is read, as the level's pointers refer to
    // one fine tile at a time. On failure the entry is still popped below, so that its rectangle
    // gets closed.
    if (!level->coarse && head.slot != level->currentSlot) usable = LoadFineTile(q, level, head.slot, camera);
    if (pending == 0) {
      // Tested only between groups, when no key-0 entry is waiting, because pending is local and
      // would be lost in the next walk. The head stays queued for the coarse walk. The comparison
      // is strict, so the earliest switch comes after 201 entered cells.
      if (!level->coarse && level->entered > kFineCellsBeforeHandOver) {
        *end = kWalkHandOver;
        return kQuerySucceeded;
      }
      // Copied before Pop, which overwrites the slot that head refers to.
      current = head;
      haveCurrent = true;
    }
    const QueueEntry e = Pop(c);
    if (pending > 0) --pending;
    // Coarse cells are indexed level-wide, fine cells within the loaded tile.
    const int32_t cellIndex = level->coarse ? e.global : e.cell;
    // A cell can be queued through several portals but is entered once. The bit is set last, after
    // the range checks that keep it inside the bit array.
    if (usable && e.global >= 0 && e.global < globalLimit && cellIndex >= 0 && cellIndex < level->cellCount &&
        !TestAndSetBit(c->visitedCells, static_cast<uint32_t>(e.global))) {
      const uint8_t* record = level->cells + size_t(cellIndex) * 12;
      // Both words hold a count in the low 12 bits and a first index above: 0x5003 means 3 items
      // starting at index 5.
      const uint32_t portalWord = LoadU32(record), objectWord = LoadU32(record + 4);
      ++level->entered;
      NotifyCellEntered(q, level->coarse ? 1 : 0, e.global);
      // The whole cost of the cell is charged before its loops run, so the budget also bounds
      // cells with many objects or portals.
      if (!SpendWork(q, 1 + (objectWord & 0xFFFu) + (portalWord & 0xFFFu))) return kWorkBudgetExceeded;
      if (list != nullptr && level->lists != nullptr) {
        for (uint32_t o = 0; o < (objectWord & 0xFFFu); ++o) {
          const int32_t object = LoadI32(level->lists + (size_t{objectWord >> 12} + o) * 4);
          if (object < 0 || object >= q->objectCount) continue;
          if (TestAndSetBit(c->visitedObjects, static_cast<uint32_t>(object))) continue;
          float lo[4], hi[4];
          if (!LoadObjectBounds(q, object, lo, hi)) {
            AppendIndex(list, object);
            continue;
          }
          ScreenRect rect;
          if (ProjectBoxRect(*c->view, lo, hi, &rect) == 1 && IsRectOpen(c->coverage, rect)) AppendIndex(list, object);
        }
      }
      for (uint32_t p = 0; level->portals != nullptr && p < (portalWord & 0xFFFu); ++p) {
        const uint8_t* portal = level->portals + (size_t{portalWord >> 12} + p) * 16;
        int32_t slot, cell, global;
        if (!PortalPasses(q, *level, portal, &slot, &cell, &global, globalLimit)) continue;
        // Only tests the bit; it is set when the cell is popped. Until then further portals to the
        // same cell may be queued, each with its own rectangle.
        if (TestBit(c->visitedCells, static_cast<uint32_t>(global))) continue;
        const QueueEntry next{slot, cell, global, 0};
        // An open portal needs no projection: the cell behind it is seen through the group's
        // rectangle. Its own rect stays 0 and is never closed, because the entry is popped while
        // pending is above zero and so does not become current.
        if (PortalIsOpen(LoadU32(portal))) {
          // The queue is full: a dropped portal would lose what only it shows.
          if (c->count == kQueueCapacity) return kCellQueueFull;
          ++pending;
          Push(c, 0, next);
          continue;
        }
        uint32_t words[4];
        std::memcpy(words, portal, 16);
        ScreenRect rect;
        float key;
        if (ProjectPortalRect(*c->view, &rect, &key, words, level->dequantization) != 1) continue;
        if (!OpenRect(&c->coverage, rect)) continue;
        if (c->count == kQueueCapacity) {
          // The rectangle was opened just above but will not be queued, so nothing later would
          // close it.
          CloseRect(&c->coverage, rect);
          return kCellQueueFull;
        }
        uint32_t keyBits;
        std::memcpy(&keyBits, &key, 4);
        QueueEntry queued = next;
        queued.rect = PackRect(rect);
        // The float's bits serve as an integer key, which keeps the order for non-negative values.
        // Zero is raised to 1 because key 0 is reserved for open portals, and pending relies on
        // those coming out first.
        Push(c, keyBits == 0 ? 1u : keyBits, queued);
      }
      // Has to run before the CloseRect below, since the depth is written according to the
      // coverage still open for this group.
      if (c->depths != nullptr) {
        float lo[4], hi[4];
        bool haveBounds = false;
        // A coarse cell uses the bounds of its whole tile; if there is no tile record, no depth is
        // written.
        if (level->coarse) {
          const uint8_t* tile = GetTileRecord(q, e.slot);
          if (tile != nullptr) {
            LoadRecordBounds(tile, lo, hi);
            haveBounds = true;
          }
        } else {
          LoadRecordBounds(level->tile, lo, hi);
          // A tile without fine-cell bounds writes its own bounds.
          if (newBounds && LoadI32(level->tile + kTileSubBoxTableField) != 0)
            DequantizeSubBox(level->tile, lo, hi, static_cast<uint32_t>(cellIndex));
          haveBounds = true;
        }
        ScreenRect rect;
        if (haveBounds && ProjectBoxRect(*c->view, lo, hi, &rect) == 1)
          WriteOccluderDepth(c->coverage, rect, c->depths, DepthKey(BoxFarthestClipDepth(*c->view, lo, hi)));
      }
    }
    // Reached for skipped and repeated cells too, so each rectangle opened for a queued portal is
    // closed when its group ends. A continue added earlier in the outer loop would leave pixels
    // open.
    if (pending == 0 && haveCurrent) CloseRect(&c->coverage, UnpackRect(current.rect));
  }
  *end = kWalkFinished;
  return kQuerySucceeded;
}

// Converts every queued fine entry to its coarse cell: the last coarse cell
// of the tile whose first fine cell is not above the entry's.
bool HandOverToCoarse(VisibilityQuery* q, PortalWalkContext* c) {
  if (q->coarseCellCount <= 0 || RelativeTable(q->top, 80) == nullptr) return false;
  // The bits now stand for coarse cells, so the fine ones are cleared. The array was sized for the
  // larger of the two counts.
  std::memset(c->visitedCells, 0, size_t{BitWords(uint64_t(q->coarseCellCount))} * 4);
  for (int32_t i = 0; i < c->count; ++i) {
    QueueEntry& e = c->entries[i];
    const uint8_t* tile = GetTileRecord(q, e.slot);
    if (tile == nullptr) return false;
    // The upper half of the word is the number of coarse cells in this tile, and the table gives
    // the first fine cell of each.
    const uint32_t k = LoadU32(tile + 40) >> 16;
    const uint8_t* table = RelativeTable(tile, 44);
    if (k == 0 || table == nullptr) return false;
    uint32_t coarse = 0;
    // With first cells 0, 10 and 25, fine cell 12 ends at coarse cell 1. The result relies on
    // ascending values, as the last match wins.
    for (uint32_t j = 0; j < k; ++j)
      if (LoadI32(table + size_t{j} * 4) <= e.cell) coarse = j;
    const int32_t first = FirstCellOfSlot(q, true, e.slot);
    if (first < 0 || int64_t{first} + coarse >= q->coarseCellCount) return false;
    // Keys and rectangles stay as they were, so the heap order holds without a rebuild. Several
    // entries may now name the same coarse cell; the visited bits let only the first one enter it.
    e.cell = static_cast<int32_t>(coarse);
    e.global = first + static_cast<int32_t>(coarse);
  }
  return true;
}

}  // namespace

// Runs the fine walk, then the coarse one if it was handed over, then adds the outside objects.
// All scratch memory comes from the query's arena, and every return resets the cursor to where it
// stood on entry.
int32_t RunPortalTraversal(VisibilityQuery* q, const CullView& view, VisibleIndexList* list,
                           const uint32_t* precomputedBits, DepthFormBody* resultDepth, bool* ran) {
  *ran = false;
  const uintptr_t before = q->arenaCursor;
  auto* c = static_cast<PortalWalkContext*>(ArenaAllocate(q, sizeof(PortalWalkContext)));
  const uint32_t objectWords = BitWords(uint64_t(q->objectCount));
  // One bit array serves both walks, so it must hold whichever cell count is larger.
  const uint32_t cellWords = BitWords(uint64_t(std::max(q->fineCellCount, q->coarseCellCount)));
  uint32_t* visitedObjects = c != nullptr ? static_cast<uint32_t*>(ArenaAllocate(q, size_t{objectWords} * 4)) : nullptr;
  uint32_t* visitedCells = visitedObjects != nullptr ? static_cast<uint32_t*>(ArenaAllocate(q, size_t{cellWords} * 4)) : nullptr;
  if (c == nullptr || visitedObjects == nullptr || visitedCells == nullptr) {
    q->arenaCursor = before;
    return kQuerySucceeded;  // the stage does not run
  }
  *ran = true;
  // Sets every coverage byte to 1, so the whole screen is open for the camera's cell.
  std::memset(&c->coverage, 1, sizeof(c->coverage));
  std::memset(visitedCells, 0, size_t{cellWords} * 4);
  c->depths = resultDepth != nullptr ? &resultDepth->depths : nullptr;
  c->visitedObjects = visitedObjects;
  c->visitedCells = visitedCells;
  c->visitedCellWords = cellWords;
  c->view = &view;
  c->count = 0;

  const float* camera = view.cameraPosition;
  int32_t slot = -1, cell = -1, global = -1;
  int32_t status = LocateCameraCell(q, camera, &slot, &cell, &global);
  // Unlike a failed allocation, this leaves *ran true and reports the failure through the status.
  if (status != kQuerySucceeded) {
    q->arenaCursor = before;
    return status;
  }
  // The start entry covers the whole screen. Its key 0 is not counted in pending, so it becomes
  // the first current and the initial coverage is closed once its group is done.
  Push(c, 0, QueueEntry{slot, cell, global, PackRect({0, 0, kScreenMax, kScreenMax})});
  InitVisitedObjects(q, visitedObjects, precomputedBits);
  if (c->depths != nullptr) std::memset(c->depths, 0, sizeof(OcclusionDepthBuffer));

  CellLevel fine{};
  fine.currentSlot = -1;
  WalkEnd end = kWalkFinished;
  status = WalkCells(q, c, &fine, list, camera, &end);
  if (status == kQuerySucceeded && end == kWalkHandOver) {
    if (!HandOverToCoarse(q, c)) {
      status = kCoarseCellsUnavailable;
    } else {
      // A fresh level, but the same queue, coverage and visited objects, so an object handled in
      // the fine walk is not listed again.
      CellLevel coarse{};
      InitCoarseLevel(q, &coarse, camera);
      status = WalkCells(q, c, &coarse, list, camera, &end);
    }
  }
  if (status == kQuerySucceeded) AppendOutsideObjects(q, list, view, visitedObjects);
  q->arenaCursor = before;
  return status;
}

}  // namespace orrery::visquery
