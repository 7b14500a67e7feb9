// The links NavigationMesh::AddTile builds: inside a tile, across tile
// borders (both ways), and from off-mesh link polygons to the ground at
// their ends; with the unfiltered tile-local queries they use.
#include <algorithm>
#include <cmath>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationMesh.h"

namespace orrery::nav {

namespace {

const float* PolyVertex(const NavMeshTile* tile, const NavPolygon& poly, int j) {
  return &tile->vertices[poly.verts[j] * 3];
}

// Position across the border: x for directions 0 and 4, z for the other directions.
// BuildTileIndices and FindTouchingPolygons both use it, so stored and queried positions are
// comparable.
float SlabCoordinate(const float* v, int side) { return (side == 0 || side == 4) ? v[0] : v[2]; }

// FindTouchingPolygons runs its binary searches on this order: direction, position across the
// border, then start along it. Polygon and edge break the remaining ties, so the sorted array does
// not depend on how std::sort treats equal elements.
bool BorderEdgeLess(const NavBorderEdge& a, const NavBorderEdge& b) {
  if (a.dir != b.dir) return a.dir < b.dir;
  if (a.coord != b.coord) return a.coord < b.coord;
  if (a.slabMin[0] != b.slabMin[0]) return a.slabMin[0] < b.slabMin[0];
  if (a.poly != b.poly) return a.poly < b.poly;
  return a.edge < b.edge;
}

// One border edge that matched, with the stretch of border it shares with the query edge.
struct TouchingCandidate {
  uint16_t poly;
  uint8_t edge;
  float spanMin;
  float spanMax;
};

}  // namespace

// Counts first, then fills arrays of exactly that size. Old pointers are overwritten without being
// freed, so the slot must not own index arrays on entry. On false an array may already be
// allocated; AddTile frees both and clears the slot.
bool NavigationMesh::BuildTileIndices(NavMeshTile* tile) {
  const NavTileHeader* header = tile->header;
  tile->borderEdges = nullptr;
  tile->groundBounds = nullptr;
  tile->groundBoundsCount = 0;
  tile->groundMaxWidth = 0.0f;
  for (int d = 0; d < 9; ++d) tile->borderEdgeStart[d] = 0;
  for (int d = 0; d < 8; ++d) tile->borderMaxLength[d] = 0.0f;

  int32_t borderCount = 0;
  int32_t groundCount = 0;
  for (int32_t i = 0; i < header->polyCount; ++i) {
    const NavPolygon& poly = tile->polygons[i];
    if (poly.GetType() != kPolyTypeGround) continue;
    ++groundCount;
    for (int j = 0; j < poly.vertCount; ++j) {
      if ((poly.edgeNeighbours[j] & kBorderEdgeBit) != 0) ++borderCount;
    }
  }
  if (borderCount > 0) {
    tile->borderEdges = static_cast<NavBorderEdge*>(NavAlloc(sizeof(NavBorderEdge) * static_cast<size_t>(borderCount)));
    if (tile->borderEdges == nullptr) return false;
    int32_t n = 0;
    for (int32_t i = 0; i < header->polyCount; ++i) {
      const NavPolygon& poly = tile->polygons[i];
      if (poly.GetType() != kPolyTypeGround) continue;
      for (int j = 0; j < poly.vertCount; ++j) {
        if ((poly.edgeNeighbours[j] & kBorderEdgeBit) == 0) continue;
        NavBorderEdge& edge = tile->borderEdges[n++];
        // The low byte is the direction and indexes borderMaxLength, which has eight entries.
        // ValidateTileImage has let only 0, 2, 4 and 6 through.
        const int dir = poly.edgeNeighbours[j] & 0xFF;
        const float* va = PolyVertex(tile, poly, j);
        const float* vb = PolyVertex(tile, poly, (j + 1) % poly.vertCount);
        ComputeEdgeSlab(va, vb, edge.slabMin, edge.slabMax, dir);
        edge.coord = SlabCoordinate(va, dir);
        edge.poly = static_cast<uint16_t>(i);
        edge.edge = static_cast<uint8_t>(j);
        edge.dir = static_cast<uint8_t>(dir);
        const float length = edge.slabMax[0] - edge.slabMin[0];
        // The longest edge per direction tells FindTouchingPolygons how far before the query edge
        // a matching edge can start.
        if (length > tile->borderMaxLength[dir]) tile->borderMaxLength[dir] = length;
      }
    }
    std::sort(tile->borderEdges, tile->borderEdges + borderCount, BorderEdgeLess);
    // Entries of direction d run from borderEdgeStart[d] up to borderEdgeStart[d + 1], which is
    // why there are nine starts. Edges with directions 0, 0 and 4 give 0, 2, 2, 2, 2, 3, 3, 3, 3;
    // an unused direction gets an empty range.
    int32_t k = 0;
    for (int d = 0; d < 8; ++d) {
      tile->borderEdgeStart[d] = k;
      while (k < borderCount && tile->borderEdges[k].dir == d) ++k;
    }
    tile->borderEdgeStart[8] = borderCount;
  }

  // Only a tile without tree nodes needs this index, because QueryPolygonsInTile prefers the tree
  // when there is one.
  if (tile->bvNodes == nullptr && groundCount > 0) {
    tile->groundBounds = static_cast<NavPolyBounds*>(NavAlloc(sizeof(NavPolyBounds) * static_cast<size_t>(groundCount)));
    if (tile->groundBounds == nullptr) return false;
    int32_t n = 0;
    for (int32_t i = 0; i < header->polyCount; ++i) {
      const NavPolygon& poly = tile->polygons[i];
      if (poly.GetType() != kPolyTypeGround) continue;
      NavPolyBounds& bounds = tile->groundBounds[n++];
      VecCopy(bounds.bmin, PolyVertex(tile, poly, 0));
      VecCopy(bounds.bmax, PolyVertex(tile, poly, 0));
      for (int j = 1; j < poly.vertCount; ++j) {
        VecMin(bounds.bmin, PolyVertex(tile, poly, j));
        VecMax(bounds.bmax, PolyVertex(tile, poly, j));
      }
      bounds.poly = static_cast<uint16_t>(i);
      // The greatest x width plays the same part for QueryPolygonsInTile as borderMaxLength does
      // for border edges: it bounds how far back a search by minimum x must begin.
      const float width = bounds.bmax[0] - bounds.bmin[0];
      if (width > tile->groundMaxWidth) tile->groundMaxWidth = width;
    }
    std::sort(tile->groundBounds, tile->groundBounds + groundCount, [](const NavPolyBounds& a, const NavPolyBounds& b) {
      return a.bmin[0] != b.bmin[0] ? a.bmin[0] < b.bmin[0] : a.poly < b.poly;
    });
    tile->groundBoundsCount = groundCount;
  }
  return true;
}

// Pops the head of the tile's free list, which is threaded through the next fields of the unused
// link records. The result is an index into tile->links, or kNullLink when the capacity is used
// up.
uint32_t NavigationMesh::AllocLink(NavMeshTile* tile) {
  if (tile->freeLinkHead == kNullLink) return kNullLink;
  const uint32_t link = tile->freeLinkHead;
  tile->freeLinkHead = tile->links[link].next;
  return link;
}

// The record comes from the pool of the tile that owns poly, so tile and poly must belong
// together, while ref may name a polygon of another tile. New links go to the front of the list,
// so the last one added is the first one walked.
void NavigationMesh::AddLink(NavMeshTile* tile, NavPolygon* poly, NavPolyRef ref, uint8_t edge, uint8_t side,
                             uint8_t bmin, uint8_t bmax) {
  // No free record: the connection is silently missing.
  const uint32_t index = AllocLink(tile);
  if (index == kNullLink) return;
  NavLink& link = tile->links[index];
  link.ref = ref;
  link.edge = edge;
  link.side = side;
  link.bmin = bmin;
  link.bmax = bmax;
  link.next = poly->firstLink;
  poly->firstLink = index;
}

// Must run before any other linking of the tile, because it resets every polygon's list and would
// drop links added earlier. Edges are taken from last to first so that, with AddLink pushing to
// the front, the finished list runs in rising edge order.
void NavigationMesh::ConnectInternalLinks(NavMeshTile* tile) {
  const NavPolyRef base = GetPolyRefBase(tile);
  for (int32_t i = 0; i < tile->header->polyCount; ++i) {
    NavPolygon* poly = &tile->polygons[i];
    // Reset before the type test, so that off-mesh polygons also start with an empty list for
    // AttachOwnOffMeshLinks to fill.
    poly->firstLink = kNullLink;
    if (poly->GetType() != kPolyTypeGround) continue;
    for (int j = poly->vertCount - 1; j >= 0; --j) {
      const uint16_t neighbour = poly->edgeNeighbours[j];
      // Neighbours are stored as polygon index plus one: 0 means no neighbour and 5 means polygon
      // 4. Border edges hold a direction instead of an index and are left to ConnectExternalLinks.
      if (neighbour == 0 || (neighbour & kBorderEdgeBit) != 0) continue;
      AddLink(tile, poly, base | static_cast<NavPolyRef>(neighbour - 1), static_cast<uint8_t>(j), kLinkSideInternal,
              0, 0);
    }
  }
}

// Finds the polygons of tile whose border edges on the given side overlap the edge va-vb, and
// writes the shared span of each as a pair in outSpans, which needs room for 2 * maxCount floats.
// The tile's sorted border edges are narrowed by position across the border, then by start along
// it, before the exact slab test.
int NavigationMesh::FindTouchingPolygons(const float* va, const float* vb, const NavMeshTile* tile, int side,
                                         NavPolyRef* outRefs, float* outSpans, int maxCount) const {
  if (side < 0 || side > 7 || tile->borderEdges == nullptr) return 0;
  float amin[2], amax[2];
  ComputeEdgeSlab(va, vb, amin, amax, side);
  const float apos = SlabCoordinate(va, side);
  const float climb = tile->header->climbTolerance;

  const NavBorderEdge* begin = tile->borderEdges + tile->borderEdgeStart[side];
  const NavBorderEdge* end = tile->borderEdges + tile->borderEdgeStart[side + 1];
  // Edges across the border within the tolerance, then along it from the
  // first one whose far end can reach the query edge.
  const NavBorderEdge* it =
      std::lower_bound(begin, end, apos - kStitchTolerance, [](const NavBorderEdge& e, float v) { return e.coord < v; });
  // An edge starting before this point ends short of the query edge. With a query edge starting at
  // 10 and a longest stored edge of 4, nothing starting below 6 minus the tolerance can reach it.
  const float reach = amin[0] - kStitchTolerance - tile->borderMaxLength[side];

  // Cannot overflow: each examined edge adds at most one candidate, and both loops stop at
  // kMaxBorderEdgeCandidates examined edges.
  TouchingCandidate found[kMaxBorderEdgeCandidates];
  int foundCount = 0;
  int examined = 0;
  while (it != end && it->coord <= apos + kStitchTolerance && examined < kMaxBorderEdgeCandidates) {
    // One run of edges at the same position across the border.
    const float coord = it->coord;
    // Starts along the border are sorted only among edges of equal coord, so the second binary
    // search has to be done separately for each run.
    const NavBorderEdge* runEnd =
        std::upper_bound(it, end, coord, [](float v, const NavBorderEdge& e) { return v < e.coord; });
    const NavBorderEdge* e = std::lower_bound(it, runEnd, reach, [](const NavBorderEdge& x, float v) {
      return x.slabMin[0] < v;
    });
    for (; e != runEnd && e->slabMin[0] <= amax[0] + kStitchTolerance && examined < kMaxBorderEdgeCandidates; ++e) {
      ++examined;
      if (!EdgeSlabsOverlap(amin, amax, e->slabMin, e->slabMax, kStitchTolerance, climb)) continue;
      TouchingCandidate& c = found[foundCount++];
      c.poly = e->poly;
      c.edge = e->edge;
      // The shared stretch is the later start and the earlier end: a query from 2 to 8 against an
      // edge from 5 to 12 gives 5 to 8.
      c.spanMin = std::max(amin[0], e->slabMin[0]);
      c.spanMax = std::min(amax[0], e->slabMax[0]);
    }
    it = runEnd;
  }
  // Results in polygon order, each polygon with its first matching edge.
  std::sort(found, found + foundCount, [](const TouchingCandidate& a, const TouchingCandidate& b) {
    return a.poly != b.poly ? a.poly < b.poly : a.edge < b.edge;
  });
  const NavPolyRef base = GetPolyRefBase(tile);
  int n = 0;
  for (int i = 0; i < foundCount && n < maxCount; ++i) {
    // Sorting put edges of one polygon next to each other, so comparing with the previous
    // candidate is enough. Only the lowest-numbered matching edge supplies the span.
    if (i > 0 && found[i].poly == found[i - 1].poly) continue;
    outRefs[n] = base | found[i].poly;
    outSpans[n * 2] = found[i].spanMin;
    outSpans[n * 2 + 1] = found[i].spanMax;
    ++n;
  }
  return n;
}

// Adds links in one direction only, from polygons of tile to polygons of target; AddTile calls it
// a second time with the tiles swapped. Side -1 accepts border edges of every direction, which is
// how layers of the same column are joined.
void NavigationMesh::ConnectExternalLinks(NavMeshTile* tile, NavMeshTile* target, int side) {
  for (int32_t i = 0; i < tile->header->polyCount; ++i) {
    NavPolygon* poly = &tile->polygons[i];
    if (poly->GetType() != kPolyTypeGround) continue;
    for (int j = 0; j < poly->vertCount; ++j) {
      if ((poly->edgeNeighbours[j] & kBorderEdgeBit) == 0) continue;
      const int dir = poly->edgeNeighbours[j] & 0xFF;
      if (side != -1 && dir != side) continue;
      const float* va = PolyVertex(tile, *poly, j);
      const float* vb = PolyVertex(tile, *poly, (j + 1) % poly->vertCount);
      NavPolyRef neighbours[kTouchingPolygonsPerEdge];
      float spans[kTouchingPolygonsPerEdge * 2];
      // An edge facing one way meets edges facing the opposite way, four steps round the eight
      // directions: 0 looks up 4, and 6 looks up 2.
      const int count = FindTouchingPolygons(va, vb, target, (dir + 4) % 8, neighbours, spans, kTouchingPolygonsPerEdge);
      for (int k = 0; k < count; ++k) {
        uint8_t bmin = 0;
        uint8_t bmax = 0;
        if (dir == 0 || dir == 4 || dir == 2 || dir == 6) {
          // A border facing along x runs along z, and the other way round, so the span is measured
          // on the axis the border follows.
          const int axis = (dir == 0 || dir == 4) ? 2 : 0;
          const float length = vb[axis] - va[axis];
          float t0 = length != 0.0f ? (spans[k * 2] - va[axis]) / length : 0.0f;
          float t1 = length != 0.0f ? (spans[k * 2 + 1] - va[axis]) / length : 0.0f;
          // The edge may run against the axis. From z = 10 to z = 0 with a span of 2 to 5, the
          // fractions come out as 0.8 and 0.5; swapped and scaled they are stored as 127 and 204.
          if (t0 > t1) std::swap(t0, t1);
          t0 = Clamp(t0, 0.0f, 1.0f);
          t1 = Clamp(t1, 0.0f, 1.0f);
          bmin = static_cast<uint8_t>(t0 * 255.0f);
          bmax = static_cast<uint8_t>(t1 * 255.0f);
        }
        AddLink(tile, poly, neighbours[k], static_cast<uint8_t>(j), static_cast<uint8_t>(dir), bmin, bmax);
      }
    }
  }
}

// Links each off-mesh polygon to the ground near its start, and near its end only when that end is
// marked as lying in this tile. Ends in neighbouring tiles are handled by
// ConnectExternalOffMeshLinks. An end with no ground in reach gets no link.
void NavigationMesh::AttachOwnOffMeshLinks(NavMeshTile* tile) {
  const NavPolyRef base = GetPolyRefBase(tile);
  for (int32_t k = 0; k < tile->header->offMeshLinkCount; ++k) {
    NavOffMeshLink& link = tile->offMeshLinks[k];
    NavPolygon* poly = &tile->polygons[link.poly];
    const float extents[3] = {link.radius, tile->header->climbTolerance, link.radius};
    for (int i = 0; i < 2; ++i) {
      if (i == 1 && link.side != kOffMeshSideOwnTile) continue;
      const float* pos = i == 0 ? link.startPos : link.endPos;
      float nearest[3];
      const NavPolyRef ref = FindNearestPolyInTile(tile, pos, extents, nearest);
      if (ref == 0) continue;
      const float dx = nearest[0] - pos[0];
      const float dz = nearest[2] - pos[2];
      // The search box has corners beyond the radius, so the horizontal distance is tested again.
      // With radius 2, a point 1.5 away on both x and z fits the box, but 4.5 exceeds 4 and it is
      // refused.
      if (dx * dx + dz * dz > link.radius * link.radius) continue;
      // The polygon's vertex moves onto the ground found, written straight into the tile image;
      // the position in the link record stays as it was.
      VecCopy(&tile->vertices[poly->verts[i] * 3], nearest);
      // The edge number records which end the link serves, 0 for the start and 1 for the end.
      // GetOffMeshLinkEndPoints depends on this to tell the travel direction.
      AddLink(tile, poly, ref, static_cast<uint8_t>(i), kLinkSideInternal, 0, 0);
      // The ground at the start can always lead into the link. The ground at the end leads back
      // into it only for links that work both ways.
      if (i == 0 || (link.linkFlags & kOffMeshBothWays) != 0) {
        NavPolygon* landing = &tile->polygons[DecodePolyIdPoly(ref)];
        AddLink(tile, landing, base | link.poly, kLinkEdgeToOffMesh, kLinkSideInternal, 0, 0);
      }
    }
  }
}

// Handles links owned by target whose end lies in tile, which is the reverse of what the parameter
// order may suggest. The ground search runs in tile, while the snapped vertex and the outgoing
// link are stored in target.
void NavigationMesh::ConnectExternalOffMeshLinks(NavMeshTile* tile, NavMeshTile* target, int side) {
  // A link stores the direction from its own tile to its end. Seen from tile, target lies on side,
  // so a link in target must point the other way: side 2 gives 6, and side 5 gives 1.
  const uint8_t opposite = static_cast<uint8_t>((side - 4) & 7);
  const NavPolyRef targetBase = GetPolyRefBase(target);
  for (int32_t k = 0; k < target->header->offMeshLinkCount; ++k) {
    NavOffMeshLink& link = target->offMeshLinks[k];
    if (link.side != opposite) continue;
    NavPolygon* poly = &target->polygons[link.poly];
    const float extents[3] = {link.radius, target->header->climbTolerance, link.radius};
    float nearest[3];
    const NavPolyRef ref = FindNearestPolyInTile(tile, link.endPos, extents, nearest);
    if (ref == 0) continue;
    const float dx = nearest[0] - link.endPos[0];
    const float dz = nearest[2] - link.endPos[2];
    if (dx * dx + dz * dz > link.radius * link.radius) continue;
    VecCopy(&target->vertices[poly->verts[1] * 3], nearest);
    AddLink(target, poly, ref, 1, opposite, 0, 0);
    if ((link.linkFlags & kOffMeshBothWays) != 0) {
      NavPolygon* landing = &tile->polygons[DecodePolyIdPoly(ref)];
      // The way back starts at a ground polygon of tile, so this record uses tile's link pool, not
      // target's.
      AddLink(tile, landing, targetBase | link.poly, kLinkEdgeToOffMesh, static_cast<uint8_t>(side & 0xFF), 0, 0);
    }
  }
}

// Fills out with polygons whose bounds overlap the box, at most maxCount of them, and returns how
// many were written. Touching bounds count as overlap. The order is that of the tree leaves, or
// rising polygon index without a tree.
int NavigationMesh::QueryPolygonsInTile(const NavMeshTile* tile, const float* qmin, const float* qmax,
                                        NavPolyRef* out, int maxCount) const {
  if (tile == nullptr || tile->header == nullptr || maxCount <= 0) return 0;
  const NavTileHeader* header = tile->header;
  const NavPolyRef base = GetPolyRefBase(tile);
  int n = 0;
  if (tile->bvNodes != nullptr) {
    const float scale = header->boundsQuantScale;
    int bmin[3], bmax[3];
    for (int i = 0; i < 3; ++i) {
      // Clamping to the tile bounds keeps the offsets from going negative and no larger than the
      // tile extent, whose scaled size ValidateTileImage has limited, so the casts to int stay in
      // range.
      const float lo = Clamp(qmin[i], header->bmin[i], header->bmax[i]);
      const float hi = Clamp(qmax[i], header->bmin[i], header->bmax[i]);
      // Not-a-number query values clamp to nothing useful: take the bounds.
      const float loOffset = std::isnan(lo) ? 0.0f : lo - header->bmin[i];
      const float hiOffset = std::isnan(hi) ? header->bmax[i] - header->bmin[i] : hi - header->bmin[i];
      // The box is widened, not rounded to nearest: the minimum goes down to an even number and
      // the maximum up to an odd one. With scale 10 and an offset of 1.37 on both sides, the range
      // becomes 12 to 15.
      bmin[i] = static_cast<int>(scale * loOffset) & 0xFFFE;
      bmax[i] = static_cast<int>(scale * hiOffset + 1.0f) | 1;
    }
    int i = 0;
    const int end = header->bvNodeCount;
    // Walks the tree without a stack. A leaf has an index of 0 or more and an overlapping inner
    // node leads to the next entry; an inner node that misses skips its subtree by the negated
    // index, so node 3 with index -5 continues at 8.
    while (i < end) {
      const NavBvNode& node = tile->bvNodes[i];
      const bool overlap = bmin[0] <= node.bmax[0] && bmax[0] >= node.bmin[0] && bmin[1] <= node.bmax[1] &&
                           bmax[1] >= node.bmin[1] && bmin[2] <= node.bmax[2] && bmax[2] >= node.bmin[2];
      const bool leaf = node.index >= 0;
      if (leaf && overlap && n < maxCount) out[n++] = base | static_cast<NavPolyRef>(node.index);
      if (overlap || leaf) ++i;
      else i += -node.index;
    }
    return n;
  }

  // Without a tree: the ground polygons whose vertex bounds meet the box,
  // in polygon order, found through the tile's index by minimum x.
  if (tile->groundBounds == nullptr) return 0;
  const NavPolyBounds* begin = tile->groundBounds;
  const NavPolyBounds* end = begin + tile->groundBoundsCount;
  // A polygon whose minimum x lies further back than the greatest width cannot reach the box, so
  // the scan can begin here and stop once minimum x passes the box.
  const float from = qmin[0] - tile->groundMaxWidth;
  const NavPolyBounds* it =
      std::lower_bound(begin, end, from, [](const NavPolyBounds& b, float v) { return b.bmin[0] < v; });
  uint16_t found[kMaxPolygonCandidates];
  int foundCount = 0;
  for (int examined = 0; it != end && it->bmin[0] <= qmax[0] && examined < kMaxPolygonCandidates; ++it, ++examined) {
    if (qmin[0] <= it->bmax[0] && qmax[0] >= it->bmin[0] && qmin[1] <= it->bmax[1] && qmax[1] >= it->bmin[1] &&
        qmin[2] <= it->bmax[2] && qmax[2] >= it->bmin[2])
      found[foundCount++] = it->poly;
  }
  std::sort(found, found + foundCount);
  for (int i = 0; i < foundCount && n < maxCount; ++i) out[n++] = base | found[i];
  return n;
}

// Splits the polygon into a fan of triangles around vertex 0 and keeps the nearest point; five
// vertices give 0-1-2, 0-2-3 and 0-3-4. Heights come from these triangles, not from the detail
// mesh. Vertex 0 is the result if no triangle gives a smaller distance.
void NavigationMesh::ClosestPointOnPolyInTile(const NavMeshTile* tile, int polyIndex, const float* pos,
                                              float* outPoint) const {
  const NavPolygon& poly = tile->polygons[polyIndex];
  float best = INFINITY;
  VecCopy(outPoint, PolyVertex(tile, poly, 0));
  for (int j = 1; j + 1 < poly.vertCount; ++j) {
    float point[3];
    NearestPointOnTriangle(point, pos, PolyVertex(tile, poly, 0), PolyVertex(tile, poly, j),
                           PolyVertex(tile, poly, j + 1));
    const float d = VecDistanceSq(pos, point);
    if (d < best) {
      best = d;
      VecCopy(outPoint, point);
    }
  }
}

// Returns 0 and leaves outPoint untouched when no polygon qualifies. The box only selects by
// bounds, so the nearest point itself may lie outside it; the off-mesh callers therefore check the
// radius again. On equal distances the first polygon returned by the query wins.
NavPolyRef NavigationMesh::FindNearestPolyInTile(const NavMeshTile* tile, const float* center, const float* extents,
                                                 float* outPoint) const {
  float qmin[3], qmax[3];
  for (int i = 0; i < 3; ++i) {
    qmin[i] = center[i] - extents[i];
    qmax[i] = center[i] + extents[i];
  }
  NavPolyRef polys[kNearestPolyCandidates];
  const int count = QueryPolygonsInTile(tile, qmin, qmax, polys, kNearestPolyCandidates);
  NavPolyRef nearest = 0;
  float nearestDistance = INFINITY;
  for (int i = 0; i < count; ++i) {
    float point[3];
    ClosestPointOnPolyInTile(tile, static_cast<int>(DecodePolyIdPoly(polys[i])), center, point);
    const float d = VecDistanceSq(center, point);
    if (d < nearestDistance) {
      nearestDistance = d;
      nearest = polys[i];
      if (outPoint != nullptr) VecCopy(outPoint, point);
    }
  }
  return nearest;
}

}  // namespace orrery::nav
