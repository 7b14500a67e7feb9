// The questions of a query that do not search: polygons in a box, the
// nearest polygon, closest points and heights, portals, walls and the
// neighbourhood of an agent.
#include <algorithm>
#include <cmath>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationMesh.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery::nav {

namespace {

// A polygon stores indices into its tile's shared vertex array, three floats to a vertex, so index
// 5 starts at float 15. The pointer returned aims into the tile's own data, and j must be below
// the polygon's vertCount.
const float* Vertex(const NavMeshTile* tile, const NavPolygon* poly, int j) {
  return &tile->vertices[poly->verts[j] * 3];
}

// Each component is read before it is written and none depends on another, so out may be the same
// array as a or b. t is used as given, without a clamp.
void Lerp(float* out, const float* a, const float* b, float t) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] + (b[k] - a[k]) * t;
}

bool AnyNaN(const float* v) { return std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]); }

// The gate for references handed in by a caller. False covers both a query without a mesh and a
// reference the mesh refuses; tile and poly may be used only after true. References the mesh gave
// out itself go through the unchecked lookup instead.
bool Decode(const NavigationMesh* mesh, NavPolyRef ref, const NavMeshTile** tile, const NavPolygon** poly) {
  return mesh != nullptr && StatusSucceeded(mesh->GetTileAndPolyByRef(ref, tile, poly));
}

}  // namespace

// Needs room for three floats per vertex; the callers here pass arrays of kMaxPolyVerts * 3.
int NavigationQuery::GetPolyVerts(const NavMeshTile* tile, const NavPolygon* poly, float* outVerts) const {
  for (int j = 0; j < poly->vertCount; ++j) {
    const float* v = Vertex(tile, poly, j);
    outVerts[j * 3] = v[0];
    outVerts[j * 3 + 1] = v[1];
    outVerts[j * 3 + 2] = v[2];
  }
  return poly->vertCount;
}

// Needs one slot per vertex of the polygon; an edge without a link is left at zero. Where several
// links share an edge, the last one in the chain is the one kept. A link whose edge number is not
// below vertCount is ignored, which keeps the write inside that room.
void NavigationQuery::GetEdgeNeighbourRefs(const NavMeshTile* tile, const NavPolygon* poly, NavPolyRef* outRefs) const {
  for (int j = 0; j < poly->vertCount; ++j) outRefs[j] = 0;
  for (uint32_t i = poly->firstLink; i != kNullLink; i = tile->links[i].next) {
    const NavLink& link = tile->links[i];
    if (link.edge < poly->vertCount) outRefs[link.edge] = link.ref;
  }
}

bool NavigationQuery::GetPolyEdge(NavPolyRef ref, int edge, float* outA, float* outB) const {
  const NavMeshTile* tile;
  const NavPolygon* poly;
  if (!Decode(mesh_, ref, &tile, &poly) || edge < 0 || edge >= poly->vertCount) return false;
  VecCopy(outA, Vertex(tile, poly, edge));
  // The modulo closes the ring: in a polygon of five vertices, edge 4 runs from vertex 4 back to
  // vertex 0.
  VecCopy(outB, Vertex(tile, poly, (edge + 1) % poly->vertCount));
  return true;
}

