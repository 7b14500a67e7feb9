// The movement questions of a query: a constrained move along the surface,
// the two rays along it and the nearest edge that blocks movement.
#include <cmath>

#include "core/math/MathUtilities.h"
#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationMesh.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery::nav {

namespace {

// Guards all four queries: a NaN or infinite coordinate fails here, before it can reach the
// comparisons further on, where NaN makes every ordered test false.
bool IsFinitePoint(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Works on height as well as x and z, and t is not clamped: 0 gives a, 1 gives a + (b - a).
void Lerp(float* out, const float* a, const float* b, float t) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] + (b[k] - a[k]) * t;
}

// Turns the edge a quarter turn in the xz plane, so height plays no part: from (0,0,0) to (0,0,2)
// it gives (2,0,0), normalised to (1,0,0). Swapping a and b flips the result. An edge with no
// extent in plan keeps a zero vector, which avoids normalising a zero length.
void EdgeNormal(float* out, const float* a, const float* b) {
  out[0] = b[2] - a[2];
  out[1] = 0.0f;
  out[2] = -(b[0] - a[0]);
  if (out[0] != 0.0f || out[2] != 0.0f) VecNormalize(out);
}

// The references of a node's parent chain from its start, at most the
// pool's node count of them (a longer chain is a loop). BufferTooSmall when
// they reach maxOut.
NavStatus TraceChain(NavNodePool* pool, const NavNode* last, NavPolyRef* out, int* outCount, int maxOut) {
  // A chain without a loop cannot visit more nodes than the pool holds, so passing this bound
  // proves a loop and ends the walk before anything is written to out.
  const int bound = pool->GetNodeCount();
  int length = 0;
  for (const NavNode* node = last; node != nullptr;
       node = node->GetParentIndex() != 0 ? pool->GetNodeAtIndex(node->GetParentIndex()) : nullptr) {
    if (++length > bound) return Failure | InvalidParam;
  }
  NavStatus status = 0;
  int emitted = length;
  // An exact fit is reported too: three nodes with maxOut 3 are all written, yet the status
  // carries BufferTooSmall. A negative maxOut writes nothing.
  if (length >= maxOut) {
    status |= BufferTooSmall;
    emitted = maxOut < 0 ? 0 : maxOut;
  }
  // Parents lead from the last node back to the start, so the array is filled from its end. When
  // it is too short, the references nearest the start are kept: five nodes with maxOut 3 skip
  // positions 4 and 3, then write 2, 1 and 0.
  int position = length - 1;
  for (const NavNode* node = last; node != nullptr;
       node = node->GetParentIndex() != 0 ? pool->GetNodeAtIndex(node->GetParentIndex()) : nullptr) {
    if (position < emitted) out[position] = node->id;
    --position;
  }
  *outCount = emitted;
  return status;
}

}  // namespace

