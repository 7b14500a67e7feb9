// Feeds arbitrary bytes to the navigation loader as a set image: the bytes
// as given and converted to the other byte order are each loaded into a
// navigation mesh, and whatever loaded is asked every lookup and tile-local
// query: tiles by position, references of every polygon, off-mesh link
// state, polygon queries over each tile's bounds and nearest polygons; then
// a crowd on it takes agents and obstacles at points drawn from the input,
// gives them targets and paths and runs a few updates.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "navigation/runtime/CrowdSimulation.h"
#include "navigation/runtime/NavByteOrder.h"
#include "navigation/runtime/NavigationMesh.h"
#include "navigation/runtime/NavigationQuery.h"

using namespace orrery::nav;

namespace {

// Values for the queries, taken from the input's bytes backwards from its
// end (so that they change with the image's tail), cycling when they run
// out.
class QueryInputs {
 public:
  // Keeps only the pointer, so the input must outlive this object; every draw moves one shared
  // position, which makes the order of draws part of what an input means.
  QueryInputs(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() {
    // An empty input answers zero for ever, which also keeps the modulo below from dividing by
    // zero.
    if (size_ == 0) return 0;
    // With four bytes the indexes run 3, 2, 1, 0 and then 3 again.
    const uint8_t value = data_[size_ - 1 - (at_ % size_)];
    ++at_;
    return value;
  }
  uint32_t Word() {
    uint32_t v = 0;
    // The byte drawn first ends up highest: an input ending in 01 02 03 04 gives 0x04030201.
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  // Mostly a value inside [lo, hi]; sometimes any bit pattern at all.
  float Value(float lo, float hi) {
    const uint8_t pick = Byte();
    // 224 of the 256 picks land here, and a second byte of 0 gives lo and 255 gives hi. The other
    // picks reinterpret a whole word, so NaN, infinities and huge values can come out and callers
    // can't rely on the range.
    if (pick < 224) return lo + (hi - lo) * (static_cast<float>(Byte()) / 255.0f);
    const uint32_t bits = Word();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Some polygon of a loaded tile, or (now and then) any reference at all.
NavPolyRef SomeRef(const NavigationMesh& mesh, QueryInputs& in) {
  const uint8_t pick = in.Byte();
  // 16 of the 256 picks give an unchecked word, which need not name a tile or polygon of this
  // mesh.
  if (pick >= 240) return in.Word();
  const int32_t slots = mesh.GetMaxTiles();
  if (slots <= 0) return 0;
  for (int32_t k = 0; k < slots; ++k) {
    // The search starts at the picked slot and wraps round, so empty slots are passed over and
    // zero comes back only when no tile has a polygon. With 4 slots and a pick of 6 it tries 2, 3,
    // 0, 1.
    const NavMeshTile* tile = mesh.GetTile((pick + k) % slots);
    if (tile == nullptr || tile->header == nullptr || tile->header->polyCount <= 0) continue;
    // The polygon count is above zero here, so the modulo is valid and the index stays inside the
    // tile; being one byte, it reaches the first 256 polygons at most.
    return mesh.GetPolyRefBase(tile) | static_cast<NavPolyRef>(in.Byte() % tile->header->polyCount);
  }
  return 0;
}

// Four rounds share one filter and one set of result buffers, so leftovers of one call can be
// input to the next. Statuses are mostly ignored, because the calls must cope with bad arguments
// as well as good ones.
void AskQueries(const NavigationMesh& mesh, const uint8_t* data, size_t size) {
  NavigationQuery* query = CreateNavigationQuery();
  if (query == nullptr) return;
  QueryInputs in(data, size);
  // The second argument ranges from 64 to 319, so searches run with small limits as well as
  // roomier ones.
  if (StatusFailed(query->Init(&mesh, 64 + in.Byte()))) {
    DestroyNavigationQuery(query);
    return;
  }
  // The bounds of the loaded tiles: where the points mostly fall.
  float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  bool any = false;
  for (int32_t i = 0; i < mesh.GetMaxTiles(); ++i) {
    const NavMeshTile* tile = mesh.GetTile(i);
    if (tile == nullptr || tile->header == nullptr) continue;
    for (int k = 0; k < 3; ++k) {
      // The first loaded tile replaces the 0 to 1 default box instead of being merged with it;
      // later tiles widen the result.
      lo[k] = any ? (tile->header->bmin[k] < lo[k] ? tile->header->bmin[k] : lo[k]) : tile->header->bmin[k];
      hi[k] = any ? (tile->header->bmax[k] > hi[k] ? tile->header->bmax[k] : hi[k]) : tile->header->bmax[k];
    }
    any = true;
  }
  auto point = [&](float* p) {
    // The margin of one unit on each side lets points fall just outside the tiles too.
    for (int k = 0; k < 3; ++k) p[k] = in.Value(lo[k] - 1.0f, hi[k] + 1.0f);
  };
  NavQueryFilter filter(in.Byte() < 200 ? 0xFFFFFFFFu : in.Word());
  if (in.Byte() > 200) filter.excludeFlags = in.Word();
  // Usual costs run from 1 to about 4.98 (1 + 255/64); the rest may be below one, negative or any
  // bit pattern.
  for (int a = 0; a < kAreaCount; ++a) filter.areaCost[a] = in.Byte() < 240 ? 1.0f + in.Byte() / 64.0f : in.Value(-2, 2);

  // Every capacity drawn below must stay within these sizes: 64 entries, with six floats for a
  // wall segment and three for a path point.
  NavPolyRef refs[64];
  NavPolyRef parents[64];
  float segments[64 * 6];
  float points[64 * 3];
  uint8_t flags[64];
  int count = 0;
  for (int round = 0; round < 4; ++round) {
    float a[3], b[3], extents[3], out[3], normal[3], t, h, cost;
    point(a);
    point(b);
    for (int k = 0; k < 3; ++k) extents[k] = in.Value(0.0f, 4.0f);
    query->QueryPolygons(a, extents, &filter, refs, &count, 1 + in.Byte() % 64);
    NavPolyRef start = 0, end = 0;
    query->FindNearestPoly(a, extents, &filter, &start, out);
    query->FindNearestPoly(b, extents, &filter, &end, out);
    // Both references stay zero when nothing was near; about one time in five each is swapped for
    // one unrelated to its point, so that position and polygon disagree.
    if (in.Byte() > 200) start = SomeRef(mesh, in);
    if (in.Byte() > 200) end = SomeRef(mesh, in);
    const NavPolyRef some = SomeRef(mesh, in);
    query->GetPolyFlags(some);
    query->IsPolyRefPassable(some, &filter);
    query->ClosestPointOnPoly(some, a, out);
    query->ClosestPointOnPolyBoundary(some, a, out);
    query->GetPolyHeight(some, a, &h);
    // A remainder of 65 gives capacities 0 to 64, so a zero capacity is tried as well as a full
    // buffer; the reference output is optional and is left out for even bytes.
    query->GetPolyWallSegments(some, &filter, segments, in.Byte() & 1 ? refs : nullptr, &count, in.Byte() % 65);
    query->GetPortalPointsByRef(some, SomeRef(mesh, in), a, b, flags, flags + 1);
    query->FindLocalNeighbourhood(some, a, in.Value(0.0f, 8.0f), &filter, refs, parents, &count, in.Byte() % 65);
    query->MoveAlongSurface(start, a, b, &filter, out, refs, &count, in.Byte() % 65);
    NavPolyRef rayPath[16];
    // The capacity is 0 to 16, matching rayPath.
    query->Raycast(start, a, b, &filter, &t, out, normal, rayPath, &count, in.Byte() % 17);
    uint32_t hitFlags;
    query->RaycastWithCost(start, a, b, &filter, &t, normal, &hitFlags, &cost);
    query->FindClosestEdge(start, a, &filter, out, normal, &hitFlags);

    // A path search in slices, within a fixed number of iterations.
    NavStatus status = query->InitSlicedFindPath(start, end, a, b, &filter);
    // At most eight slices of 1 to 256 iterations each, so 2048 in all. The search may still be in
    // progress or have failed when it is finalized below.
    for (int slice = 0; slice < 8 && StatusInProgress(status); ++slice)
      status = query->UpdateSlicedFindPath(1 + in.Byte(), nullptr);
    int pathCount = 0;
    if (in.Byte() & 1) {
      query->FinalizeSlicedFindPath(refs, &pathCount, 1 + in.Byte() % 64);
    } else {
      // The partial form gets an existing path of one or two references, the second of which need
      // not connect to the first.
      const NavPolyRef existing[2] = {start, SomeRef(mesh, in)};
      query->FinalizeSlicedFindPathPartial(existing, 1 + (in.Byte() & 1), refs, &pathCount, 1 + in.Byte() % 64);
    }
    if (pathCount > 0 && in.Byte() > 30) {
      // The outer test on pathCount keeps this modulo from dividing by zero. Replacing one entry
      // breaks the corridor, so the straight path must handle neighbours that share no edge.
      if (in.Byte() > 220) refs[in.Byte() % pathCount] = SomeRef(mesh, in);
      query->FindStraightPath(a, b, refs, pathCount, points, flags, parents, &count, 1 + in.Byte() % 64);
    }
  }
  DestroyNavigationQuery(query);
}

// Bounds of the loaded tiles, where the crowd's points mostly fall.
void TileBounds(const NavigationMesh& mesh, float* lo, float* hi) {
  bool any = false;
  // This box stands when no tile is loaded, so callers always get usable bounds.
  for (int k = 0; k < 3; ++k) {
    lo[k] = 0.0f;
    hi[k] = 1.0f;
  }
  for (int32_t i = 0; i < mesh.GetMaxTiles(); ++i) {
    const NavMeshTile* tile = mesh.GetTile(i);
    if (tile == nullptr || tile->header == nullptr) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = any && lo[k] < tile->header->bmin[k] ? lo[k] : tile->header->bmin[k];
      hi[k] = any && hi[k] > tile->header->bmax[k] ? hi[k] : tile->header->bmax[k];
    }
    any = true;
  }
}

// The crowd lives on this stack frame and holds the mesh, so it is gone before the caller destroys
// the mesh.
void RunCrowd(NavigationMesh& mesh, const uint8_t* data, size_t size) {
  QueryInputs in(data, size);
  // Other values than the queries saw.
  for (int skip = 0; skip < 7; ++skip) in.Byte();
  float lo[3], hi[3];
  TileBounds(mesh, lo, hi);
  auto point = [&](float* p) {
    for (int k = 0; k < 3; ++k) p[k] = in.Value(lo[k] - 1.0f, hi[k] + 1.0f);
  };
  CrowdSimulation crowd;
  if (!crowd.Init(1 + in.Byte() % 4, in.Value(0.1f, 2.0f), &mesh, in.Byte())) return;
  ObstacleAvoidanceParams set = DefaultAvoidanceParams();
  // The remainders include zero for all four sampling counts, so empty sampling patterns are tried
  // too.
  set.gridSamplerSize = in.Byte() % 8;
  set.ringDirections = in.Byte() % 40;
  set.ringCount = in.Byte() % 6;
  set.refinePasses = in.Byte() % 4;
  set.targetProgressWeight = in.Value(0.0f, 1.0f);
  crowd.SetAvoidanceParams(in.Byte() % 9, set);
  // Agents mostly around one point, so that they meet.
  float centre[3];
  point(centre);
  // One to six agents are asked for, while the first argument of Init was one to four, and the
  // result of AddAgent is ignored. Later indexes therefore count attempts, not agents known to
  // exist.
  const int agents = 1 + in.Byte() % 6;
  for (int i = 0; i < agents; ++i) {
    CrowdAgentParams params{};
    params.radius = in.Value(0.0f, 1.0f);
    params.height = in.Value(0.0f, 3.0f);
    params.maxAcceleration = in.Value(0.0f, 20.0f);
    params.maxSpeed = in.Value(0.0f, 10.0f);
    params.avoidancePriority = in.Byte() % 4;
    params.updateFlags = in.Byte();
    // Types 0 to 9 go one past the highest index, 8, that the parameter set above can be stored
    // under.
    params.obstacleAvoidanceType = in.Byte() % 10;
    params.walkableMask = in.Byte() < 200 ? 0xFFFFFFFFu : in.Word();
    float p[3];
    if (in.Byte() < 200) {
      for (int k = 0; k < 3; ++k) p[k] = centre[k] + in.Value(-1.5f, 1.5f);
    } else {
      point(p);
    }
    crowd.AddAgent(p, params);
  }
  const int obstacles = in.Byte() % 4;
  for (int i = 0; i < obstacles; ++i) {
    const int slot = crowd.AddObstacle();
    float p[3], v[3];
    for (int k = 0; k < 3; ++k) p[k] = centre[k] + in.Value(-2.0f, 2.0f);
    for (float& c : v) c = in.Value(-3.0f, 3.0f);
    crowd.SetObstaclePosition(slot, p);
    crowd.SetObstacleVelocity(slot, v);
    crowd.SetObstacleSize(slot, in.Value(0.0f, 1.0f), in.Value(0.0f, 2.0f));
  }
  const NavQueryFilter filter;
  const float extents[3] = {2.0f, 4.0f, 2.0f};
  NavigationQuery* query = CreateNavigationQuery();
  if (query != nullptr && StatusFailed(query->Init(&mesh, 64))) {
    DestroyNavigationQuery(query);
    // Without a query the rounds still run; the target reference then stays zero unless a random
    // one is drawn.
    query = nullptr;
  }
  for (int round = 0; round < 6; ++round) {
    // The index runs from 0 to agents inclusive, so one past the last attempted agent is also
    // used.
    const int agent = in.Byte() % (agents + 1);
    float p[3], on[3];
    point(p);
    NavPolyRef ref = 0;
    if (query != nullptr) query->FindNearestPoly(p, extents, &filter, &ref, on);
    if (in.Byte() > 220) ref = SomeRef(mesh, in);
    switch (in.Byte() % 8) {
      case 0:
      case 1:
      case 2: crowd.RequestMoveTarget(agent, ref, p); break;
      case 3: crowd.AdjustMoveTarget(agent, ref, p); break;
      case 4: {
        NavPolyRef path[8];
        // The length is 0 to 8, which fits the array; an empty path is handed over too.
        const int n = in.Byte() % 9;
        for (int k = 0; k < n; ++k) path[k] = SomeRef(mesh, in);
        crowd.SetAgentPath(agent, p, path, n, in.Byte() & 1);
        break;
      }
      case 5: crowd.MoveAgent(agent, p); break;
      case 6:
        // The drawn point doubles as a velocity, and the position goes to a separately drawn
        // agent.
        crowd.SetAgentVelocity(agent, p);
        crowd.SetAgentPosition(in.Byte() % (agents + 1), p);
        break;
      default:
        // Only remainder 7 gets here, so these four calls share one eighth of the choices.
        switch (in.Byte() % 4) {
          case 0: crowd.StopAgent(agent); break;
          case 1: crowd.ResetMoveTarget(agent); break;
          case 2: crowd.CompleteOffMeshLink(agent); break;
          default: crowd.RequestReplan(agent); break;
        }
        break;
    }
    if (in.Byte() > 240) crowd.RemoveObstacle(in.Byte() % 4);
    // There is at least one attempted agent, so the modulo is valid; the same index may be removed
    // twice.
    if (in.Byte() > 240) crowd.RemoveAgent(in.Byte() % agents);
    // Usual steps run from 0.02 to 0.275; the others may be zero, negative or not finite.
    const float dt = in.Byte() < 240 ? 0.02f + in.Byte() / 1000.0f : in.Value(-1.0f, 1.0f);
    // The condition draws a new byte on each pass, so the limit changes as it runs: draws of 2 and
    // then 0 give one update. The first pass always runs and a fifth never does.
    for (int k = 0; k < 1 + in.Byte() % 4; ++k) crowd.Update(dt, nullptr, nullptr);
  }
  DestroyNavigationQuery(query);
}

// Changes the state of off-mesh links in the mesh, and the queries and the crowd that follow see
// those changes.
void Exercise(NavigationMesh& mesh) {
  const int32_t slots = mesh.GetMaxTiles();
  for (int32_t i = 0; i < slots; ++i) {
    const NavMeshTile* tile = mesh.GetTile(i);
    if (tile == nullptr || tile->header == nullptr) continue;
    const NavTileHeader& header = *tile->header;
    const NavMeshTile* column[8];
    mesh.GetTilesAt(header.x, header.y, column, 8);
    mesh.GetTileAt(header.x, header.y, header.layer);
    int32_t x, y;
    mesh.CalcTileLocation(header.bmin, &x, &y);
    const NavPolyRef base = mesh.GetPolyRefBase(tile);
    const int32_t polys = header.polyCount < 256 ? header.polyCount : 256;
    // The bound is inclusive: a tile of 5 polygons is asked for indexes 0 to 5, the last naming
    // none of them. The cap of 256 limits the time spent on large tiles.
    for (int32_t p = 0; p <= polys; ++p) {
      const NavPolyRef ref = base | static_cast<NavPolyRef>(p);
      const NavMeshTile* t;
      const NavPolygon* poly;
      mesh.GetTileAndPolyByRef(ref, &t, &poly);
      // Flipping bit 16 gives a reference that differs from the one just looked up, such as
      // 0x00110064 for 0x00100064.
      mesh.IsValidPolyRef(ref ^ 0x10000u);
      uint16_t bits;
      uint32_t value;
      float a[3], b[3];
      if (StatusSucceeded(mesh.GetOffMeshLinkState(ref, &bits))) {
        // Bit 0 of the state is taken as the activated flag and inverted. This must come before
        // GetOffMeshLinkType, which overwrites bits.
        mesh.SetOffMeshLinkActivated(ref, (bits & 1) == 0);
        mesh.SetOffMeshLinkOccupied(ref, true);
        mesh.SetOffMeshLinkUserValue(ref, 5);
        mesh.GetOffMeshLinkUserValue(ref, &value);
        mesh.SetOffMeshLinkCostOverride(ref, 2.0f);
        mesh.GetOffMeshLinkType(ref, &bits);
        mesh.GetOffMeshLinkEndPoints(base, ref, a, b);
        mesh.GetOffMeshLinkByRef(ref);
      }
      // Walk the links the mesh built, as the searches will.
      if (p < header.polyCount) {
        // Reading the polygon array needs the strict test above, since p can equal the polygon
        // count. The limit of 64 steps ends the walk even if the links form a loop.
        int steps = 0;
        for (uint32_t l = tile->polygons[p].firstLink; l != kNullLink && steps < 64; l = tile->links[l].next, ++steps)
          mesh.IsValidPolyRef(tile->links[l].ref);
        if (tile->polygons[p].GetType() == kPolyTypeGround) {
          float point[3];
          mesh.ClosestPointOnPolyInTile(tile, p, header.bmin, point);
        }
      }
    }
    NavPolyRef found[64];
    mesh.QueryPolygonsInTile(tile, header.bmin, header.bmax, found, 64);
    const float outside[3] = {header.bmin[0] - 1e6f, header.bmin[1], header.bmax[2] + 1e6f};
    // The first corner lies beyond the far z bound, so the box is inverted on that axis: with z
    // bounds 0 to 8 it runs from 1000008 to 8.
    mesh.QueryPolygonsInTile(tile, outside, header.bmax, found, 64);
    float center[3], extents[3], point[3];
    for (int k = 0; k < 3; ++k) {
      center[k] = 0.5f * (header.bmin[k] + header.bmax[k]);
      // Half the size plus a margin: bounds 0 to 8 give centre 4 and extent 4.5, and a flat tile
      // still gets a box with some height.
      extents[k] = 0.5f * (header.bmax[k] - header.bmin[k]) + 0.5f;
    }
    mesh.FindNearestPolyInTile(tile, center, extents, point);
    mesh.FindNearestPolyInTile(tile, header.bmax, extents, point);
  }
  // The null outputs go with reference zero, so this relies on the call not writing through them
  // for such a reference.
  mesh.GetTileAndPolyByRef(0, nullptr, nullptr);
  mesh.IsValidPolyRef(0xFFFFFFFFu);
}

void Load(const uint8_t* data, size_t size) {
  NavigationMesh* mesh = CreateNavigationMesh();
  if (mesh == nullptr) return;
  // The mesh is destroyed whether or not loading succeeded, and only after everything using it has
  // returned. The same bytes serve as the image and as the source of query values.
  if (StatusSucceeded(mesh->InitFromSetImage(data, size))) {
    Exercise(*mesh);
    AskQueries(*mesh, data, size);
    RunCrowd(*mesh, data, size);
  }
  DestroyNavigationMesh(mesh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Word-aligned copies, as the asset hands them over.
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(words.data());
  // The extra word in the buffer keeps its pointer valid for an empty input, and the size test
  // avoids copying from a pointer that may be null then. Five bytes take three words.
  if (size > 0) std::memcpy(bytes, data, size);
  Load(bytes, size);
  // The conversion works in place, so the bytes as given have to be loaded first.
  if (SwapSetImageByteOrder(bytes, size)) Load(bytes, size);
  // A refused conversion may leave the image partly converted: load that
  // too.
  else Load(bytes, size);
  return 0;
}