// Returns how many references were written, at most maxCount. A tile with a bounding-volume tree
// is walked here; for one without, the mesh gathers candidates and only the filter is applied
// here. The filter pointer is used without a check, so callers must have one.
int NavigationQuery::QueryPolygonsInTile(const NavMeshTile* tile, const float* qmin, const float* qmax,
                                         const NavQueryFilter* filter, NavPolyRef* out, int maxCount) const {
  if (mesh_ == nullptr || tile == nullptr || tile->header == nullptr || maxCount <= 0) return 0;
  // A box with a coordinate that is not a number holds nothing.
  if (AnyNaN(qmin) || AnyNaN(qmax)) return 0;
  const NavTileHeader* header = tile->header;
  const NavPolyRef base = mesh_->GetPolyRefBase(tile);
  int n = 0;
  if (tile->bvNodes != nullptr) {
    // A box that misses the tile's bounds would clamp onto their face and
    // meet every polygon there: it meets nothing.
    for (int i = 0; i < 3; ++i) {
      if (qmin[i] > header->bmax[i] || qmax[i] < header->bmin[i]) return 0;
    }
    const float scale = header->boundsQuantScale;
    int bmin[3], bmax[3];
    for (int i = 0; i < 3; ++i) {
      // Clamped to the tile first: an infinite or huge box never reaches
      // the conversion beyond the tile's own range.
      const float lo = Clamp(qmin[i], header->bmin[i], header->bmax[i]) - header->bmin[i];
      const float hi = Clamp(qmax[i], header->bmin[i], header->bmax[i]) - header->bmin[i];
      // Rounds outward, the low end to an even number and the high end to an odd one, so
      // quantising can only grow the box. With a scale of 10, lo 1.37 gives 13 and then 12, while
      // hi 2.04 gives 21, which is odd already.
      bmin[i] = static_cast<int>(scale * lo) & 0xFFFE;
      bmax[i] = static_cast<int>(scale * hi + 1.0f) | 1;
    }
    int i = 0;
    const int end = header->bvNodeCount;
    // The tree lies flat in the array and is walked without a stack. An index of zero or more
    // marks a leaf and names its polygon. A negative one tells how many nodes to skip when the box
    // misses the branch: at node 3 with index -7 the walk goes on at node 10. A hit simply steps
    // to the next node.
    while (i < end) {
      const NavBvNode& node = tile->bvNodes[i];
      const bool overlap = bmin[0] <= node.bmax[0] && bmax[0] >= node.bmin[0] && bmin[1] <= node.bmax[1] &&
                           bmax[1] >= node.bmin[1] && bmin[2] <= node.bmax[2] && bmax[2] >= node.bmin[2];
      const bool leaf = node.index >= 0;
      if (leaf && overlap && node.index < header->polyCount) {
        const NavPolyRef ref = base | static_cast<NavPolyRef>(node.index);
        if (filter->PassFilter(ref, tile, &tile->polygons[node.index])) {
          out[n++] = ref;
          if (n >= maxCount) return n;
        }
      }
      if (overlap || leaf) ++i;
      else i += -node.index;
    }
    return n;
  }
  // The filter runs after the gathering, so this array limits the candidates looked at, not the
  // polygons accepted.
  NavPolyRef found[kMaxPolygonCandidates];
  const int count = mesh_->QueryPolygonsInTile(tile, qmin, qmax, found, kMaxPolygonCandidates);
  for (int i = 0; i < count && n < maxCount; ++i) {
    const NavPolygon* poly = &tile->polygons[mesh_->DecodePolyIdPoly(found[i])];
    if (filter->PassFilter(found[i], tile, poly)) out[n++] = found[i];
  }
  return n;
}