// Spreads breadth first from the start polygon through edges the filter lets it pass, until a
// polygon holds endPos in plan. If none does, the result is the point nearest endPos on the edges
// of the polygons visited. outPos is written only after the search, and outVisited, which may be
// null, receives the polygons from the start to the one that gave the result.
NavStatus NavigationQuery::MoveAlongSurface(NavPolyRef startRef, const float* startPos, const float* endPos,
                                            const NavQueryFilter* filter, float* outPos, NavPolyRef* outVisited,
                                            int* outVisitedCount, int maxVisited) {
  if (outVisitedCount == nullptr) return Failure | InvalidParam;
  *outVisitedCount = 0;
  if (mesh_ == nullptr || tinyNodePool_ == nullptr || filter == nullptr || startPos == nullptr ||
      endPos == nullptr || outPos == nullptr || !mesh_->IsValidPolyRef(startRef))
    return Failure | InvalidParam;
  // A move to or from a point that is not a number goes nowhere.
  if (!IsFinitePoint(startPos) || !IsFinitePoint(endPos)) return Failure | InvalidParam;

  // The small pool holds only this search's nodes; flags or parents left by an earlier call would
  // make polygons look visited already.
  tinyNodePool_->Clear();
  // Used as a ring, first in and first out, despite its name: head is the oldest entry and held
  // the number waiting. With a size of 4, head 3 and held 2, the next entry goes into slot (3 + 2)
  // % 4 = 1.
  NavNode* stack[kLocalSearchStackSize];
  int head = 0;
  int held = 0;
  NavNode* start = tinyNodePool_->GetNode(startRef);
  start->SetParentIndex(0);
  // Nodes are closed when they are queued, not when they are taken out, so a polygon enters the
  // ring at most once.
  start->SetFlags(NodeClosed);
  stack[held++] = start;

  float best[3];
  VecCopy(best, startPos);
  float bestDist = kLargestFloat;
  NavNode* bestNode = nullptr;
  float centre[3];
  // The search stays within a circle around the middle of the move. A move from x = 0 to x = 4 has
  // its centre at x = 2 and a radius of 2 plus the epsilon, so both ends lie inside it.
  Lerp(centre, startPos, endPos, 0.5f);
  const float radius = VecDistance(startPos, endPos) * 0.5f + kMoveSearchRadiusEpsilon;
  const float radiusSq = radius * radius;
  float verts[kMaxPolyVerts * 3];

  while (held > 0) {
    NavNode* current = stack[head];
    head = (head + 1) % kLocalSearchStackSize;
    --held;
    const NavMeshTile* tile;
    const NavPolygon* poly;
    mesh_->GetTileAndPolyByRefUnchecked(current->id, &tile, &poly);
    if (poly == nullptr) continue;
    const int n = GetPolyVerts(tile, poly, verts);
    // The test is in plan only, and the result takes endPos with its own height; no surface height
    // is looked up.
    if (PointInConvexPoly2D(endPos, verts, n)) {
      bestNode = current;
      VecCopy(best, endPos);
      break;
    }
    const NavPolyRef base = mesh_->GetPolyRefBase(tile);
    for (int i = 0, j = n - 1; i < n; j = i++) {
      NavPolyRef neighbours[kMoveNeighboursPerEdge];
      int count = 0;
      // A border edge finds its neighbours through the link list, and there may be several along
      // one edge. An inner edge stores its neighbour's index plus one, so 5 means polygon 4 of the
      // same tile and 0 means no neighbour.
      if ((poly->edgeNeighbours[j] & kBorderEdgeBit) != 0) {
        for (uint32_t k = poly->firstLink; k != kNullLink; k = tile->links[k].next) {
          const NavLink& link = tile->links[k];
          if (link.edge != j || link.ref == 0) continue;
          const NavMeshTile* neiTile;
          const NavPolygon* neiPoly;
          mesh_->GetTileAndPolyByRefUnchecked(link.ref, &neiTile, &neiPoly);
          if (neiPoly != nullptr && filter->PassFilter(link.ref, neiTile, neiPoly) && count < kMoveNeighboursPerEdge)
            neighbours[count++] = link.ref;
        }
      } else if (poly->edgeNeighbours[j] != 0) {
        const uint32_t index = poly->edgeNeighbours[j] - 1u;
        const NavPolyRef ref = base | index;
        if (index < static_cast<uint32_t>(tile->header->polyCount) &&
            filter->PassFilter(ref, tile, &tile->polygons[index]))
          neighbours[count++] = ref;
      }
      const float* vj = &verts[j * 3];
      const float* vi = &verts[i * 3];
      float t;
      const float d = DistancePtSegSqr2D(endPos, vj, vi, &t);
      // Open edges count as well as walls, since the search may stop short of endPos behind any of
      // them. The strict comparison keeps the first of equally near edges, and bestNode moves with
      // best so that the visited chain ends at the polygon that owns the point.
      if (d < bestDist) {
        Lerp(best, vj, vi, t);
        bestDist = d;
        bestNode = current;
      }
      for (int k = 0; k < count; ++k) {
        NavNode* neighbour = tinyNodePool_->GetNode(neighbours[k]);
        if (neighbour == nullptr || (neighbour->GetFlags() & NodeClosed) != 0) continue;
        // This comes before the node is closed, so a polygon turned away at a distant edge can
        // still be entered through a nearer one.
        if (DistancePtSegSqr2D(centre, vj, vi, nullptr) > radiusSq) continue;
        neighbour->SetFlags(neighbour->GetFlags() | NodeClosed);
        neighbour->SetParentIndex(tinyNodePool_->GetNodeIndex(current));
        if (held < kLocalSearchStackSize) {
          stack[(head + held) % kLocalSearchStackSize] = neighbour;
          ++held;
        }
      }
    }
  }

  VecCopy(outPos, best);
  NavStatus status = Success;
  if (bestNode != nullptr && outVisited != nullptr) {
    int count = 0;
    const NavStatus traced = TraceChain(tinyNodePool_, bestNode, outVisited, &count, maxVisited);
    // A looped chain fails the whole call: outPos is already set by then, but the visited count
    // stays 0.
    if (StatusFailed(traced)) return traced;
    status |= traced;
    *outVisitedCount = count;
  }
  return status;
}

