// The query object, its arena, the order of the stages with their fallback
// to the frustum test, and the two box tests against a finished result.
#include "visibility/query/VisibilityQuery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "visibility/query/GeometryHelpers.h"
#include "visibility/query/QueryInternals.h"

namespace orrery::visquery {

namespace {

// The arena the largest of our fixtures and benchmark levels needs: the walk's
// context (coverage, queue) with its bit arrays for 64,000 cells and 10,000
// objects, a decoded row of the widest tile, and the visible-set cache.
inline constexpr size_t kArenaNeededByLargestLevel =
    sizeof(CoverageBuffer) + 1024 * 20 + 256 + 8000 + 1250 + 0x4000 + 8192 + 4096;

// Rounds up to a multiple of 16: 0x1001 becomes 0x1010, and 0x1010 stays.
uintptr_t AlignUp(uintptr_t v) { return (v + 15) & ~uintptr_t{15}; }

}  // namespace

// The 15 bytes are the most that aligning the query inside its block can cost.
static_assert(kVisibilityQueryBytes - sizeof(VisibilityQuery) - 15 >= kArenaNeededByLargestLevel,
              "the query's fixed fields leave too small an arena");

// A bump allocator: sizes are rounded up to 16, so the cursor stays aligned. The memory is not
// cleared, and null means no room, with the cursor unmoved.
void* ArenaAllocate(VisibilityQuery* q, size_t size) {
  const uintptr_t start = q->arenaCursor;
  // The raw size is compared first so that the rounding below cannot wrap. The rounded end needs
  // its own test: with 20 bytes left, a request for 20 passes here but takes 32 and fails there.
  if (size > q->arenaLimit - start) return nullptr;
  const uintptr_t end = start + ((size + 15) & ~size_t{15});
  if (end > q->arenaLimit) return nullptr;
  q->arenaCursor = end;
  return reinterpret_cast<void*>(start);
}

// Gives back everything allocated since the cursor was read, so releases must run in the reverse
// order of the allocations.
void ArenaRelease(VisibilityQuery* q, void* cursorBefore) { q->arenaCursor = reinterpret_cast<uintptr_t>(cursorBefore); }

QueryArenaState GetQueryArena(const VisibilityQuery* q) {
  return {q->arenaStart, q->arenaEnd, q->arenaBase, q->arenaCursor, q->arenaLimit};
}

bool ResetIndexList(VisibleIndexList* list) {
  if (list == nullptr || list->items == nullptr || list->capacity <= 0) return false;
  list->count = 0;
  return true;
}

void CopyTrailerWords(uint32_t destination[7], const uint32_t source[7]) {
  for (int i = 0; i < 7; ++i) destination[i] = source[i];
}

// `object` is not range checked; callers keep it within 0 .. objectCount - 1. On false both boxes
// are left unwritten.
bool LoadObjectBounds(const VisibilityQuery* q, int32_t object, float boxMin[4], float boxMax[4]) {
  const uint8_t* bounds = RelativeTable(q->top, 72);
  if (bounds == nullptr) return false;
  LoadRecordBounds(bounds + size_t(object) * 32, boxMin, boxMax);
  return true;
}

// `block` must hold kVisibilityQueryBytes. The query sits at its first 16-byte boundary, so the
// returned pointer can differ from `block`. The data is referenced, not copied, and must outlive
// the query.
VisibilityQuery* ConstructVisibilityQuery(void* block, const BakedVisibilityData* data) {
  if (block == nullptr || data == nullptr) return nullptr;
  const uintptr_t blockStart = reinterpret_cast<uintptr_t>(block);
  auto* q = reinterpret_cast<VisibilityQuery*>(AlignUp(blockStart));
  std::memset(static_cast<void*>(q), 0, sizeof(VisibilityQuery));
  q->data = data;
  q->container = ContainerBytes(data);
  q->top = GetTopSection(data);
  q->tileOffsets = q->container + LoadU32(q->container + 12);
  q->tileCount = LoadI32(q->top + 40);
  q->arenaStart = AlignUp(reinterpret_cast<uintptr_t>(q) + sizeof(VisibilityQuery));
  // Measured from the block's own start, not from the aligned query, or the arena could run past
  // the block's end.
  q->arenaEnd = blockStart + kVisibilityQueryBytes;
  q->arenaBase = q->arenaCursor = q->arenaStart;
  q->arenaLimit = q->arenaEnd;
  q->objectCount = std::max(LoadI32(q->top + 44), 0);
  // The coarse cell count is 0 without a coarse first-cell table (an
  // expanded container has none).
  const uint8_t* coarseFirst = RelativeTable(q->top, 60);
  const uint8_t* fineFirst = RelativeTable(q->top, 64);
  const size_t tiles = static_cast<size_t>(std::max(q->tileCount, 0));
  // The first-cell tables hold one entry more than there are tiles, and that last entry is the
  // total: with 3 tiles it is read at byte 12.
  q->coarseCellCount = coarseFirst != nullptr ? std::max(LoadI32(coarseFirst + tiles * 4), 0) : 0;
  q->fineCellCount = fineFirst != nullptr ? std::max(LoadI32(fineFirst + tiles * 4), 0) : 0;
  q->visibleSetEntryBytes =
      (BitWords(uint64_t(q->coarseCellCount)) + BitWords(uint64_t(q->objectCount)) + 2000) * 4 + 36;
  // The cache area is 0x4000 bytes, 8 of them kept aside: an entry of 9,000 bytes leaves room for
  // one, and an entry above 16,376 bytes for none.
  q->visibleSetCacheEntries = 4 * q->visibleSetEntryBytes + 8 < 0x4000
                                  ? 4
                                  : static_cast<int32_t>(16376 / q->visibleSetEntryBytes);
  q->workBudget = std::max(kQueryWorkFloor, kQueryWorkPerDataByte * ContainerSize(data));
  BuildLeafPaths(q);
  // Raising the base keeps what BuildLeafPaths took from the arena below it for the query's whole
  // life.
  q->arenaBase = q->arenaCursor;
  return q;
}

bool HasObjectBounds(const VisibilityQuery* q) { return LoadI32(q->top + 72) != 0; }
// Only the pointer is stored, so the caller's bits must stay alive while queries run.
void SetQueryGateBits(VisibilityQuery* q, const uint32_t* gateBits) { q->gateBits = gateBits; }
void AttachQueryResult(VisibilityQuery* q, void* resultBlock) {
  q->result = resultBlock != nullptr ? QueryResultInBlock(resultBlock) : nullptr;
}
void SetCellEntryObserver(VisibilityQuery* q, CellEntryObserver observer, void* user) {
  q->cellObserver = observer;
  q->cellObserverUser = user;
}
void SetQueryWorkBudget(VisibilityQuery* q, uint64_t budget) { q->workBudget = budget; }
int32_t GetQueryStatus(const VisibilityQuery* q) { return q->status; }
uint64_t GetDecodedRowCount(const VisibilityQuery* q) { return q->decodedRows; }
int32_t VisibleSetCacheEntries(const VisibilityQuery* q) { return q->visibleSetCacheEntries; }

// With both forms at 0, IsBoxVisible answers 1 for every box until a query fills the block.
void InitQueryResult(void* resultBlock) {
  VisibilityQueryResult* r = QueryResultInBlock(resultBlock);
  r->gridForm = 0;
  r->depthForm = 0;
  r->depth.valid = 0;
  r->grid.frustumFirst = 0;
  r->grid.nx = r->grid.ny = r->grid.nz = 0;
}

namespace {

// Every floating-point exception masked while a query runs: a camera may put
// box corners at W = 0, and the kernels divide by W. Only the six mask bits
// of the control word are touched.
inline constexpr uint32_t kExceptionMaskBits = 0x1F80u;

uint32_t MaskExceptions() {
#if defined(__SSE2__)
  const uint32_t csr = _mm_getcsr();
  _mm_setcsr(csr | kExceptionMaskBits);
  return csr & kExceptionMaskBits;
#else
  return 0;
#endif
}

void RestoreExceptions(uint32_t saved) {
#if defined(__SSE2__)
  // Puts back only the mask bits. The rounding mode and the exception flags raised meanwhile stay
  // as they are.
  _mm_setcsr((_mm_getcsr() & ~kExceptionMaskBits) | saved);
#else
  (void)saved;
#endif
}

bool CameraIsFinite(const QueryCamera& c) {
  for (float v : c.worldToClip)
    if (!std::isfinite(v)) return false;
  for (float v : c.cameraPosition)
    if (!std::isfinite(v)) return false;
  // Only the planes in use are checked, with the count clamped first: 20 reads 16 planes and -1
  // reads none, so unused slots may hold anything.
  const int32_t planes = std::clamp(c.extraPlaneCount, 0, kMaxExtraPlanes);
  for (int32_t i = 0; i < planes; ++i)
    for (float v : c.extraPlanes[i])
      if (!std::isfinite(v)) return false;
  return true;
}

// Step 12: the frustum-visible objects in index order, or every index.
void FillByFrustum(const VisibilityQuery* q, const CullView& view, VisibleIndexList* list, bool testBounds) {
  float lo[4], hi[4];
  const bool bounds = testBounds && HasObjectBounds(q);
  for (int32_t i = 0; i < q->objectCount; ++i) {
    if (bounds) {
      LoadObjectBounds(q, i, lo, hi);
      if (!BoxInsideClipPlanes(view, lo, hi)) continue;
    }
    AppendIndex(list, i);
  }
}

// Every return of RunVisibilityQuery passes through here, so the arena cursor and the exception
// masks are restored on each path.
int32_t Finish(VisibilityQuery* q, uintptr_t cursor, int32_t status) {
  q->arenaCursor = cursor;
  q->status = status;
  RestoreExceptions(q->savedExceptionMasks);
  return status;
}

}  // namespace

// Runs the requested stages in order, the precomputed set first and then the walk or the rays, and
// lets the frustum test fill a list that no stage made final. A status other than kQuerySucceeded
// therefore does not mean that the list is empty.
int32_t RunVisibilityQuery(VisibilityQuery* q, uint32_t flags, VisibleIndexList* staticList,
                           const QueryCamera& camera) {
  // Also picks the result's form: a grid when the precomputed sets run alone, depth tiles for
  // every other combination of flags.
  const bool precomputedOnly = (flags & kUsePrecomputedSets) != 0 && (flags & (kTraversePortals | kSampleRays)) == 0;
  q->status = kQuerySucceeded;
  q->workDone = 0;
  q->savedExceptionMasks = MaskExceptions();
  const uintptr_t cursorAtEntry = q->arenaCursor;
  if (!precomputedOnly) q->arenaLimit = q->arenaEnd;  // the row cache goes

  CullView view;
  BuildCullView(&view, camera);
  // A list without storage or capacity counts as no list, not as an error.
  VisibleIndexList* list = ResetIndexList(staticList) ? staticList : nullptr;
  VisibilityQueryResult* result = q->result;
  if (result == nullptr && list == nullptr) return Finish(q, cursorAtEntry, kNothingToDo);

  const bool finite = CameraIsFinite(camera);
  if (result != nullptr) {
    // The result is marked invalid before the camera is checked, so a refused camera leaves one
    // that passes every box: an empty grid, or a depth form that is not valid.
    result->gridForm = precomputedOnly ? 1 : 0;
    result->depthForm = precomputedOnly ? 0 : 1;
    if (precomputedOnly) {
      result->grid.frustumFirst = 0;
      result->grid.nx = result->grid.ny = result->grid.nz = 0;
    } else {
      result->depth.valid = 0;
    }
  }
  if (!finite) {
    // No stage can place such a camera, and its planes are not planes: every
    // object is listed and the result (left invalid) passes every box.
    if (list != nullptr) FillByFrustum(q, view, list, false);
    return Finish(q, cursorAtEntry, kCameraOutsideData);
  }
  if (result != nullptr) {
    if (precomputedOnly) {
      InitGridResult(&result->grid, view);
    } else {
      float levelMin[3], levelMax[3];
      for (int k = 0; k < 3; ++k) {
        levelMin[k] = LoadF32(q->top + 4 * k);
        levelMax[k] = LoadF32(q->top + 16 + 4 * k);
      }
      InitDepthResult(&result->depth, view, levelMin, levelMax);
    }
  }

  // Step 8: the set bits (objects, then coarse cells).
  uint32_t* setBits = nullptr;
  // When a walk or the rays follow, the precomputed stage writes bits for them to use instead of
  // listing objects itself.
  if (list != nullptr && (flags & kUsePrecomputedSets) != 0 && (flags & (kTraversePortals | kSampleRays)) != 0) {
    const size_t words = size_t{BitWords(uint64_t(q->objectCount))} + BitWords(uint64_t(q->coarseCellCount));
    setBits = static_cast<uint32_t*>(ArenaAllocate(q, words * 4));
    // Arena memory still holds whatever earlier queries left in it.
    if (setBits != nullptr) std::memset(setBits, 0, words * 4);
  }
  int32_t status = kQuerySucceeded;
  bool listFinal = false;
  bool passResult = result != nullptr;
  // Step 9: the precomputed set.
  if ((flags & kUsePrecomputedSets) != 0 && (list != nullptr || result != nullptr || setBits != nullptr)) {
    const uintptr_t before = q->arenaCursor;
    // The stage record: without room for it the stage does not run.
    if (ArenaAllocate(q, 64) != nullptr) {
      status = RunPrecomputedStage(q, view, setBits == nullptr ? list : nullptr, setBits,
                                   precomputedOnly && result != nullptr ? &result->grid : nullptr, precomputedOnly);
      // Frees the stage record and the stage's own allocations; `setBits` was taken earlier and
      // survives for the next stage.
      q->arenaCursor = before;
      // With object bounds the stage has kept only what passes the plane
      // test.
      if (status == kQuerySucceeded && setBits == nullptr && list != nullptr) {
        listFinal = true;
        passResult = false;
      }
      if (status != kQuerySucceeded && list != nullptr) list->count = 0;
    }
  }
  // Steps 10 and 11: the walk, or else the rays.
  const bool walk = (flags & kTraversePortals) != 0;
  // The walk wins when both flags are set.
  const bool rays = !walk && (flags & kSampleRays) != 0;
  if ((walk || rays) && status == kQuerySucceeded && (list != nullptr || passResult)) {
    bool ran = false;
    status = walk ? RunPortalTraversal(q, view, list, setBits, passResult ? &result->depth : nullptr, &ran)
                  : RunRaySampling(q, view, list, setBits, &ran);
    // Success with `ran` still false means the stage had not run, so the list is left to the
    // frustum test.
    if (ran && status == kQuerySucceeded && list != nullptr) listFinal = true;
    if (status != kQuerySucceeded) {
      // Whatever the stage listed goes, and moving boxes get the frustum test.
      if (list != nullptr) list->count = 0;
      // Every depth becomes 65535, which no 16-bit key exceeds, so the depth comparison cannot
      // hide a box and only the plane test still can.
      if (passResult) std::memset(&result->depth.depths, 0xFF, sizeof(result->depth.depths));
    }
  }
  // Step 12.
  q->arenaCursor = cursorAtEntry;
  if (list != nullptr && !listFinal) {
    list->count = 0;
    FillByFrustum(q, view, list, true);
  }
  return Finish(q, cursorAtEntry, status);
}

// --- Box tests ---

namespace {

// A factor of about 1,024 below the largest float, which leaves headroom for the projection's
// products and sums.
inline constexpr float kLargestBoxCoordinate = 0x1p118f;

struct GridCells {
  int32_t lo[3], hi[3];
};

// Maps a coordinate to a cell index clamped to 0 .. n - 1; n must be positive. With a grid from 0
// to 100 in 10 cells, 37 gives 3.7 and so cell 3, and 100 gives cell 9.
int32_t CellOf(const GridFormBody& g, int k, float p) {
  const int32_t n = k == 0 ? g.nx : k == 1 ? g.ny : g.nz;
  const float size = (g.gridMax[k] - g.gridMin[k]) / static_cast<float>(n);
  const float c = (p - g.gridMin[k]) / size;
  // Written negated so that a NaN, as from a grid with no extent on this axis, also lands in cell
  // 0.
  if (!(c >= 0.0f)) return 0;
  // Tested before the cast, because converting a float too large for the integer is undefined.
  if (c >= static_cast<float>(n - 1)) return n - 1;
  return static_cast<int32_t>(c);
}

bool AnyGridBit(const GridFormBody& g, const float lo[3], const float hi[3]) {
  int32_t a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = CellOf(g, k, lo[k]);
    b[k] = CellOf(g, k, hi[k]);
  }
  for (int32_t z = a[2]; z <= b[2]; ++z)
    for (int32_t y = a[1]; y <= b[1]; ++y)
      for (int32_t x = a[0]; x <= b[0]; ++x) {
        // x runs fastest: with nx = 4 and ny = 3, cell (1, 2, 1) is bit 1 + 4 * (2 + 3 * 1) = 21.
        const uint64_t bit = uint64_t(x) + uint64_t(g.nx) * (uint64_t(y) + uint64_t(g.ny) * uint64_t(z));
        if (bit < uint64_t{kGridBitWords} * 32 && TestBit(g.bits, static_cast<uint32_t>(bit))) return true;
      }
  return false;
}

// Answers from the grid bits where the box lies in the grid. A box wholly or partly outside is
// also judged by the grid cells that the sight lines to its corners cross. Whatever cannot be
// computed counts as visible.
uint8_t GridBoxVisible(const GridFormBody& g, const float lo4[4], const float hi4[4]) {
  if (g.frustumFirst == 1 && !BoxInsideClipPlanes(g.view, lo4, hi4)) return 0;
  if (g.nx <= 0 || g.ny <= 0 || g.nz <= 0) return 1;
  const float* lo = lo4;
  const float* hi = hi4;
  bool inside = true, overlaps = true;
  for (int k = 0; k < 3; ++k) {
    inside = inside && lo[k] >= g.gridMin[k] && hi[k] <= g.gridMax[k];
    overlaps = overlaps && lo[k] <= g.gridMax[k] && hi[k] >= g.gridMin[k];
  }
  // For a box wholly inside, the grid's bits are the full answer; a partly overlapping box with no
  // bit set goes on to the face test for the part outside.
  if (inside) return AnyGridBit(g, lo, hi) ? 1 : 0;
  if (overlaps) {
    float a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = std::max(lo[k], g.gridMin[k]);
      b[k] = std::min(hi[k], g.gridMax[k]);
    }
    if (AnyGridBit(g, a, b)) return 1;
  }
  // Where the lines of sight from the camera to the box's corners cross the
  // grid's faces.
  float planes[6][4];
  BoxPlanes(g.gridMin, g.gridMax, planes);
  for (int f = 0; f < 6; ++f) {
    // BoxPlanes puts the three minimum faces first, then the three maximum ones: f = 4 is the
    // maximum y face, with axis 1, u = 2 and v = 0.
    const int axis = f % 3;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    float rmin[3] = {0, 0, 0}, rmax[3] = {0, 0, 0};
    bool any = false;
    for (int corner = 0; corner < 8; ++corner) {
      const float p[3] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2]};
      const float d = planes[f][0] * p[0] + planes[f][1] * p[1] + planes[f][2] * p[2] + planes[f][3];
      // Only corners on the outer side of this face count.
      if (!(d < 0.0f)) continue;
      float x[3];
      if (!IntersectLinePlane(g.cameraPosition, p, planes[f], x)) return 1;  // a line along the face
      if (!std::isfinite(x[u]) || !std::isfinite(x[v])) return 1;
      if (!any) {
        for (int k = 0; k < 3; ++k) rmin[k] = rmax[k] = x[k];
        any = true;
      } else {
        for (int k = 0; k < 3; ++k) {
          rmin[k] = std::min(rmin[k], x[k]);
          rmax[k] = std::max(rmax[k], x[k]);
        }
      }
    }
    if (!any) continue;
    if (rmax[u] < g.gridMin[u] || rmin[u] > g.gridMax[u] || rmax[v] < g.gridMin[v] || rmin[v] > g.gridMax[v])
      continue;
    float a[3], b[3];
    a[u] = std::max(rmin[u], g.gridMin[u]);
    b[u] = std::min(rmax[u], g.gridMax[u]);
    a[v] = std::max(rmin[v], g.gridMin[v]);
    b[v] = std::min(rmax[v], g.gridMax[v]);
    // Flattens the box onto the face, so AnyGridBit looks at just the layer of cells behind it:
    // CellOf gives 0 for the minimum face and n - 1 for the maximum.
    a[axis] = b[axis] = f < 3 ? g.gridMin[axis] : g.gridMax[axis];
    if (AnyGridBit(g, a, b)) return 1;
  }
  return 0;
}