// The box reaches extents to either side of center. A box that holds nothing is a success with a
// count of zero. Filling the output is also a success, with BufferTooSmall added, and that flag is
// raised even on an exact fit: eight matches with maxCount 8 set it, because the walk stops as
// soon as the last slot is taken.
NavStatus NavigationQuery::QueryPolygons(const float* center, const float* extents, const NavQueryFilter* filter,
                                         NavPolyRef* outRefs, int* outCount, int maxCount) const {
  if (mesh_ == nullptr || center == nullptr || extents == nullptr || filter == nullptr || outRefs == nullptr ||
      outCount == nullptr)
    return Failure | InvalidParam;
  *outCount = 0;
  float bmin[3], bmax[3];
  for (int i = 0; i < 3; ++i) {
    bmin[i] = center[i] - extents[i];
    bmax[i] = center[i] + extents[i];
  }
  if (AnyNaN(bmin) || AnyNaN(bmax)) return Success;
  int32_t minX, minY, maxX, maxY;
  mesh_->CalcTileLocation(bmin, &minX, &minY);
  mesh_->CalcTileLocation(bmax, &maxX, &maxY);
  if (minX > maxX || minY > maxY) return Success;

  int n = 0;
  // Appends the matches of the tiles at one cell behind those already written. False means the
  // output is full, and both walks below stop on it.
  auto queryCell = [&](int32_t x, int32_t y) -> bool {
    const NavMeshTile* tiles[kQueryTilesPerCell];
    const int count = mesh_->GetTilesAt(x, y, tiles, kQueryTilesPerCell);
    for (int j = 0; j < count; ++j) {
      n += QueryPolygonsInTile(tiles[j], bmin, bmax, filter, outRefs + n, maxCount - n);
      if (n >= maxCount) return false;
    }
    return true;
  };

  // A box wider than the mesh has slots walks the tiles the mesh holds, in
  // the same row-then-column order, instead of every cell it spans.
  const int64_t columns = int64_t{maxX} - minX + 1;
  const int64_t rows = int64_t{maxY} - minY + 1;
  const int64_t slotCount = mesh_->GetMaxTiles();
  // Each span is at most 2^32, so the product is taken only once both are
  // known to be small.
  if (columns <= slotCount && rows <= slotCount && columns * rows <= slotCount) {
    for (int32_t y = minY; y <= maxY; ++y) {
      for (int32_t x = minX; x <= maxX; ++x) {
        if (!queryCell(x, y)) {
          *outCount = n;
          return Success | BufferTooSmall;
        }
        // With maxX at INT32_MAX the loop condition could never turn false and the increment would
        // overflow, so the last column leaves by hand. The row loop does the same.
        if (x == INT32_MAX) break;
      }
      if (y == INT32_MAX) break;
    }
    *outCount = n;
    return Success;
  }

  const int32_t slots = mesh_->GetMaxTiles();
  // A slot adds at most one key, so one entry per slot is enough.
  uint64_t* keys = static_cast<uint64_t*>(NavAlloc(sizeof(uint64_t) * static_cast<size_t>(slots)));
  if (keys == nullptr) return Failure | OutOfMemory;
  int keyCount = 0;
  for (int32_t i = 0; i < slots; ++i) {
    const NavMeshTile* tile = mesh_->GetTile(i);
    if (tile == nullptr || tile->header == nullptr) continue;
    const int32_t x = tile->header->x;
    const int32_t y = tile->header->y;
    if (x < minX || x > maxX || y < minY || y > maxY) continue;
    // Row in the high half and column in the low half, so a plain sort gives row-then-column
    // order. Subtracting INT32_MIN keeps negative coordinates ahead of positive ones once
    // unsigned: -1 becomes 0x7FFFFFFF and 0 becomes 0x80000000.
    keys[keyCount++] = (static_cast<uint64_t>(int64_t{y} - INT32_MIN) << 32) | static_cast<uint64_t>(int64_t{x} - INT32_MIN);
  }
  std::sort(keys, keys + keyCount);
  NavStatus status = Success;
  for (int i = 0; i < keyCount; ++i) {
    // Tiles that share a cell produce equal keys, which the sort places side by side. queryCell
    // asks for the tiles of the whole cell, so a second visit would report the same polygons
    // twice.
    if (i > 0 && keys[i] == keys[i - 1]) continue;
    const int32_t y = static_cast<int32_t>(static_cast<int64_t>(keys[i] >> 32) + INT32_MIN);
    const int32_t x = static_cast<int32_t>(static_cast<int64_t>(keys[i] & 0xFFFFFFFFu) + INT32_MIN);
    if (!queryCell(x, y)) {
      status = Success | BufferTooSmall;
      // Leaves the loop instead of returning, so the keys are freed on this path too.
      break;
    }
  }
  NavFree(keys);
  *outCount = n;
  return status;
}

// Ranks the polygons of the box by the distance from center to the closest point on each,
// comparing no more than kNearestPolyQueryRoom of them. Finding none is still a success: outRef is
// then zero and outPoint is left untouched, so callers must look at the reference and not only at
// the status.
NavStatus NavigationQuery::FindNearestPoly(const float* center, const float* extents, const NavQueryFilter* filter,
                                           NavPolyRef* outRef, float* outPoint) const {
  if (outRef == nullptr) return Failure | InvalidParam;
  *outRef = 0;
  NavPolyRef polys[kNearestPolyQueryRoom];
  int count = 0;
  const NavStatus status = QueryPolygons(center, extents, filter, polys, &count, kNearestPolyQueryRoom);
  if (StatusFailed(status)) return status;
  NavPolyRef nearest = 0;
  float nearestDistance = kLargestFloat;
  float nearestPoint[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < count; ++i) {
    // The polygons come from the query just made: valid references.
    const NavMeshTile* tile;
    const NavPolygon* poly;
    mesh_->GetTileAndPolyByRefUnchecked(polys[i], &tile, &poly);
    float point[3];
    ClosestPointOn(polys[i], tile, poly, center, point);
    const float d = VecDistanceSq(center, point);
    // The strict comparison keeps the earlier polygon on a tie, so the result follows the order of
    // the query.
    if (d < nearestDistance) {
      nearestDistance = d;
      nearest = polys[i];
      VecCopy(nearestPoint, point);
    }
  }
  if (nearest != 0 && outPoint != nullptr) VecCopy(outPoint, nearestPoint);
  *outRef = nearest;
  return Success;
}