// Walks from polygon to polygon through the edge where the segment leaves each one. outT ends as
// the fraction travelled at a blocking edge, or kLargestFloat when the segment ends inside a
// polygon. The filter is applied to the polygons being entered, not to the start polygon. The hit
// position, normal and path outputs are optional.
NavStatus NavigationQuery::Raycast(NavPolyRef startRef, const float* startPos, const float* endPos,
                                   const NavQueryFilter* filter, float* outT, float* outHitPos, float* outHitNormal,
                                   NavPolyRef* outPath, int* outPathCount, int maxPath) const {
  if (outT == nullptr) return Failure | InvalidParam;
  *outT = 0.0f;
  if (outPathCount != nullptr) *outPathCount = 0;
  if (outHitNormal != nullptr) outHitNormal[0] = outHitNormal[1] = outHitNormal[2] = 0.0f;
  if (mesh_ == nullptr || filter == nullptr || startPos == nullptr || endPos == nullptr ||
      !mesh_->IsValidPolyRef(startRef))
    return Failure | InvalidParam;
  if (!IsFinitePoint(startPos) || !IsFinitePoint(endPos)) return Failure | InvalidParam;

  NavStatus status = Success;
  int n = 0;
  // Every exit from the walk goes through here, so the path count matches what was written even
  // when the walk ends early.
  auto finish = [&](NavStatus s) {
    if (outPathCount != nullptr) *outPathCount = n;
    return s;
  };
  float verts[kMaxPolyVerts * 3];
  NavPolyRef current = startRef;
  for (int steps = 0; current != 0; ++steps) {
    // Links that lead polygons back into each other end the walk.
    if (steps >= kMaxRayPolygons) return finish(status | PartialResult);
    const NavMeshTile* tile;
    const NavPolygon* poly;
    mesh_->GetTileAndPolyByRefUnchecked(current, &tile, &poly);
    if (poly == nullptr) return finish(status);
    const int nv = GetPolyVerts(tile, poly, verts);
    float tmin, tmax;
    int segMin, segMax;
    if (!IntersectSegmentPoly2D(startPos, endPos, verts, nv, &tmin, &tmax, &segMin, &segMax)) return finish(status);
    // outT only grows, so a later polygon that reports a smaller exit cannot pull the ray back.
    if (tmax > *outT) *outT = tmax;
    if (outPath != nullptr) {
      // A full path buffer does not stop the ray: the walk goes on, and only the list of polygons
      // is cut short.
      if (n < maxPath) outPath[n++] = current;
      else status |= BufferTooSmall;
    }
    // No exit edge means the segment ends in this polygon. The large value sets this apart from a
    // wall met exactly at the end, which gives 1.
    if (segMax == -1) {
      *outT = kLargestFloat;
      return finish(status);
    }

    NavPolyRef next = 0;
    for (uint32_t k = poly->firstLink; k != kNullLink; k = tile->links[k].next) {
      const NavLink& link = tile->links[k];
      if (link.edge != segMax || link.ref == 0) continue;
      const NavMeshTile* neiTile;
      const NavPolygon* neiPoly;
      mesh_->GetTileAndPolyByRefUnchecked(link.ref, &neiTile, &neiPoly);
      if (neiPoly == nullptr || neiPoly->GetType() == kPolyTypeOffMeshLink || !PassesFlags(neiPoly, filter)) continue;
      // An internal link, or one that spans 0 to 255, covers the whole edge, so the crossing point
      // need not be checked.
      if (link.side == kLinkSideInternal || (link.bmin == 0 && link.bmax == 255)) {
        next = link.ref;
        break;
      }
      const float* v0 = &verts[link.edge * 3];
      const float* v1 = &verts[((link.edge + 1) % nv) * 3];
      // A partial link is measured along the axis its border runs on: z for sides 0 and 4, x for
      // sides 2 and 6. Links on other sides are passed over.
      const int axis = (link.side == 0 || link.side == 4) ? 2 : (link.side == 2 || link.side == 6) ? 0 : -1;
      if (axis < 0) continue;
      const float s = 1.0f / 255.0f;
      // bmin and bmax are 255ths of the edge. On an edge from z = 10 to z = 0, a link from 0 to 51
      // runs from 10 to 10 - 10 * 0.2 = 8. The ends are swapped below because the range test needs
      // the smaller first.
      float lmin = v0[axis] + (v1[axis] - v0[axis]) * (link.bmin * s);
      float lmax = v0[axis] + (v1[axis] - v0[axis]) * (link.bmax * s);
      if (lmin > lmax) {
        const float swap = lmin;
        lmin = lmax;
        lmax = swap;
      }
      const float crossing = startPos[axis] + (endPos[axis] - startPos[axis]) * tmax;
      if (crossing >= lmin && crossing <= lmax) {
        next = link.ref;
        break;
      }
    }
    // No link accepted the crossing, so this edge is the wall.
    if (next == 0) {
      const float* a = &verts[segMax * 3];
      const float* b = &verts[((segMax + 1) % nv) * 3];
      if (outHitNormal != nullptr) EdgeNormal(outHitNormal, a, b);
      if (outHitPos != nullptr) {
        Lerp(outHitPos, startPos, endPos, *outT);
        const float ex = b[0] - a[0], ez = b[2] - a[2];
        const float length = SquareRootFloat(ex * ex + ez * ez);
        if (length > 0.0f) {
          // The straight line between the end points need not follow the ground, so the hit takes
          // its height from the edge. On an edge 4 long rising from 2 to 4, a hit 1 along it gives
          // 2 + (1 / 4) * 2 = 2.5.
          const float along = ((outHitPos[0] - a[0]) * ex + (outHitPos[2] - a[2]) * ez) / length;
          outHitPos[1] = a[1] + (along / length) * (b[1] - a[1]);
        } else {
          outHitPos[1] = a[1];
        }
      }
      return finish(status);
    }
    current = next;
  }
  return finish(status);
}

