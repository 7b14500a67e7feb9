// Point location in baked visibility data: the tile slot of a point (the top
// tree), the leaf of a tile's tree and the cell of a leaf, the leaf paths of
// the top tree, and what the walks share to move between cells: loading a
// tile's cell frame and the portal tests.
#include <algorithm>
#include <iterator>

#include "visibility/query/BakedDataSections.h"
#include "visibility/query/QueryInternals.h"
#include "visibility/query/VisibilityDataConstants.h"

namespace orrery::visquery {

void ConstructTreeWalker(TreeWalker* walker) {
  walker->kind = kPointMidpointSplit;
  walker->nodeCount = 0;
  walker->codes = nullptr;
  walker->depth = 0;
  for (TreeWalkerEntry& e : walker->stack) e.node = -1;
  walker->splits = nullptr;
  walker->depthLimit = static_cast<int32_t>(kMaxTreeDepth);
  walker->point[0] = walker->point[1] = walker->point[2] = 0.0f;
}

int32_t DescendTree(TreeWalker* w, const float bounds[6]) {
  const float* p = w->point;
  // Outside the bounds (a NaN coordinate too): no node.
  for (int k = 0; k < 3; ++k)
    if (!(p[k] >= bounds[k] && p[k] <= bounds[3 + k])) return -1;
  if (w->nodeCount == 0 || w->codes == nullptr) return -1;
  TreeWalkerEntry& root = w->stack[0];
  for (int k = 0; k < 3; ++k) {
    root.min[k] = bounds[k];
    root.max[k] = bounds[3 + k];
  }
  root.node = 0;
  root.depth = 0;
  root.code = static_cast<uint8_t>(NodeCode(w->codes, 0));
  w->depth = 1;
  while (w->depth > 0) {
    const TreeWalkerEntry e = w->stack[--w->depth];
    if (e.code == 3 || e.depth >= w->depthLimit) return e.node;
    const uint32_t axis = e.code;
    const uint32_t k = CountInnerCodes(w->codes, w->nodeCount, static_cast<uint32_t>(e.node)) - 1;
    float split;
    bool first;
    if (w->kind == kPointExplicitSplit && w->splits != nullptr) {
      const float stored = w->splits[e.node];
      split = -stored;
      first = p[axis] + stored <= 0.0f;
    } else {
      split = 0.5f * (e.min[axis] + e.max[axis]);
      first = p[axis] < split;
    }
    const uint64_t child = first ? 2ull * k + 1 : 2ull * k + 2;
    if (child >= w->nodeCount || w->depth >= kWalkerStackEntries) return -1;
    TreeWalkerEntry& c = w->stack[w->depth++];
    c = e;
    if (first)
      c.max[axis] = split;
    else
      c.min[axis] = split;
    c.node = static_cast<int32_t>(child);
    c.depth = static_cast<uint8_t>(e.depth + 1);
    c.code = static_cast<uint8_t>(NodeCode(w->codes, static_cast<uint32_t>(child)));
  }
  return -1;
}

namespace {

// The leaf ordinal of a node index found by a descent, or -1.
int32_t LeafOrdinalOf(const TreeWalker& w, int32_t node) {
  if (node < 0) return -1;
  const int64_t ordinal = int64_t{node} - CountInnerCodes(w.codes, w.nodeCount, static_cast<uint32_t>(node));
  return ordinal < 0 ? -1 : static_cast<int32_t>(ordinal);
}

void RecordBounds6(const uint8_t* record, float bounds[6]) {
  for (int k = 0; k < 3; ++k) {
    bounds[k] = LoadF32(record + 4 * k);
    bounds[3 + k] = LoadF32(record + 16 + 4 * k);
  }
}

uint32_t TreeLeafCount(const uint8_t* record) {
  const uint32_t n = LoadU32(record + 12);
  const uint8_t* codes = RelativeTable(record, 28);
  if (n == 0 || codes == nullptr) return 0;
  return n - CountInnerCodes(reinterpret_cast<const uint32_t*>(codes), n, n - 1);
}

}  // namespace

int32_t LocateLeafOrdinal(VisibilityQuery* q, const float point[3]) {
  const uintptr_t before = q->arenaCursor;
  auto* w = static_cast<TreeWalker*>(ArenaAllocate(q, sizeof(TreeWalker)));
  if (w == nullptr) return -1;
  ConstructTreeWalker(w);
  w->nodeCount = LoadU32(q->top + 12);
  w->codes = reinterpret_cast<const uint32_t*>(RelativeTable(q->top, 28));
  for (int k = 0; k < 3; ++k) w->point[k] = point[k];
  float bounds[6];
  RecordBounds6(q->top, bounds);
  const int32_t result = LeafOrdinalOf(*w, DescendTree(w, bounds));
  q->arenaCursor = before;
  return result;
}

const uint8_t* GetTileRecord(const VisibilityQuery* q, int32_t slot) {
  if (slot < 0) return nullptr;
  return GetTileRecordOfSlot(q->data, slot);
}

int32_t LocateLeaf(VisibilityQuery* q, const uint8_t* tile, const float point[3]) {
  if (tile == nullptr) return -1;
  const uintptr_t before = q->arenaCursor;
  auto* w = static_cast<TreeWalker*>(ArenaAllocate(q, sizeof(TreeWalker)));
  if (w == nullptr) return -1;
  ConstructTreeWalker(w);
  if ((tile[36] & 8u) != 0) {
    w->kind = kPointExplicitSplit;
    w->splits = reinterpret_cast<const float*>(RelativeTable(tile, 60));
  }
  w->nodeCount = LoadU32(tile + 12);
  w->codes = reinterpret_cast<const uint32_t*>(RelativeTable(tile, 28));
  for (int k = 0; k < 3; ++k) w->point[k] = point[k];
  float bounds[6];
  RecordBounds6(tile, bounds);
  const int32_t result = LeafOrdinalOf(*w, DescendTree(w, bounds));
  q->arenaCursor = before;
  return result;
}

int32_t LeafToCell(const uint8_t* tile, int32_t leaf, const float point[3]) {
  if (tile == nullptr || leaf < 0) return -1;
  const uint32_t leaves = TreeLeafCount(tile);
  if (static_cast<uint32_t>(leaf) >= leaves) return -1;
  const int32_t v = ReadTileLeafCell(tile, leaves, static_cast<uint32_t>(leaf));
  if (v < 0) return -1;
  if ((v & 1) == 0) return v / 2;
  // A leaf two cells share: its side entry is found by counting the shared
  // leaves before it; a triangle facing the point picks the other cell.
  uint32_t before = 0;
  for (uint32_t j = 0; j < static_cast<uint32_t>(leaf); ++j) {
    const int32_t u = ReadTileLeafCell(tile, leaves, j);
    if (u >= 0 && (u & 1) != 0) ++before;
  }
  const uint8_t* entries = RelativeTable(tile, 48);
  const uint8_t* triangles = RelativeTable(tile, 52);
  if (entries == nullptr) return v / 2;
  const uint8_t* entry = entries + size_t{before} * 12;
  const uint32_t firstTriangle = LoadU32(entry), triangleCount = LoadU32(entry + 4);
  const int32_t other = LoadI32(entry + 8);
  for (uint32_t t = 0; triangles != nullptr && t < triangleCount; ++t) {
    const uint8_t* tri = triangles + (uint64_t{firstTriangle} + t) * 36;
    float a[3], b[3], c[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = LoadF32(tri + 4 * k);
      b[k] = LoadF32(tri + 12 + 4 * k);
      c[k] = LoadF32(tri + 24 + 4 * k);
    }
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float side = n[0] * (point[0] - a[0]) + n[1] * (point[1] - a[1]) + n[2] * (point[2] - a[2]);
    if (side > 0.0f) return other;
  }
  return v / 2;
}

void BuildLeafPaths(VisibilityQuery* q) {
  const int32_t slots = LoadI32(q->top + 36);
  q->leafPaths = nullptr;
  q->leafPathCount = 0;
  if (slots <= 0) return;
  auto* paths = static_cast<uint32_t*>(ArenaAllocate(q, size_t(slots) * 4));
  if (paths == nullptr) return;  // a level of more slots than the arena holds: no paths
  std::memset(paths, 0, size_t(slots) * 4);
  const uint32_t n = LoadU32(q->top + 12);
  const auto* codes = reinterpret_cast<const uint32_t*>(RelativeTable(q->top, 28));
  if (n > 0 && codes != nullptr) {
    struct Step {
      uint32_t node, depth, bits;
    };
    // Depth first, child 2k + 1 (path bit 1) before 2k + 2 (bit 0); each
    // level adds at most one waiting sibling.
    Step stack[2 * (kMaxTreeDepth + 2)];
    int32_t top = 0;
    stack[top++] = {0, 0, 0};
    while (top > 0) {
      const Step s = stack[--top];
      const uint32_t code = NodeCode(codes, s.node);
      if (code == 3 || s.depth >= kMaxTreeDepth) {
        const int64_t ordinal = int64_t{s.node} - CountInnerCodes(codes, n, s.node);
        if (ordinal < 0 || ordinal >= slots) continue;
        uint32_t word = 0;
        if (s.depth <= 31) {
          word = uint32_t{1} << (31 - s.depth);
          for (uint32_t j = 0; j < s.depth; ++j)
            if ((s.bits >> j) & 1u) word |= uint32_t{1} << (32 - s.depth + j);
        }
        paths[ordinal] = word;
        continue;
      }
      const uint32_t k = CountInnerCodes(codes, n, s.node) - 1;
      const uint64_t firstChild = 2ull * k + 1;
      if (firstChild + 1 >= n || top + 2 > static_cast<int32_t>(std::size(stack))) continue;
      // Path bit j (level j) is 1 for the first child; a path longer
      // than a word keeps no bits (its leaf gets no word).
      stack[top++] = {static_cast<uint32_t>(firstChild + 1), s.depth + 1, s.bits};
      stack[top++] = {static_cast<uint32_t>(firstChild), s.depth + 1,
                      s.depth < 32 ? (s.bits | (uint32_t{1} << s.depth)) : s.bits};
    }
  }
  q->leafPaths = paths;
  q->leafPathCount = slots;
}

const uint32_t* GetLeafPaths(const VisibilityQuery* q, int32_t* count) {
  if (count != nullptr) *count = q->leafPathCount;
  return q->leafPaths;
}

int32_t FirstCellOfSlot(const VisibilityQuery* q, bool coarse, int32_t slot) {
  const int32_t tile = MapSlotToTile(q->data, slot);
  if (tile < 0) return -1;
  const uint8_t* table = RelativeTable(q->top, coarse ? 60 : 64);
  if (table == nullptr) return -1;
  return LoadI32(table + size_t(tile) * 4);
}

int32_t LocateCameraCell(VisibilityQuery* q, const float camera[3], int32_t* slot, int32_t* cell, int32_t* global) {
  const int32_t s = LocateLeafOrdinal(q, camera);
  const uint8_t* tile = GetTileRecord(q, s);
  if (tile == nullptr) return kCameraOutsideData;
  // A tile without fine cells answers before its leaves are asked for a
  // cell: an expanded container's leaves name none, and it has nothing to
  // walk.
  const int32_t cells = static_cast<int32_t>(LoadU32(tile + 40) & 0xFFFFu);
  if (RelativeTable(tile, 56) == nullptr || cells == 0) {
    for (int k = 0; k < 3; ++k)
      if (!(camera[k] >= LoadF32(tile + 4 * k) && camera[k] <= LoadF32(tile + 16 + 4 * k))) return kCameraOutsideData;
    return kNothingToDo;
  }
  const int32_t c = LeafToCell(tile, LocateLeaf(q, tile, camera), camera);
  if (c < 0) return kCameraOutsideData;
  const int32_t first = FirstCellOfSlot(q, false, s);
  if (c >= cells || first < 0 || int64_t{first} + c >= q->fineCellCount) return kCameraOutsideData;
  *slot = s;
  *cell = c;
  *global = first + c;
  return kQuerySucceeded;
}

namespace {

// The camera in 16-bit fractions of [min, max]: computed in floating point
// and clamped to [-1, 65536] before it becomes an integer, since the walk
// loads tiles the camera is not in (and an out-of-range conversion is
// undefined); -1 and 65536 order correctly against every stored coordinate.
void QuantizeCamera(CellLevel* level, const float camera[3]) {
  for (int k = 0; k < 3; ++k) {
    float v = (camera[k] - level->boundsMin[k]) * static_cast<float>(kQuantizationSteps) /
              (level->boundsMax[k] - level->boundsMin[k]);
    if (!(v >= -1.0f)) v = -1.0f;
    if (v > 65536.0f) v = 65536.0f;
    level->quantizedCamera[k] = static_cast<int32_t>(v);
  }
}

void FinishFrame(CellLevel* level, const float camera[3]) {
  QuantizeCamera(level, camera);
  float step[3];
  for (int k = 0; k < 3; ++k) step[k] = (level->boundsMax[k] - level->boundsMin[k]) * kDequantizationUnit;
  MakeCellDequantization(level->boundsMin, step, &level->dequantization);
}

}  // namespace

bool LoadFineTile(VisibilityQuery* q, CellLevel* level, int32_t slot, const float camera[3]) {
  const uint8_t* tile = GetTileRecord(q, slot);
  if (tile == nullptr) return false;
  const uint8_t* cells = RelativeTable(tile, 56);
  if (cells == nullptr) return false;
  level->coarse = false;
  level->currentSlot = slot;
  level->tile = tile;
  level->cells = cells;
  level->portals = (tile[36] & 8u) != 0 ? nullptr : RelativeTable(tile, 60);
  level->lists = RelativeTable(tile, 64);
  level->cellCount = static_cast<int32_t>(LoadU32(tile + 40) & 0xFFFFu);
  LoadRecordBounds(tile, level->boundsMin, level->boundsMax);
  FinishFrame(level, camera);
  return true;
}

void InitCoarseLevel(VisibilityQuery* q, CellLevel* level, const float camera[3]) {
  level->coarse = true;
  level->currentSlot = -1;
  level->tile = nullptr;
  level->cells = RelativeTable(q->top, 80);
  level->portals = RelativeTable(q->top, 84);
  level->lists = RelativeTable(q->top, 88);
  level->cellCount = level->cells != nullptr ? q->coarseCellCount : 0;
  level->entered = 0;
  LoadRecordBounds(q->top, level->boundsMin, level->boundsMax);
  FinishFrame(level, camera);
}

bool PortalPasses(VisibilityQuery* q, const CellLevel& level, const uint8_t* portal, int32_t* targetSlot,
                  int32_t* targetCell, int32_t* targetGlobal, int32_t globalLimit) {
  const uint32_t w0 = LoadU32(portal), w1 = LoadU32(portal + 4);
  const bool open = PortalIsOpen(w0);
  if (!open) {
    const uint32_t axis = PortalAxis(w0);
    if (axis > 2) return false;
    const int32_t qc = level.quantizedCamera[axis];
    const int32_t c = static_cast<int32_t>(w1 & 0xFFFFu);
    // Seen only from its front, unless the camera is exactly in its plane.
    if (qc != c) {
      const bool kept = PortalFacing(w0) == 0 ? c < qc : c >= qc;
      if (!kept) return false;
    }
  }
  const int32_t slot = static_cast<int32_t>(PortalTargetSlot(w0));
  if (PortalIsExternal(w0)) {
    const uint8_t* target = GetTileRecord(q, slot);
    if (target == nullptr || !PortalGenerationMatches(w0, LoadU32(target + 32))) return false;
  } else if (open && q->gateBits != nullptr) {
    // A gate index the data does not have closes nothing.
    const uint32_t gate = LoadU32(portal + 8);
    if (gate < static_cast<uint32_t>(GetGateCount(q->data)) && !TestBit(q->gateBits, gate)) return false;
  }
  const int32_t first = FirstCellOfSlot(q, level.coarse, slot);
  if (first < 0) return false;
  const int32_t cell = static_cast<int32_t>(PortalTargetCell(w1));
  const int64_t global = int64_t{first} + cell;
  if (global >= globalLimit) return false;
  *targetSlot = slot;
  *targetCell = cell;
  *targetGlobal = static_cast<int32_t>(global);
  return true;
}

}  // namespace orrery::visquery