// Works on the outline alone. A position inside comes back unchanged, its height included; one
// outside moves to the nearest edge and takes its height from the line between that edge's two
// vertices. The detail surface is not consulted, unlike in ClosestPointOnPoly.
NavStatus NavigationQuery::ClosestPointOnPolyBoundary(NavPolyRef ref, const float* pos, float* outClosest) const {
  const NavMeshTile* tile;
  const NavPolygon* poly;
  if (!Decode(mesh_, ref, &tile, &poly)) return Failure | InvalidParam;
  float verts[kMaxPolyVerts * 3];
  float dist[kMaxPolyVerts];
  float t[kMaxPolyVerts];
  const int n = GetPolyVerts(tile, poly, verts);
  // True means pos is inside. Otherwise dist[j] and t[j] describe the edge from vertex j to the
  // next one: how far it is, squared, and where along it the nearest point lies.
  if (PolygonEdgeDistancesSq(pos, verts, n, dist, t)) {
    VecCopy(outClosest, pos);
    return Success;
  }
  int best = 0;
  for (int j = 1; j < n; ++j) {
    if (dist[j] < dist[best]) best = j;
  }
  Lerp(outClosest, &verts[best * 3], &verts[((best + 1) % n) * 3], t[best]);
  return Success;
}

// Reports no failure: if the reference cannot be decoded, outClosest keeps what it held, so the
// caller should fill it beforehand.
void NavigationQuery::ClosestPointOnGroundPoly(NavPolyRef ref, const float* pos, float* outClosest) const {
  const NavMeshTile* tile;
  const NavPolygon* poly;
  if (!Decode(mesh_, ref, &tile, &poly)) return;
  ClosestPointOn(ref, tile, poly, pos, outClosest);
}

// Works in two steps for a polygon with a surface: first the position is brought inside the
// outline, then the height is looked up there. An off-mesh link has no surface, so the answer is
// whichever end is nearer, the second one on a tie.
void NavigationQuery::ClosestPointOn(NavPolyRef ref, const NavMeshTile* tile, const NavPolygon* poly, const float* pos,
                                     float* outClosest) const {
  if (poly->GetType() == kPolyTypeOffMeshLink) {
    const float* v0 = Vertex(tile, poly, 0);
    const float* v1 = Vertex(tile, poly, 1);
    VecCopy(outClosest, VecDistanceSq(pos, v1) > VecDistanceSq(pos, v0) ? v0 : v1);
    return;
  }
  float verts[kMaxPolyVerts * 3];
  float dist[kMaxPolyVerts];
  float t[kMaxPolyVerts];
  const int n = GetPolyVerts(tile, poly, verts);
  float closest[3];
  VecCopy(closest, pos);
  if (!PolygonEdgeDistancesSq(pos, verts, n, dist, t)) {
    int best = 0;
    for (int j = 1; j < n; ++j) {
      if (dist[j] < dist[best]) best = j;
    }
    Lerp(closest, &verts[best * 3], &verts[((best + 1) % n) * 3], t[best]);
  }
  float h;
  // The height is asked at the clamped point, since pos itself may lie outside every triangle. The
  // fan over the outline is a second attempt made only in tiles flagged for overlapping detail. If
  // no height is found, the point keeps the one it has, from pos or from the edge.
  if (StatusSucceeded(PolyHeightOf(ref, tile, poly, closest, &h))) {
    closest[1] = h;
  } else if ((tile->header->tileFlags & kTileFlagOverlappingDetail) != 0 &&
             StatusSucceeded(GetPolyHeightFan(tile, poly, closest, &h))) {
    closest[1] = h;
  }
  VecCopy(outClosest, closest);
}

NavStatus NavigationQuery::ClosestPointOnPoly(NavPolyRef ref, const float* pos, float* outClosest) const {
  const NavMeshTile* tile;
  const NavPolygon* poly;
  if (!Decode(mesh_, ref, &tile, &poly)) return Failure | InvalidParam;
  ClosestPointOn(ref, tile, poly, pos, outClosest);
  return Success;
}

// Reads the detail mesh even when a height provider is set; GetPolyHeight is the call that prefers
// the provider.
NavStatus NavigationQuery::GetPolyHeightDetail(NavPolyRef ref, const float* pos, float* outHeight) const {
  const NavMeshTile* tile;
  const NavPolygon* poly;
  if (outHeight == nullptr || !Decode(mesh_, ref, &tile, &poly)) return Failure | InvalidParam;
  return DetailHeightOf(tile, poly, pos, outHeight);
}