// Walks like Raycast but adds up area cost on the way and tests every polygon with the full
// filter, the start included. outT is 1 when the end is reached. At a refused polygon outHitFlags
// receives its flags; at an edge without a neighbour they stay 0. All four outputs are required.
NavStatus NavigationQuery::RaycastWithCost(NavPolyRef startRef, const float* startPos, const float* endPos,
                                           const NavQueryFilter* filter, float* outT, float* outHitNormal,
                                           uint32_t* outHitFlags, float* outCost) const {
  if (outT == nullptr || outHitNormal == nullptr || outHitFlags == nullptr || outCost == nullptr)
    return Failure | InvalidParam;
  if (mesh_ == nullptr || filter == nullptr || startPos == nullptr || endPos == nullptr ||
      !mesh_->IsValidPolyRef(startRef))
    return Failure | InvalidParam;
  *outT = 0.0f;
  *outCost = 0.0f;
  *outHitFlags = 0;
  outHitNormal[0] = outHitNormal[1] = outHitNormal[2] = 0.0f;
  if (!IsFinitePoint(startPos) || !IsFinitePoint(endPos)) return Failure | InvalidParam;
  const float dx = endPos[0] - startPos[0];
  const float dz = endPos[2] - startPos[2];
  const float lengthSq = dx * dx + dz * dz;
  const float length = SquareRootFloat(lengthSq);
  float previousT = 0.0f;
  NavPolyRef current = startRef;
  for (int steps = 0; current != 0; ++steps) {
    if (steps >= kMaxRayPolygons) {
      if (outHitNormal[0] != 0.0f || outHitNormal[2] != 0.0f) VecNormalize(outHitNormal);
      return Success | PartialResult;
    }
    const NavMeshTile* tile;
    const NavPolygon* poly;
    mesh_->GetTileAndPolyByRefUnchecked(current, &tile, &poly);
    if (poly == nullptr) break;
    // outT and the normal still describe the edge just crossed, which is where the refused polygon
    // begins. If the start is refused, both are still zero.
    if (!filter->PassFilter(current, tile, poly)) {
      *outHitFlags = poly->flags;
      break;
    }
    const int nv = poly->vertCount;
    float side[kMaxPolyVerts];
    float rel[kMaxPolyVerts][2];
    for (int k = 0; k < nv; ++k) {
      const float* v = &tile->vertices[poly->verts[k] * 3];
      rel[k][0] = v[0] - startPos[0];
      rel[k][1] = v[2] - startPos[2];
      // The sign tells which side of the ray's line a vertex is on, positive being the left of the
      // comment below. Positions are relative to startPos, so the projection further down gives t
      // directly.
      side[k] = dx * rel[k][1] - dz * rel[k][0];
    }
    float bestT = 1.0f;
    int bestEdge = -1;
    NavPolyRef bestNeighbour = 0;
    // A ray that runs along the polygon's boundary (the polygon lying on its
    // right with vertices on its line) sees no edge pass from left to right
    // and would end here as if the polygon went on for ever: the vertices
    // on the line then count as on the left, so the ray leaves through the
    // edge that begins at the last of them.
    bool onLine = false;
    for (int k = 0; k < nv; ++k) onLine = onLine || std::fabs(side[k]) <= kRayCostSideEpsilon;
    for (int pass = 0; pass < 2 && bestEdge < 0 && (pass == 0 || onLine); ++pass) {
      for (int k = 0; k < nv; ++k) {
        const int next = (k + 1) % nv;
        const bool exit = pass == 0 ? side[k] > kRayCostSideEpsilon && side[next] <= kRayCostSideEpsilon
                                    : side[k] >= -kRayCostSideEpsilon && side[next] < -kRayCostSideEpsilon;
        // A ray with no length in plan has no exit edge, which also keeps the division by lengthSq
        // away from zero. It ends below with outT 1 and no cost.
        if (!exit || !(lengthSq > 0.0f)) continue;
        // The two side values lie on opposite sides of the pass's threshold, so the divisor is
        // positive. Sides 3 and -1 give u = 3 / 4, three quarters of the way from this vertex to
        // the next.
        const float u = side[k] / (side[k] - side[next]);
        const float cx = rel[k][0] + (rel[next][0] - rel[k][0]) * u;
        const float cz = rel[k][1] + (rel[next][1] - rel[k][1]) * u;
        const float t = (cx * dx + cz * dz) / lengthSq;
        // bestT starts at 1, so crossings past the end are ignored and the nearest one wins. On a
        // tie, as at a shared corner, an edge with a neighbour replaces one without.
        if (t > bestT || (t == bestT && bestNeighbour != 0)) continue;
        NavPolyRef neighbour = 0;
        for (uint32_t l = poly->firstLink; l != kNullLink; l = tile->links[l].next) {
          if (tile->links[l].edge == k) {
            neighbour = tile->links[l].ref;
            break;
          }
        }
        bestT = t;
        bestEdge = k;
        bestNeighbour = neighbour;
        const float* a = &tile->vertices[poly->verts[k] * 3];
        const float* b = &tile->vertices[poly->verts[next] * 3];
        // Left at full length until the walk ends. Its dot product with the ray is side[next] -
        // side[k], which is negative, so it faces back against the ray.
        outHitNormal[0] = b[2] - a[2];
        outHitNormal[1] = 0.0f;
        outHitNormal[2] = -(b[0] - a[0]);
      }
    }
    *outCost += filter->GetAreaCost(poly->GetArea()) * (bestT - previousT) * length;
    if (bestEdge < 0 || bestT > kRayCostEndThreshold) {
      *outT = 1.0f;
      outHitNormal[0] = outHitNormal[1] = outHitNormal[2] = 0.0f;
      return Success;
    }
    *outT = bestT > 0.0f ? bestT : 0.0f;
    // The next polygon is charged only from here on. For a ray 10 long that leaves a cost 2 area
    // at 0.4 and ends in a cost 1 area, the sum is 2 * 0.4 * 10 + 1 * 0.6 * 10 = 14.
    previousT = *outT;
    current = bestNeighbour;
  }
  if (outHitNormal[0] != 0.0f || outHitNormal[2] != 0.0f) VecNormalize(outHitNormal);
  return Success;
}

