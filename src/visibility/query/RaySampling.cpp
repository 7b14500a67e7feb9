// The ray sampling of the visibility query: 64 x 64 rays from the camera
// through the centres of a grid over the view, each followed through the
// fine cells across the portals it passes; every object a ray's widened box
// test catches is listed. It keeps no coverage and writes no depth.
#include <algorithm>
#include <cmath>

#include "visibility/query/BakedDataSections.h"
#include "visibility/query/GeometryHelpers.h"
#include "visibility/query/QueryInternals.h"

namespace orrery::visquery {

namespace {

inline constexpr int32_t kRayGridSize = 64;
// The sample grid: centres at (j + half) x step x 2 - 1.
inline constexpr float kRayHalfCell = 0.5f;
inline constexpr float kRayCellStep = 1.0f / 64.0f;
// The far-plane half diagonals scaled to one ray's footprint: half a cell
// of the 64-cell row on each axis.
inline constexpr float kRayFootprintScale = 1.0f / 64.0f;
// Caps the pending cells of one ray. MarchRay takes the last entry first, so the walk goes depth
// first and the stack holds the side branches still to be followed.
inline constexpr int32_t kRayStackEntries = 256;

// `t` is the ray parameter at which the cell was entered: 0 at the camera, 1 at the far plane,
// since the direction is not normalised. `slot` and `cell` find the cell's record in its tile, and
// `global` indexes the visited bits.
struct RayStackEntry {
  float t;
  int32_t slot, cell, global;
};

// Lives in the query's arena. `visitedObjects` carries over from ray to ray so that an object is
// listed once, while `visitedCells` is cleared before each ray.
struct RaySamplingContext {
  float inverse[16];  // clip to world, rows
  float spread[3];
  RayStackEntry stack[kRayStackEntries];
  int32_t count;
  uint32_t* visitedObjects;
  uint32_t* visitedCells;
  uint32_t visitedCellWords;
};

// The world point of clip point (x, y, 1, 1).
bool FarPoint(const float m[16], float x, float y, float out[3]) {
  float v[4];
  // Z and W are both 1, so columns 2 and 3 are added without a multiplication.
  for (int r = 0; r < 4; ++r) v[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] + m[4 * r + 3];
  if (!(v[3] != 0.0f)) return false;
  for (int k = 0; k < 3; ++k) out[k] = v[k] / v[3];
  return true;
}

// Follows one ray from the entries already on the stack until it runs empty. Running out of work
// ends it early with kWorkBudgetExceeded, which also stops the caller's ray loops.
int32_t MarchRay(VisibilityQuery* q, RaySamplingContext* c, CellLevel* level, const CullView& view,
                 const RayWidening& ray, const float dir[3], VisibleIndexList* list) {
  while (c->count > 0) {
    const RayStackEntry e = c->stack[--c->count];
    // A tile is loaded only when the entry lies in another one than the last. An entry whose tile
    // does not load is dropped, and the ray goes on with the rest.
    if (e.slot != level->currentSlot && !LoadFineTile(q, level, e.slot, view.cameraPosition)) continue;
    if (e.global < 0 || e.global >= q->fineCellCount || e.cell < 0 || e.cell >= level->cellCount) continue;
    // The bit is set on popping, not on pushing, so a cell reached through two portals can be on
    // the stack twice; the second copy ends here.
    if (TestAndSetBit(c->visitedCells, static_cast<uint32_t>(e.global))) continue;
    const uint8_t* record = level->cells + size_t(e.cell) * 12;
    // Low 12 bits are the count and the upper 20 the first index: 0x00005003 means three entries
    // starting at entry 5.
    const uint32_t portalWord = LoadU32(record), objectWord = LoadU32(record + 4);
    NotifyCellEntered(q, 0, e.global);
    // Charged before the loops run: a cell with 10 objects and 3 portals costs 14.
    if (!SpendWork(q, 1 + (objectWord & 0xFFFu) + (portalWord & 0xFFFu))) return kWorkBudgetExceeded;
    if (list != nullptr && level->lists != nullptr) {
      for (uint32_t o = 0; o < (objectWord & 0xFFFu); ++o) {
        const int32_t object = LoadI32(level->lists + (size_t{objectWord >> 12} + o) * 4);
        if (object < 0 || object >= q->objectCount || TestBit(c->visitedObjects, static_cast<uint32_t>(object)))
          continue;
        float lo[4], hi[4];
        // Without a bounds table the object is listed untested.
        if (LoadObjectBounds(q, object, lo, hi)) {
          float t0 = 0.0f, exit;
          if (!RayExpandedBoxSlabs(ray, lo, hi, &t0, &exit, dir) || !BoxInsideClipPlanes(view, lo, hi)) continue;
        }
        // Set only after the tests pass, so an object this ray misses can still be caught by a
        // later one.
        TestAndSetBit(c->visitedObjects, static_cast<uint32_t>(object));
        AppendIndex(list, object);
      }
    }
    for (uint32_t p = 0; level->portals != nullptr && p < (portalWord & 0xFFFu); ++p) {
      const uint8_t* portal = level->portals + (size_t{portalWord >> 12} + p) * 16;
      int32_t slot, cell, global;
      if (!PortalPasses(q, *level, portal, &slot, &cell, &global, q->fineCellCount)) continue;
      if (TestBit(c->visitedCells, static_cast<uint32_t>(global))) continue;
      if (c->count == kRayStackEntries) continue;  // a full stack drops the ray's further portals
      if (PortalIsOpen(LoadU32(portal))) {
        // An open portal has no rectangle to test, so the next cell inherits this cell's entry
        // parameter.
        c->stack[c->count++] = {e.t, slot, cell, global};
        continue;
      }
      float first[3], second[3];
      PortalBox(portal, level->boundsMin, level->boundsMax, first, second);
      // The slab test starts from this cell's entry parameter, and the value it leaves in t0
      // travels with the next cell.
      float t0 = e.t, exit;
      if (RayExpandedBoxSlabs(ray, first, second, &t0, &exit, dir)) c->stack[c->count++] = {t0, slot, cell, global};
    }
  }
  return kQuerySucceeded;
}

}  // namespace

int32_t RunRaySampling(VisibilityQuery* q, const CullView& view, VisibleIndexList* list,
                       const uint32_t* precomputedBits, bool* ran) {
  *ran = false;
  const uintptr_t before = q->arenaCursor;
  auto* c = static_cast<RaySamplingContext*>(ArenaAllocate(q, sizeof(RaySamplingContext)));
  const uint32_t objectWords = BitWords(uint64_t(q->objectCount));
  const uint32_t cellWords = BitWords(uint64_t(q->fineCellCount));
  // Each allocation is tried only if the one before succeeded; a failure gives back everything
  // through the saved cursor and leaves `ran` false, which sends the caller to the frustum test.
  uint32_t* visitedObjects = c != nullptr ? static_cast<uint32_t*>(ArenaAllocate(q, size_t{objectWords} * 4)) : nullptr;
  uint32_t* visitedCells = visitedObjects != nullptr ? static_cast<uint32_t*>(ArenaAllocate(q, size_t{cellWords} * 4)) : nullptr;
  if (c == nullptr || visitedObjects == nullptr || visitedCells == nullptr) {
    q->arenaCursor = before;
    return kQuerySucceeded;  // the stage does not run
  }
  *ran = true;
  c->count = 0;
  c->visitedObjects = visitedObjects;
  c->visitedCells = visitedCells;
  c->visitedCellWords = cellWords;
  const float* camera = view.cameraPosition;
  int32_t slot = -1, cell = -1, global = -1;
  int32_t status = LocateCameraCell(q, camera, &slot, &cell, &global);
  if (status != kQuerySucceeded) {
    q->arenaCursor = before;
    return status;
  }
  InitVisitedObjects(q, visitedObjects, precomputedBits);
  InvertMatrix(view.worldToClip, c->inverse);
  float centre[3], corner[3], side[3];
  const bool haveFrame = FarPoint(c->inverse, 0.0f, 0.0f, centre) && FarPoint(c->inverse, 1.0f, 1.0f, corner) &&
                         FarPoint(c->inverse, -1.0f, 1.0f, side);
  for (int k = 0; k < 3; ++k) {
    // Centre to corner is half the view's diagonal. On a far plane 128 units wide it spans 64
    // units across, and 1/64 of that is 1, half of a cell 2 units wide.
    const float u = haveFrame ? kRayFootprintScale * (corner[k] - centre[k]) : 0.0f;
    const float v = haveFrame ? kRayFootprintScale * (side[k] - centre[k]) : 0.0f;
    // The larger of the two diagonals on each world axis covers all four corners of the footprint.
    c->spread[k] = std::max(std::fabs(u), std::fabs(v));
  }
  CellLevel level{};
  level.currentSlot = -1;
  for (int32_t i = 0; i < kRayGridSize && status == kQuerySucceeded; ++i)
    for (int32_t j = 0; j < kRayGridSize && status == kQuerySucceeded; ++j) {
      // j = 0 gives -0.984375 and j = 63 gives 0.984375, so the samples are symmetric and none
      // lies on the view's edge.
      const float x = (static_cast<float>(j) + kRayHalfCell) * kRayCellStep * 2.0f - 1.0f;
      const float y = (static_cast<float>(i) + kRayHalfCell) * kRayCellStep * 2.0f - 1.0f;
      float far[3];
      if (!FarPoint(c->inverse, x, y, far)) continue;
      const float dir[3] = {far[0] - camera[0], far[1] - camera[1], far[2] - camera[2]};
      RayWidening ray;
      ray.view = &view;
      for (int k = 0; k < 3; ++k) {
        ray.spread[k] = c->spread[k];
        ray.inverseDirection[k] = 1.0f / dir[k];
      }
      // One over the squared length turns a dot product with `dir` into a ray parameter.
      ray.scale = 1.0f / (dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
      std::memset(visitedCells, 0, size_t{cellWords} * 4);
      c->stack[0] = {0.0f, slot, cell, global};
      c->count = 1;
      status = MarchRay(q, c, &level, view, ray, dir, list);
    }
  if (status == kQuerySucceeded) AppendOutsideObjects(q, list, view, visitedObjects);
  q->arenaCursor = before;
  return status;
}

}  // namespace orrery::visquery