NavStatus NavigationQuery::DetailHeightOf(const NavMeshTile* tile, const NavPolygon* poly, const float* pos,
                                          float* outHeight) const {
  // Detail meshes run parallel to the polygons, so the polygon's position in the tile's array
  // picks its mesh. poly must therefore point into this tile's array and not at a copy.
  const int64_t index = poly - tile->polygons;
  if (poly->GetType() != kPolyTypeGround || index >= tile->header->detailMeshCount) return Failure | InvalidParam;
  const NavDetailMesh& detail = tile->detailMeshes[index];
  const bool highest = (tile->header->tileFlags & kTileFlagOverlappingDetail) != 0;
  float best = kLowestFloat;
  bool found = false;
  for (int t = 0; t < detail.triCount; ++t) {
    const NavDetailTriangle& tri = tile->detailTris[detail.triBase + t];
    const float* v[3];
    for (int k = 0; k < 3; ++k) {
      const uint16_t i = tri.index[k];
      // The first indices name the polygon's own vertices, and the rest count on into the detail
      // vertices from vertBase. With four polygon vertices and a vertBase of 100, index 2 is the
      // polygon's vertex 2 and index 6 is detail vertex 102.
      v[k] = i < poly->vertCount ? Vertex(tile, poly, i) : &tile->detailVerts[(detail.vertBase + i - poly->vertCount) * 3];
    }
    float h;
    if (!TriangleHeightAt(pos, v[0], v[1], v[2], &h)) continue;
    // Normally the first triangle under the position settles the height. In a tile flagged for
    // overlapping detail several may lie above one another, so all are tried and the highest wins.
    if (!highest) {
      *outHeight = h;
      return Success;
    }
    if (!found || h > best) best = h;
    found = true;
  }
  if (!found) return Failure | InvalidParam;
  *outHeight = best;
  return Success;
}

// A coarser height taken from the outline alone, split into triangles that share vertex 0: five
// vertices give (0,1,2), (0,2,3) and (0,3,4). Two vertices or fewer span no triangle and fail.
NavStatus NavigationQuery::GetPolyHeightFan(const NavMeshTile* tile, const NavPolygon* poly, const float* pos,
                                            float* outHeight) const {
  if (outHeight == nullptr || tile == nullptr || poly == nullptr) return Failure | InvalidParam;
  if (poly->vertCount <= 2) return Failure;
  const float* v0 = Vertex(tile, poly, 0);
  for (int i = 2; i < poly->vertCount; ++i) {
    float h;
    if (TriangleHeightAt(pos, v0, Vertex(tile, poly, i - 1), Vertex(tile, poly, i), &h)) {
      *outHeight = h;
      return Success;
    }
  }
  return Failure;
}

NavStatus NavigationQuery::GetPolyHeight(NavPolyRef ref, const float* pos, float* outHeight) const {
  const NavMeshTile* tile;
  const NavPolygon* poly;
  if (outHeight == nullptr || !Decode(mesh_, ref, &tile, &poly)) return Failure | InvalidParam;
  return PolyHeightOf(ref, tile, poly, pos, outHeight);
}

// Links are answered before the height provider is considered, so the provider is asked only about
// other polygons. When one is set its result is final, and a failure does not fall back to the
// detail mesh.
NavStatus NavigationQuery::PolyHeightOf(NavPolyRef ref, const NavMeshTile* tile, const NavPolygon* poly,
                                        const float* pos, float* outHeight) const {
  if (poly->GetType() == kPolyTypeOffMeshLink) {
    const float* s = Vertex(tile, poly, 0);
    const float* e = Vertex(tile, poly, 1);
    // The height is weighted by the distances to the two ends. With ends at heights 0 and 8, and
    // pos 3 away from the first and 1 from the second, it is 8 * 3 / 4 = 6.
    const float ds = VecDistance(pos, s);
    const float de = VecDistance(pos, e);
    // At a link whose two ends coincide the height is the ends' height.
    const float sum = ds + de;
    *outHeight = sum > 0.0f ? s[1] + (e[1] - s[1]) * ds / sum : s[1];
    return Success;
  }
  if (heightProvider_ != nullptr) return heightProvider_->GetHeight(ref, pos, outHeight);
  return DetailHeightOf(tile, poly, pos, outHeight);
}