uint8_t DepthBoxVisible(const DepthFormBody& d, const float lo[4], const float hi[4]) {
  if (d.valid == 0) return 1;
  // Negated comparisons, so NaN and infinite coordinates also count as visible before any
  // projection.
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(lo[k]) <= kLargestBoxCoordinate) || !(std::fabs(hi[k]) <= kLargestBoxCoordinate)) return 1;
  ScreenRect rect;
  // The return value is not needed, since the rectangle is written whether or not a corner is
  // behind the camera.
  ProjectBoxRectForDepthTest(d.view, lo, hi, &rect);
  if (!BoxInsideClipPlanes(d.view, lo, hi)) return 0;
  // The depths say nothing about space beyond the covered bounds, so a box reaching out of them
  // counts as visible.
  for (int k = 0; k < 3; ++k)
    if (!(lo[k] >= d.coveredMin[k] && hi[k] <= d.coveredMax[k])) return 1;
  // Non-negative floats order like their bits, so the upper halves compare as integers: 1.0 is
  // 0x3F800000 and gives 0x3F80. Dropping the low bits moves the box nearer, never farther, and a
  // tie counts as visible.
  const uint16_t nearest = DepthKey(BoxNearestClipDepth(d.view, lo, hi));
  const int32_t x0 = std::max(rect.x0, 0), x1 = std::min(rect.x1, kScreenEdge);
  const int32_t y0 = std::max(rect.y0, 0), y1 = std::min(rect.y1, kScreenEdge);
  if (x0 >= x1 || y0 >= y1) return 1;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x)
      if (d.depths.tiles[PixelTile(x, y)][PixelInTile(x, y)] >= nearest) return 1;
  return 0;
}

}  // namespace

uint8_t IsBoxVisible(const void* resultBlock, const float boxMin[3], const float boxMax[3]) {
  const VisibilityQueryResult* r = QueryResultInBlock(const_cast<void*>(resultBlock));
  float lo[4] = {boxMin[0], boxMin[1], boxMin[2], 1.0f};
  float hi[4] = {boxMax[0], boxMax[1], boxMax[2], 1.0f};
  // RunVisibilityQuery sets one form and clears the other, so the order of these tests does not
  // matter after a query.
  if (r->depthForm != 0) return DepthBoxVisible(r->depth, lo, hi);
  if (r->gridForm != 0) return GridBoxVisible(r->grid, lo, hi);
  return 1;
}

}  // namespace orrery::visquery
