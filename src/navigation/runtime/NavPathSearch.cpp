// The path searches of a query: an A* search over polygons that runs in
// slices, and the corner points of a polygon path by string pulling.
#include <cmath>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationMesh.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery::nav {

namespace {

bool IsFinitePoint(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

// Measures from the polygon's point nearest the end, not from the node's position. Within a search
// the value depends on the polygon, so it is the same whichever portal the polygon is entered by.
float NavigationQuery::Heuristic(NavPolyRef ref, const NavMeshTile* tile, const NavPolygon* poly) const {
  float closest[3];
  ClosestPointOn(ref, tile, poly, endPos_, closest);
  return VecDistance(closest, endPos_) * kHeuristicScale;
}

// Starts a search that UpdateSlicedFindPath advances and a finalize call ends. Its state lives in
// the query, so starting another search discards it. Positions are copied, but the filter is kept
// by pointer and must stay valid until the search has ended.
NavStatus NavigationQuery::InitSlicedFindPath(NavPolyRef startRef, NavPolyRef endRef, const float* startPos,
                                              const float* endPos, const NavQueryFilter* filter) {
  ClearSlicedState();
  // Set before the checks, so that an early return leaves a failed state which the update and
  // finalize calls turn down.
  status_ = Failure;
  startRef_ = startRef;
  endRef_ = endRef;
  if (startPos != nullptr) VecCopy(startPos_, startPos);
  if (endPos != nullptr) VecCopy(endPos_, endPos);
  filter_ = filter;
  if (mesh_ == nullptr || nodePool_ == nullptr || openList_ == nullptr) return Failure | InvalidParam;
  if (startRef == 0 || endRef == 0 || !mesh_->IsValidPolyRef(startRef) || !mesh_->IsValidPolyRef(endRef))
    return Failure | InvalidParam;
  // Costs of positions that are not numbers order nothing.
  if (startPos == nullptr || endPos == nullptr || filter == nullptr || !IsFinitePoint(startPos) ||
      !IsFinitePoint(endPos))
    return Failure | InvalidParam;
  // No node is made for this case; the finalize calls answer it from startRef_ without touching
  // lastBestNode_.
  if (startRef == endRef) {
    status_ = Success;
    return Success;
  }
  nodePool_->Clear();
  openList_->Clear();
  NavNode* start = nodePool_->GetNode(startRef);
  VecCopy(start->pos, startPos);
  // Index 0 stands for no parent, which is where TraceBack stops.
  start->SetParentIndex(0);
  start->cost = 0.0f;
  const NavMeshTile* startTile;
  const NavPolygon* startPoly;
  mesh_->GetTileAndPolyByRef(startRef, &startTile, &startPoly);
  start->total = Heuristic(startRef, startTile, startPoly);
  start->SetFlags(NodeOpen);
  openList_->Push(start);
  lastBestNode_ = start;
  // The start has no cost, so its total is its heuristic. A polygon must come nearer to the end
  // than this to become the best node.
  lastBestNodeCost_ = start->total;
  status_ = InProgress;
  return status_;
}

// One iteration takes one polygon from the open list and expands it. If the budget ends while open
// nodes remain, the status stays in progress and the next call carries on from the same list.
// outDoneIterations tells the caller what was spent.
NavStatus NavigationQuery::UpdateSlicedFindPath(int maxIterations, int* outDoneIterations) {
  if (outDoneIterations != nullptr) *outDoneIterations = 0;
  if (!StatusInProgress(status_)) return status_;
  // Checked again on each slice, since the mesh may have changed since the last one.
  if (!mesh_->IsValidPolyRef(startRef_) || !mesh_->IsValidPolyRef(endRef_)) {
    status_ = Failure;
    return status_;
  }
  int iterations = 0;
  auto done = [&](NavStatus status) {
    if (outDoneIterations != nullptr) *outDoneIterations = iterations;
    return status;
  };
  while (iterations < maxIterations && !openList_->Empty()) {
    NavNode* best = openList_->Pop();
    best->SetFlags((best->GetFlags() & ~NodeOpen) | NodeClosed);
    ++iterations;
    // The end counts as reached when it is popped, not when it is first pushed, so a cheaper way
    // into it can still replace the first one found.
    if (best->id == endRef_) {
      // The best-node test further down is strict, so an earlier polygon with a heuristic of 0
      // would otherwise keep its place ahead of the end.
      lastBestNode_ = best;
      status_ = Success | (status_ & StatusDetailMask);
      return done(status_);
    }
    const NavMeshTile* bestTile;
    const NavPolygon* bestPoly;
    if (StatusFailed(mesh_->GetTileAndPolyByRef(best->id, &bestTile, &bestPoly))) {
      status_ = Failure;
      return done(status_);
    }
    // The parent is needed to avoid stepping straight back. If it no longer decodes, the chain to
    // the start is broken and the search fails.
    NavPolyRef parentRef = 0;
    if (best->GetParentIndex() != 0) {
      const NavNode* parent = nodePool_->GetNodeAtIndex(best->GetParentIndex());
      parentRef = parent != nullptr ? parent->id : 0;
      if (parentRef == 0 || StatusFailed(mesh_->GetTileAndPolyByRef(parentRef, nullptr, nullptr))) {
        status_ = Failure;
        return done(status_);
      }
    }
    for (uint32_t i = bestPoly->firstLink; i != kNullLink; i = bestTile->links[i].next) {
      const NavPolyRef neighbourRef = bestTile->links[i].ref;
      if (neighbourRef == 0 || neighbourRef == parentRef) continue;
      const NavMeshTile* neighbourTile;
      const NavPolygon* neighbourPoly;
      mesh_->GetTileAndPolyByRefUnchecked(neighbourRef, &neighbourTile, &neighbourPoly);
      if (neighbourPoly == nullptr || !filter_->PassFilter(neighbourRef, neighbourTile, neighbourPoly)) continue;
      NavNode* neighbour = nodePool_->GetNode(neighbourRef);
      if (neighbour == nullptr) {
        // The neighbour is skipped and the search goes on with the nodes it has; the added bit
        // leaves the status in progress.
        status_ |= OutOfNodes;
        continue;
      }
      // A node gets its position on first contact and keeps it, so later routes into the polygon
      // are compared at the same point.
      if ((neighbour->GetFlags() & (NodeOpen | NodeClosed)) == 0) {
        float left[3], right[3];
        if (StatusFailed(GetPortalPoints(best->id, bestPoly, bestTile, neighbourRef, neighbourPoly, neighbourTile,
                                         left, right))) {
          status_ = Failure;
          return done(status_);
        }
        float e[3];
        for (int k = 0; k < 3; ++k) e[k] = right[k] - left[k];
        const float length = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        // length is the squared length, which is what the projection divides by. A portal of
        // almost no length would make that division meaningless, so its left point is taken.
        if (length > kPortalPointEpsilonSq) {
          // Projects the popped node onto the portal. With left at x 0, right at x 4 and the node
          // at x 1, along is 4 and length 16, so the crossing lies a quarter of the way along,
          // unless the clamp moves it.
          const float along = (best->pos[0] - left[0]) * e[0] + (best->pos[1] - left[1]) * e[1] +
                              (best->pos[2] - left[2]) * e[2];
          VecMultiplyAdd(neighbour->pos, left, e, Clamp(along / length, kPortalParamLow, kPortalParamHigh));
        } else {
          VecCopy(neighbour->pos, left);
        }
      }
      float cost = best->cost + TraversalCost(best->pos, neighbour->pos, bestTile, bestPoly, filter_);
      float heuristic;
      // The last leg inside the end polygon is added here, so the total is the whole cost and
      // nothing remains to be estimated.
      if (neighbourRef == endRef_) {
        cost += TraversalCost(neighbour->pos, endPos_, neighbourTile, neighbourPoly, filter_);
        heuristic = 0.0f;
      } else {
        heuristic = Heuristic(neighbourRef, neighbourTile, neighbourPoly);
      }
      // Remembers the polygon nearest to the end, which is where the path leads if the end is not
      // reached.
      if (heuristic < lastBestNodeCost_) {
        lastBestNodeCost_ = heuristic;
        lastBestNode_ = neighbour;
      }
      const float total = cost + heuristic;
      const uint32_t flags = neighbour->GetFlags();
      // An equal total is turned down too, so a known node is not queued again without a gain.
      if ((flags & (NodeOpen | NodeClosed)) != 0 && total >= neighbour->total) continue;
      neighbour->cost = cost;
      neighbour->total = total;
      neighbour->SetParentIndex(nodePool_->GetNodeIndex(best));
      // An open node is already in the list and is re-sorted there, since a push would enter it
      // twice. A closed node that became cheaper loses its closed flag and is pushed to be
      // expanded again.
      if ((flags & NodeOpen) != 0) {
        neighbour->SetFlags(NodeOpen);
        openList_->Modify(neighbour);
      } else {
        neighbour->SetFlags(NodeOpen);
        openList_->Push(neighbour);
      }
    }
  }
  // Running out of open nodes counts as success even when the end was not met;
  // FinalizeSlicedFindPath then adds PartialResult, because the best node is another polygon.
  if (openList_->Empty()) status_ = Success | (status_ & StatusDetailMask);
  return done(status_);
}

// Parent links run from the last polygon to the start, so the chain is walked once to count it and
// once to fill the output from back to front.
NavStatus NavigationQuery::TraceBack(NavNode* last, NavPolyRef* outPath, int* outCount, int maxPath) const {
  // The chain is walked at most once per node of the pool: a chain that
  // closes a loop (costs that are not numbers, or below zero) ends there.
  const int bound = nodePool_->GetNodeCount();
  int length = 0;
  for (const NavNode* node = last; node != nullptr;
       node = node->GetParentIndex() != 0 ? nodePool_->GetNodeAtIndex(node->GetParentIndex()) : nullptr) {
    if (++length > bound) return Failure | InvalidParam;
  }
  NavStatus status = 0;
  int emitted = length;
  // With a length of 5 and a maxPath of 3, positions 4 and 3 are passed over and 2, 1 and 0 are
  // written, so a short buffer keeps the start of the path. A path that exactly fills the buffer
  // reports BufferTooSmall as well.
  if (length >= maxPath) {
    status |= BufferTooSmall;
    emitted = maxPath;
  }
  int position = length - 1;
  for (const NavNode* node = last; node != nullptr;
       node = node->GetParentIndex() != 0 ? nodePool_->GetNodeAtIndex(node->GetParentIndex()) : nullptr) {
    if (position < emitted) outPath[position] = node->id;
    --position;
  }
  *outCount = emitted;
  return status;
}

// Also accepts a search still in progress and then returns the way to the best node so far. The
// state is cleared afterwards, so the path can be fetched once.
NavStatus NavigationQuery::FinalizeSlicedFindPath(NavPolyRef* outPath, int* outCount, int maxPath) {
  if (outCount == nullptr) return Failure | InvalidParam;
  *outCount = 0;
  if (outPath == nullptr || maxPath <= 0) return Failure | InvalidParam;
  // A failed search, or none (the state of a finished one is cleared).
  if (StatusFailed(status_) || !(StatusSucceeded(status_) || StatusInProgress(status_))) {
    ClearSlicedState();
    return Failure;
  }
  NavStatus details = status_ & StatusDetailMask;
  int count = 0;
  if (startRef_ == endRef_) {
    outPath[0] = startRef_;
    count = 1;
  } else {
    // Tells the caller that the path ends at the nearest polygon found instead of the requested
    // one.
    if (lastBestNode_->id != endRef_) details |= PartialResult;
    const NavStatus traced = TraceBack(lastBestNode_, outPath, &count, maxPath);
    if (StatusFailed(traced)) {
      ClearSlicedState();
      return traced;
    }
    details |= traced;
  }
  ClearSlicedState();
  *outCount = count;
  return Success | details;
}

// Leads to a polygon of the existing path instead of the best node, so that the caller can join
// the result to the path it already has.
NavStatus NavigationQuery::FinalizeSlicedFindPathPartial(const NavPolyRef* existing, int existingCount,
                                                         NavPolyRef* outPath, int* outCount, int maxPath) {
  if (outCount == nullptr) return Failure | InvalidParam;
  *outCount = 0;
  if (existing == nullptr || existingCount <= 0) return Failure;
  if (outPath == nullptr || maxPath <= 0) return Failure | InvalidParam;
  // A failed search, or none (the state of a finished one is cleared).
  if (StatusFailed(status_) || !(StatusSucceeded(status_) || StatusInProgress(status_))) {
    ClearSlicedState();
    return Failure;
  }
  NavStatus details = status_ & StatusDetailMask;
  int count = 0;
  if (startRef_ == endRef_) {
    outPath[0] = startRef_;
    count = 1;
  } else {
    NavNode* node = nullptr;
    // Scans from the far end to find the furthest existing polygon the search has a node for. With
    // existing A B C D and nodes for A, B and C, the result is the search's own route from A to C.
    for (int i = existingCount - 1; i >= 0 && node == nullptr; --i) node = nodePool_->FindNode(existing[i]);
    if (node == nullptr) return Failure;
    const NavStatus traced = TraceBack(node, outPath, &count, maxPath);
    if (StatusFailed(traced)) {
      ClearSlicedState();
      return traced;
    }
    details |= traced;
  }
  ClearSlicedState();
  *outCount = count;
  return Success | details;
}

// Keeps a funnel of an apex and a left and right side, narrowed portal by portal. When one side
// crosses the other, the crossed side's point is a corner: it is emitted, becomes the apex and the
// scan restarts behind its portal. outFlags and outRefs may be null, outPoints may not.
NavStatus NavigationQuery::FindStraightPath(const float* startPos, const float* endPos, const NavPolyRef* path,
                                            int pathCount, float* outPoints, uint8_t* outFlags, NavPolyRef* outRefs,
                                            int* outCount, int maxPoints) const {
  if (outCount == nullptr) return Failure | InvalidParam;
  *outCount = 0;
  if (maxPoints <= 0 || startPos == nullptr || endPos == nullptr || path == nullptr || pathCount <= 0 ||
      outPoints == nullptr || path[0] == 0)
    return Failure | InvalidParam;
  int n = 0;
  // Appends (or, for the point just emitted, replaces flags and ref); true
  // when the path is complete.
  auto append = [&](const float* p, uint8_t flags, NavPolyRef ref) {
    // Callers stop once append reports a full buffer, so n is below maxPoints on entry and the
    // write below stays in bounds.
    if (n > 0 && VecNearlyEqual(&outPoints[(n - 1) * 3], p)) {
      if (outFlags != nullptr) outFlags[n - 1] = flags;
      if (outRefs != nullptr) outRefs[n - 1] = ref;
      return false;
    }
    VecCopy(&outPoints[n * 3], p);
    if (outFlags != nullptr) outFlags[n] = flags;
    if (outRefs != nullptr) outRefs[n] = ref;
    ++n;
    return flags == StraightPathEnd || n >= maxPoints;
  };
  auto finish = [&]() {
    *outCount = n;
    // A full buffer gives BufferTooSmall even when the end was the last point to fit.
    return n >= maxPoints ? Success | BufferTooSmall : Success;
  };

  float start[3], end[3];
  if (StatusFailed(ClosestPointOnPoly(path[0], startPos, start))) return Failure | InvalidParam;
  append(start, StraightPathStart, path[0]);
  // The result of the first append is ignored, so a buffer of one point has to end here, before
  // another write.
  if (maxPoints == 1) return finish();
  if (StatusFailed(ClosestPointOnPoly(path[pathCount - 1], endPos, end))) return Failure | InvalidParam;

  bool cut = false;
  if (pathCount > 1) {
    float apex[3], funnelLeft[3], funnelRight[3];
    VecCopy(apex, start);
    VecCopy(funnelLeft, start);
    VecCopy(funnelRight, start);
    // Each index names the portal its funnel point came from, which is where a restart goes back
    // to.
    int apexIndex = 0, leftIndex = 0, rightIndex = 0;
    NavPolyRef leftRef = path[0], rightRef = path[0];
    uint8_t leftType = kPolyTypeGround, rightType = kPolyTypeGround;
    // Every restart moves the apex to a later portal; the bound only
    // guards against arithmetic that would not.
    int restarts = 0;
    const int maxRestarts = pathCount * kMaxFunnelRestartsPerPolygon;
    // Each reference is decoded (and checked) once, as the next polygon,
    // and kept for its portal to the one after; a restart decodes again.
    const NavMeshTile* fromTile = nullptr;
    const NavPolygon* fromPoly = nullptr;
    int decodedIndex = -1;
    for (int i = 0; i < pathCount; ++i) {
      float left[3], right[3];
      uint8_t toType = kPolyTypeGround;
      if (i + 1 < pathCount) {
        const NavMeshTile* toTile;
        const NavPolygon* toPoly;
        bool found = true;
        // After a restart i no longer matches decodedIndex, and the polygon kept from further
        // along the path must not be used.
        if (decodedIndex != i) found = StatusSucceeded(mesh_->GetTileAndPolyByRef(path[i], &fromTile, &fromPoly));
        found = found && StatusSucceeded(mesh_->GetTileAndPolyByRef(path[i + 1], &toTile, &toPoly)) &&
                StatusSucceeded(GetPortalPoints(path[i], fromPoly, fromTile, path[i + 1], toPoly, toTile, left, right));
        if (found) {
          toType = toPoly->GetType();
          fromTile = toTile;
          fromPoly = toPoly;
          decodedIndex = i + 1;
        } else {
          decodedIndex = -1;
        }
        if (!found) {
          // The corridor breaks here: end on the last good polygon.
          float closest[3];
          if (StatusFailed(ClosestPointOnPolyBoundary(path[i], endPos, closest))) return Failure | InvalidParam;
          append(closest, 0, path[i]);
          *outCount = n;
          return Success;
        }
        // A start lying on the first portal would give the funnel no usable width, so that portal
        // is passed over.
        if (i == 0 && DistancePtSegSqr2D(apex, left, right, nullptr) < kFirstPortalEpsilonSq) continue;
      } else {
        // The last pass treats the end as a portal without width, which makes the funnel close on
        // it.
        VecCopy(left, end);
        VecCopy(right, end);
      }
      // A reference of 0 marks a funnel point that came from the end, and is emitted as
      // StraightPathEnd.
      const NavPolyRef nextRef = i + 1 < pathCount ? path[i + 1] : 0;

      if (TriArea2D(apex, funnelRight, right) <= 0.0f) {
        // The side is narrowed while the funnel is still closed at the apex or the new point has
        // not crossed the left side. Otherwise the path must bend round the left point.
        if (VecNearlyEqual(apex, funnelRight) || TriArea2D(apex, funnelLeft, right) > 0.0f) {
          VecCopy(funnelRight, right);
          rightRef = nextRef;
          rightType = toType;
          rightIndex = i;
        } else {
          const uint8_t flags = leftRef == 0 ? StraightPathEnd
                                : leftType == kPolyTypeOffMeshLink ? StraightPathOffMeshLink
                                                                   : 0;
          if (append(funnelLeft, flags, leftRef)) return finish();
          // Both sides collapse onto the new apex, and the nearly equal tests then let the next
          // portal open the funnel again.
          VecCopy(apex, funnelLeft);
          apexIndex = leftIndex;
          VecCopy(funnelRight, apex);
          leftIndex = rightIndex = apexIndex;
          if (++restarts > maxRestarts) {
            cut = true;
            break;
          }
          // The loop's increment follows, so a corner from portal 2 that showed up at portal 6
          // resumes the scan at portal 3.
          i = apexIndex;
          continue;
        }
      }
      // The same test for the left side with the signs turned round; here a crossing makes the
      // right point the corner.
      if (TriArea2D(apex, funnelLeft, left) >= 0.0f) {
        if (VecNearlyEqual(apex, funnelLeft) || TriArea2D(apex, funnelRight, left) < 0.0f) {
          VecCopy(funnelLeft, left);
          leftRef = nextRef;
          leftType = toType;
          leftIndex = i;
        } else {
          const uint8_t flags = rightRef == 0 ? StraightPathEnd
                                : rightType == kPolyTypeOffMeshLink ? StraightPathOffMeshLink
                                                                    : 0;
          if (append(funnelRight, flags, rightRef)) return finish();
          VecCopy(apex, funnelRight);
          apexIndex = rightIndex;
          VecCopy(funnelLeft, apex);
          leftIndex = rightIndex = apexIndex;
          if (++restarts > maxRestarts) {
            cut = true;
            break;
          }
          i = apexIndex;
          continue;
        }
      }
    }
  }
  // The end point: it replaces a last point equal to it, otherwise it is
  // appended while room remains.
  if (n > 0 && VecNearlyEqual(&outPoints[(n - 1) * 3], end)) {
    if (outFlags != nullptr) outFlags[n - 1] = StraightPathEnd;
    if (outRefs != nullptr) outRefs[n - 1] = 0;
  } else if (n < maxPoints) {
    VecCopy(&outPoints[n * 3], end);
    if (outFlags != nullptr) outFlags[n] = StraightPathEnd;
    if (outRefs != nullptr) outRefs[n] = 0;
    ++n;
  }
  // A funnel cut short by its bound says so: the corners are not the
  // shortest path's.
  return cut ? finish() | PartialResult : finish();
}

}  // namespace orrery::nav