// Left is the start of fromPoly's edge and right is its end, so swapping the two polygons does not
// simply return the same pair. The polygon and tile pointers must already belong to their
// references; they are not checked again here. Without a link from one to the other the call
// fails.
NavStatus NavigationQuery::GetPortalPoints(NavPolyRef fromRef, const NavPolygon* fromPoly,
                                           const NavMeshTile* fromTile, NavPolyRef toRef, const NavPolygon* toPoly,
                                           const NavMeshTile* toTile, float* outLeft, float* outRight) const {
  const NavLink* link = nullptr;
  for (uint32_t i = fromPoly->firstLink; i != kNullLink; i = fromTile->links[i].next) {
    if (fromTile->links[i].ref == toRef) {
      link = &fromTile->links[i];
      break;
    }
  }
  if (link == nullptr) return Failure | InvalidParam;

  // A link touches the ground at a single point, so left and right are the same vertex and the
  // portal has no width. Here the link's edge number names one of the two ends.
  if (fromPoly->GetType() == kPolyTypeOffMeshLink) {
    if (link->edge >= fromPoly->vertCount) return Failure | InvalidParam;
    VecCopy(outLeft, Vertex(fromTile, fromPoly, link->edge));
    VecCopy(outRight, Vertex(fromTile, fromPoly, link->edge));
    return Success;
  }
  // Going onto a link, the end in question is recorded on the link's side, so toPoly's own chain
  // is searched for the way back to fromRef.
  if (toPoly->GetType() == kPolyTypeOffMeshLink) {
    for (uint32_t i = toPoly->firstLink; i != kNullLink; i = toTile->links[i].next) {
      const NavLink& back = toTile->links[i];
      if (back.ref != fromRef) continue;
      if (back.edge >= toPoly->vertCount) return Failure | InvalidParam;
      VecCopy(outLeft, Vertex(toTile, toPoly, back.edge));
      VecCopy(outRight, Vertex(toTile, toPoly, back.edge));
      return Success;
    }
    return Failure | InvalidParam;
  }

  if (link->edge >= fromPoly->vertCount) return Failure | InvalidParam;
  const float* va = Vertex(fromTile, fromPoly, link->edge);
  const float* vb = Vertex(fromTile, fromPoly, (link->edge + 1) % fromPoly->vertCount);
  VecCopy(outLeft, va);
  VecCopy(outRight, vb);
  if (link->side == kLinkSideInternal || (link->bmin == 0 && link->bmax == 255)) return Success;
  // Across a tile border the neighbour may cover only part of the edge, stored as fractions of
  // 255. A bmin of 51 and a bmax of 204 narrow the portal to the stretch from 0.2 to 0.8 of the
  // edge.
  const float tmin = std::max(link->bmin / 255.0f, 0.0f);
  const float tmax = std::min(link->bmax / 255.0f, 1.0f);
  Lerp(outLeft, va, vb, tmin);
  Lerp(outRight, va, vb, tmax);
  return Success;
}

NavStatus NavigationQuery::GetPortalPointsByRef(NavPolyRef fromRef, NavPolyRef toRef, float* outLeft,
                                                float* outRight, uint8_t* outFromType, uint8_t* outToType) const {
  const NavMeshTile* fromTile;
  const NavPolygon* fromPoly;
  const NavMeshTile* toTile;
  const NavPolygon* toPoly;
  if (!Decode(mesh_, fromRef, &fromTile, &fromPoly) || !Decode(mesh_, toRef, &toTile, &toPoly))
    return Failure | InvalidParam;
  // The types are written before the portal is looked up, so they are valid even when the two
  // polygons turn out not to be linked.
  if (outFromType != nullptr) *outFromType = fromPoly->GetType();
  if (outToType != nullptr) *outToType = toPoly->GetType();
  return GetPortalPoints(fromRef, fromPoly, fromTile, toRef, toPoly, toTile, outLeft, outRight);
}

namespace {

// A stretch of one edge in steps of 1/255. The ends are signed and wider than a byte because the
// sentinels use -1 and 256. A zero ref belongs to a sentinel.
struct WallInterval {
  NavPolyRef ref;
  int16_t tmin;
  int16_t tmax;
};

// Inserted before the first interval that starts at or after its end.
void InsertInterval(WallInterval* intervals, int* count, int capacity, NavPolyRef ref, int16_t tmin, int16_t tmax) {
  // A full list drops the interval without a word. Links are therefore inserted with a capacity
  // two short of the array, which reserves the places of the sentinels.
  if (*count >= capacity) return;
  int at = 0;
  while (at < *count && intervals[at].tmin < tmax) ++at;
  for (int k = *count; k > at; --k) intervals[k] = intervals[k - 1];
  intervals[at] = {ref, tmin, tmax};
  ++*count;
}

}  // namespace