// Searches outward over polygon edges, ordered by each edge's distance from center, and stops at
// the first node taken that is a wall or a polygon the filter refuses. This relies on the open
// list handing out the smallest total first. Each output may be null.
NavStatus NavigationQuery::FindClosestEdge(NavPolyRef startRef, const float* center, const NavQueryFilter* filter,
                                           float* outHitPos, float* outHitNormal, uint32_t* outHitFlags) {
  if (mesh_ == nullptr || nodePool_ == nullptr || openList_ == nullptr || filter == nullptr || center == nullptr ||
      !mesh_->IsValidPolyRef(startRef) || !IsFinitePoint(center))
    return Failure;
  nodePool_->Clear();
  openList_->Clear();
  NavNode* start = nodePool_->GetNode(startRef);
  start->cost = 0.0f;
  start->total = 0.0f;
  start->SetParentIndex(0);
  start->SetFlags(NodeOpen);
  VecCopy(start->pos, center);
  openList_->Push(start);

  NavNode* hit = nullptr;
  uint32_t hitFlags = 0;
  float verts[kMaxPolyVerts * 3];
  NavPolyRef neighbours[kMaxPolyVerts];
  while (!openList_->Empty()) {
    NavNode* best = openList_->Pop();
    best->SetFlags((best->GetFlags() & ~NodeOpen) | NodeClosed);
    // Reference 0 stands for an edge with nothing behind it. All such edges share one node, which
    // keeps the nearest of them found so far.
    if (best->id == 0) {
      hit = best;
      break;
    }
    const NavMeshTile* tile;
    const NavPolygon* poly;
    mesh_->GetTileAndPolyByRefUnchecked(best->id, &tile, &poly);
    if (poly == nullptr) continue;
    if (!filter->PassFilter(best->id, tile, poly)) {
      hit = best;
      hitFlags = poly->flags;
      break;
    }
    const int nv = GetPolyVerts(tile, poly, verts);
    GetEdgeNeighbourRefs(tile, poly, neighbours);
    for (int i = 0, j = nv - 1; i < nv; j = i++) {
      const NavPolyRef ref = neighbours[j];
      float closest[3];
      Lerp(closest, &verts[j * 3], &verts[i * 3], SegmentParam2D(&verts[j * 3], &verts[i * 3], center));
      const float d = VecDistance(center, closest);
      NavNode* node = nodePool_->FindNode(ref);
      if (node != nullptr) {
        // A closed node is settled, and an open one changes only for a strictly nearer edge.
        if ((node->GetFlags() & NodeClosed) != 0 || !(d < node->total)) continue;
        node->total = d;
        node->SetParentIndex(nodePool_->GetNodeIndex(best));
        // pos[0] holds the edge's index in the parent polygon, not a coordinate. It must change
        // together with the parent, because the pair is what identifies the hit edge after the
        // search.
        node->pos[0] = static_cast<float>(j);
        if ((node->GetFlags() & NodeOpen) != 0) {
          openList_->Modify(node);
        } else {
          node->SetFlags(NodeOpen);
          openList_->Push(node);
        }
        continue;
      }
      node = nodePool_->GetNode(ref);
      if (node == nullptr) continue;
      node->cost = 0.0f;
      node->total = d;
      node->SetParentIndex(nodePool_->GetNodeIndex(best));
      node->pos[0] = static_cast<float>(j);
      node->SetFlags(NodeOpen);
      openList_->Push(node);
    }
  }
  // Everything reachable was open: the call succeeds and leaves the outputs untouched.
  if (hit == nullptr) return Success;

  const NavNode* parent = hit->GetParentIndex() != 0 ? nodePool_->GetNodeAtIndex(hit->GetParentIndex()) : nullptr;
  if (parent == nullptr) {
    // The start polygon itself is refused: there is no edge to report, so
    // the hit is the point itself, with no normal and the polygon's flags.
    if (outHitPos != nullptr) VecCopy(outHitPos, center);
    if (outHitNormal != nullptr) outHitNormal[0] = outHitNormal[1] = outHitNormal[2] = 0.0f;
    if (outHitFlags != nullptr) *outHitFlags = hitFlags;
    return Success;
  }
  float a[3], b[3];
  // The hit node is what lies behind the edge, so the edge itself is read from the parent polygon.
  if (!GetPolyEdge(parent->id, static_cast<int>(hit->pos[0]), a, b)) return Failure;
  if (outHitPos != nullptr) Lerp(outHitPos, a, b, SegmentParam2D(a, b, center));
  if (outHitNormal != nullptr) EdgeNormal(outHitNormal, a, b);
  if (outHitFlags != nullptr) *outHitFlags = hitFlags;
  return Success;
}

}  // namespace orrery::nav