// Each segment takes six floats, its start and then its end. Passing outSegmentRefs changes what
// is reported: stretches open to a neighbour are emitted only then, with the neighbour's
// reference, while the gaps on a border edge carry zero.
NavStatus NavigationQuery::GetPolyWallSegments(NavPolyRef ref, const NavQueryFilter* filter, float* outSegments,
                                               NavPolyRef* outSegmentRefs, int* outCount, int maxSegments) const {
  const NavMeshTile* tile;
  const NavPolygon* poly;
  if (outCount == nullptr) return Failure | InvalidParam;
  *outCount = 0;
  if (filter == nullptr || outSegments == nullptr || !Decode(mesh_, ref, &tile, &poly)) return Failure | InvalidParam;
  NavStatus status = Success;
  int n = 0;
  const bool wantRefs = outSegmentRefs != nullptr;
  auto emit = [&](const float* vj, const float* vi, float t0, float t1, NavPolyRef segRef) {
    // When the output is full the walk goes on, but it only sets the flag; the segments already
    // written stay valid.
    if (n >= maxSegments) {
      status |= BufferTooSmall;
      return;
    }
    float* seg = &outSegments[n * 6];
    Lerp(seg, vj, vi, t0);
    Lerp(seg + 3, vj, vi, t1);
    if (wantRefs) outSegmentRefs[n] = segRef;
    ++n;
  };
  const NavPolyRef base = mesh_->GetPolyRefBase(tile);
  // j trails i by one and starts at the last vertex, so edge j runs from vj to vi and the closing
  // edge comes first: 3, 0, 1, 2 for four vertices.
  for (int i = 0, j = poly->vertCount - 1; i < poly->vertCount; j = i++) {
    const float* vj = Vertex(tile, poly, j);
    const float* vi = Vertex(tile, poly, i);
    if ((poly->edgeNeighbours[j] & kBorderEdgeBit) != 0) {
      // The neighbours' spans in order along the edge; what they leave
      // uncovered is wall. The two sentinels always find room.
      WallInterval intervals[kWallIntervals + 2];
      int count = 0;
      for (uint32_t k = poly->firstLink; k != kNullLink; k = tile->links[k].next) {
        const NavLink& link = tile->links[k];
        if (link.edge != j || link.ref == 0) continue;
        const NavMeshTile* neiTile;
        const NavPolygon* neiPoly;
        mesh_->GetTileAndPolyByRefUnchecked(link.ref, &neiTile, &neiPoly);
        // A neighbour the filter refuses adds no interval, so its stretch is left uncovered and
        // comes out as wall.
        if (neiPoly == nullptr || !filter->PassFilter(link.ref, neiTile, neiPoly)) continue;
        InsertInterval(intervals, &count, kWallIntervals, link.ref, link.bmin, link.bmax);
      }
      InsertInterval(intervals, &count, kWallIntervals + 2, 0, -1, 0);
      InsertInterval(intervals, &count, kWallIntervals + 2, 0, 255, 256);
      // The sentinels end at 0 and start at 255, so gaps at either end of the edge are found like
      // those between neighbours. With one neighbour over 0 to 127, the first pair meets at 0 and
      // leaves nothing, and the second leaves a wall from 127/255 to the end of the edge.
      for (int k = 1; k < count; ++k) {
        if (wantRefs && intervals[k].ref != 0)
          emit(vj, vi, intervals[k].tmin / 255.0f, intervals[k].tmax / 255.0f, intervals[k].ref);
        if (intervals[k - 1].tmax != intervals[k].tmin)
          emit(vj, vi, intervals[k - 1].tmax / 255.0f, intervals[k].tmin / 255.0f, 0);
      }
      continue;
    }
    NavPolyRef neiRef = 0;
    if (poly->edgeNeighbours[j] != 0) {
      // Within a tile the neighbour's index is stored plus one, which leaves zero free to mean no
      // neighbour: a stored 3 is polygon 2.
      const uint32_t neighbour = poly->edgeNeighbours[j] - 1u;
      neiRef = base | neighbour;
      // For a caller who wants walls only, an edge into a polygon the filter accepts is no wall
      // and is skipped; one into a refused polygon is emitted whole.
      if (!wantRefs) {
        if (neighbour < static_cast<uint32_t>(tile->header->polyCount) &&
            filter->PassFilter(neiRef, tile, &tile->polygons[neighbour]))
          continue;
        neiRef = 0;
      }
    }
    emit(vj, vi, 0.0f, 1.0f, neiRef);
  }
  *outCount = n;
  return status;
}

// Spreads outward from the start polygon over links whose portal comes within radius of center,
// and leaves out polygons that overlap those already taken. outRefs is also read back during the
// walk for that test. The start polygon is reported without being put to the filter.
NavStatus NavigationQuery::FindLocalNeighbourhood(NavPolyRef startRef, const float* center, float radius,
                                                  const NavQueryFilter* filter, NavPolyRef* outRefs,
                                                  NavPolyRef* outParents, int* outCount, int maxResult) {
  if (outCount == nullptr) return Failure | InvalidParam;
  *outCount = 0;
  const NavMeshTile* startTile;
  const NavPolygon* startPoly;
  if (filter == nullptr || center == nullptr || outRefs == nullptr || tinyNodePool_ == nullptr ||
      !Decode(mesh_, startRef, &startTile, &startPoly))
    return Failure | InvalidParam;

  // The small node pool belongs to the query object, so whatever an earlier search left in it is
  // gone, and two such searches cannot share one query at the same time.
  tinyNodePool_->Clear();
  // Used as a ring and not as a stack: entries leave at head and join at head + held, so polygons
  // fewer steps from the start are expanded first.
  NavNode* stack[kLocalSearchStackSize];
  int head = 0;
  int held = 0;
  NavNode* start = tinyNodePool_->GetNode(startRef);
  start->SetParentIndex(0);
  start->SetFlags(NodeClosed);
  stack[0] = start;
  held = 1;

  NavStatus status = Success;
  int n = 0;
  if (maxResult >= 1) {
    outRefs[n] = startRef;
    if (outParents != nullptr) outParents[n] = 0;
    ++n;
  } else {
    status |= BufferTooSmall;
  }
  const float radiusSq = radius * radius;
  float neighbourVerts[kMaxPolyVerts * 3];
  float resultVerts[kMaxPolyVerts * 3];

  while (held > 0) {
    NavNode* current = stack[head];
    head = (head + 1) % kLocalSearchStackSize;
    --held;
    const NavMeshTile* curTile;
    const NavPolygon* curPoly;
    mesh_->GetTileAndPolyByRefUnchecked(current->id, &curTile, &curPoly);
    if (curPoly == nullptr) continue;

    for (uint32_t i = curPoly->firstLink; i != kNullLink; i = curTile->links[i].next) {
      const NavPolyRef neiRef = curTile->links[i].ref;
      if (neiRef == 0) continue;
      NavNode* neiNode = tinyNodePool_->GetNode(neiRef);
      // No node means this neighbour is passed over; a closed node means it was dealt with
      // earlier.
      if (neiNode == nullptr || (neiNode->GetFlags() & NodeClosed) != 0) continue;
      const NavMeshTile* neiTile;
      const NavPolygon* neiPoly;
      mesh_->GetTileAndPolyByRefUnchecked(neiRef, &neiTile, &neiPoly);
      if (neiPoly == nullptr || neiPoly->GetType() == kPolyTypeOffMeshLink || !PassesFlags(neiPoly, filter)) continue;
      float va[3], vb[3];
      if (StatusFailed(GetPortalPoints(current->id, curPoly, curTile, neiRef, neiPoly, neiTile, va, vb))) continue;
      // The neighbour is not closed here, so a polygon too far through this edge can still be
      // taken through another that is near enough.
      if (DistancePtSegSqr2D(center, va, vb, nullptr) > radiusSq) continue;

      // Closed before the overlap test, so a polygon turned down for overlapping is not tried
      // again from another side.
      neiNode->SetFlags(neiNode->GetFlags() | NodeClosed);
      neiNode->SetParentIndex(tinyNodePool_->GetNodeIndex(current));

      const int neighbourCount = GetPolyVerts(neiTile, neiPoly, neighbourVerts);
      bool overlap = false;
      for (int k = 0; k < n && !overlap; ++k) {
        bool connected = false;
        // A result polygon linked to the current one is taken as not overlapping the candidate and
        // is not tested, which also avoids refusing neighbours that merely meet around the current
        // polygon.
        for (uint32_t l = curPoly->firstLink; l != kNullLink; l = curTile->links[l].next) {
          if (curTile->links[l].ref == outRefs[k]) {
            connected = true;
            break;
          }
        }
        if (connected) continue;
        const NavMeshTile* pastTile;
        const NavPolygon* pastPoly;
        mesh_->GetTileAndPolyByRefUnchecked(outRefs[k], &pastTile, &pastPoly);
        if (pastPoly == nullptr) continue;
        const int pastCount = GetPolyVerts(pastTile, pastPoly, resultVerts);
        overlap = OverlapPolyPoly2D(neighbourVerts, neighbourCount, resultVerts, pastCount);
      }
      if (overlap) continue;

      // A full output stops the recording but not the walk. Polygons found from here on are still
      // queued, though later candidates are not tested against them.
      if (n < maxResult) {
        outRefs[n] = neiRef;
        if (outParents != nullptr) outParents[n] = current->id;
        ++n;
      } else {
        status |= BufferTooSmall;
      }
      // With the ring full the polygon stays in the result, but its own neighbours are not
      // explored from it.
      if (held < kLocalSearchStackSize) {
        stack[(head + held) % kLocalSearchStackSize] = neiNode;
        ++held;
      }
    }
  }
  *outCount = n;
  return status;
}

}  // namespace orrery::nav
