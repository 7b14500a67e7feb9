// The navigation query's searches on a 4 x 4-tile floor of about 4,000
// unit cells with pillars and two dearer areas, each against a flat peer in
// this binary doing the same work over plain arrays copied from the same
// mesh once:
//   path searches (init, update to the end, finalise) against an A* over
//   polygon and neighbour arrays with each portal's ends extracted once,
//   dense node records and a binary heap of the same ordering rule, the
//   same node placement, cost and heuristic;
//   corner paths over those corridors against a funnel over the same
//   portals copied into an array;
//   rays against a walk over the same adjacency with the same clipping;
//   nearest polygons against a walk of the same tree nodes in one array
//   with the same closest-point arithmetic and no tile lookup.
// A set-up check makes sure each peer gives our answers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "NavBenchFloor.h"
#include "content/NavigationTileBuilder.h"
#include "core/math/MathUtilities.h"
#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationMesh.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery {
namespace {

using namespace orrery::nav;

// The floor is kTiles * kCellsPerTile = 64 units on a side. Both sizes are used again when tree
// tiles are placed by grid position and when a nearest-polygon box is turned into a tile range, so
// the mesh and those computations have to keep sharing them.
constexpr int kTiles = 4;
constexpr int kCellsPerTile = 16;
constexpr int kPairs = 1000;
constexpr int kNearestPoints = 10000;

// The mesh, its query and the random inputs that both sides of each comparison read. starts, ends,
// startRefs and endRefs are parallel arrays indexed by pair. corridors stays empty until
// CheckPaths fills it, and callers use that emptiness to tell whether the check has run.
struct World {
  NavigationMesh* mesh = nullptr;
  NavigationQuery* query = nullptr;
  NavQueryFilter filter;
  std::vector<std::array<float, 3>> starts, ends;
  std::vector<NavPolyRef> startRefs, endRefs;
  std::vector<std::vector<NavPolyRef>> corridors;
  std::vector<std::array<float, 3>> nearestPoints;
  int polygons = 0;
};

// Over coordinates 0 to 63 the remainder is 3 at 3, 9, ... 63, which is eleven values each way, so
// 121 of the 4,096 cells match.
bool IsPillar(int x, int z) { return x % 6 == 3 && z % 6 == 3; }

// Built on first use and then shared through a static pointer that is not deleted, so references
// handed out stay valid until the process ends. A failed mesh or query set-up aborts, since no
// figure would mean anything after it.
World& TheWorld() {
  static World* world = [] {
    World* w = new World;
    bench::NavBenchFloor floor;
    floor.tiles = kTiles;
    floor.cellsPerTile = kCellsPerTile;
    floor.isHole = &IsPillar;
    floor.dearerAreas = true;
    const std::vector<uint8_t> image = bench::BuildNavBenchFloorImage(floor, &w->polygons);
    w->mesh = CreateNavigationMesh();
    if (w->mesh->InitFromSetImage(image.data(), image.size()) != Success) std::abort();
    w->query = CreateNavigationQuery();
    if (w->query->Init(w->mesh, 4096) != Success) std::abort();
    // These costs have to be in place before TheGraph runs, because it copies one cost per polygon
    // out of this filter and does not look at the filter again.
    w->filter.areaCost[1] = 2.5f;
    w->filter.areaCost[2] = 4.0f;
    // The fixed seed repeats the same draws on each run with a given standard library, so the
    // figures of two runs are for the same pairs.
    std::mt19937 rng(125);
    const float side = static_cast<float>(kTiles * kCellsPerTile);
    std::uniform_real_distribution<float> u(0.05f, side - 0.05f);
    const float extents[3] = {0.1f, 0.5f, 0.1f};
    // Draws pairs until kPairs of them have a polygon at both ends. The search box reaches only
    // 0.1 to each side, so a point well inside a pillar finds nothing and the whole pair is drawn
    // again. A point just inside a pillar's rim can still be accepted, which is why a start need
    // not lie exactly on its polygon.
    while (static_cast<int>(w->starts.size()) < kPairs) {
      const std::array<float, 3> a{u(rng), 0.0f, u(rng)}, b{u(rng), 0.0f, u(rng)};
      NavPolyRef ra = 0, rb = 0;
      float p[3];
      w->query->FindNearestPoly(a.data(), extents, &w->filter, &ra, p);
      w->query->FindNearestPoly(b.data(), extents, &w->filter, &rb, p);
      if (ra == 0 || rb == 0) continue;
      w->starts.push_back(a);
      w->ends.push_back(b);
      w->startRefs.push_back(ra);
      w->endRefs.push_back(rb);
    }
    // Heights within 0.4 of zero keep the points off the plane of the floor, so the height part of
    // the distance counts, while staying inside the vertical reach of 1 in kNearestExtents.
    std::uniform_real_distribution<float> h(-0.4f, 0.4f);
    for (int i = 0; i < kNearestPoints; ++i) w->nearestPoints.push_back({u(rng), h(rng), u(rng)});
    return w;
  }();
  return *world;
}

// --- The flat graph, copied from the mesh once. ---

struct FlatPoly {
  float verts[kMaxPolyVerts * 3];
  int vertCount;
  float cost;
  int firstNeighbour;
  int neighbourCount;
  int edgeNeighbour[kMaxPolyVerts];  // polygon across each edge, -1 for a wall
};
// One link to a neighbouring polygon, with the two ends of the shared portal as seen when leaving
// the polygon that owns the entry.
struct FlatNeighbour {
  int poly;
  float left[3];
  float right[3];
};
// The search record of one polygon, at the same index as the polygon. Its contents count only
// while stamp equals the graph's stamp; otherwise they are left from an earlier search and flags
// must be read as 0, not yet reached.
struct FlatNode {
  float pos[3];
  float cost;
  float total;
  int parent;
  uint32_t flags;  // 1 open, 2 closed
  uint32_t stamp;
};

// All arrays indexed by polygon use one flat numbering: the first index of the tile slot plus the
// polygon's number in its tile. nodes, heap and stamp are scratch space of FlatFindPath, so one
// graph can serve only one path search at a time.
struct FlatGraph {
  std::vector<FlatPoly> polys;
  std::vector<FlatNeighbour> neighbours;
  std::vector<NavPolyRef> refs;
  std::vector<int> indexOfSlot;  // first flat index of each tile slot
  // The trees of every tile in one array, with each tile's node range and
  // quantisation.
  std::vector<NavBvNode> tree;
  // begin and end bound the tile's nodes in tree. flatBase turns a polygon number stored in a
  // leaf, which counts within the tile, into a flat index.
  struct TreeTile {
    int begin, end, flatBase;
    float bmin[3], bmax[3], scale;
  };
  std::vector<TreeTile> treeTiles;  // by grid position y * kTiles + x
  std::vector<FlatNode> nodes;
  std::vector<int> heap;
  uint32_t stamp = 0;
};

// Copies the mesh in an order that matters: the slot starts and refs of all tiles come first,
// because links can lead to any tile and flatIndex needs the start of the target's slot.
FlatGraph& TheGraph() {
  static FlatGraph* graph = [] {
    World& w = TheWorld();
    FlatGraph* g = new FlatGraph;
    g->indexOfSlot.assign(static_cast<size_t>(w.mesh->GetMaxTiles()), 0);
    for (int32_t s = 0; s < w.mesh->GetMaxTiles(); ++s) {
      const NavMeshTile* tile = w.mesh->GetTile(s);
      // The start is the number of refs gathered so far. If slot 0 holds 250 polygons, slot 1
      // starts at 250 and its polygon 3 gets flat index 253. An empty slot records a start too but
      // adds no refs.
      g->indexOfSlot[static_cast<size_t>(s)] = static_cast<int>(g->refs.size());
      if (tile->header == nullptr) continue;
      for (int32_t p = 0; p < tile->header->polyCount; ++p) g->refs.push_back(w.mesh->GetPolyRefBase(tile) | static_cast<NavPolyRef>(p));
    }
    auto flatIndex = [&](NavPolyRef ref) {
      return g->indexOfSlot[w.mesh->DecodePolyIdTile(ref)] + static_cast<int>(w.mesh->DecodePolyIdPoly(ref));
    };
    g->treeTiles.resize(kTiles * kTiles);
    for (NavPolyRef ref : g->refs) {
      const NavMeshTile* tile;
      const NavPolygon* poly;
      w.mesh->GetTileAndPolyByRef(ref, &tile, &poly);
      FlatPoly fp{};
      fp.vertCount = w.query->GetPolyVerts(tile, poly, fp.verts);
      fp.cost = w.filter.GetAreaCost(poly->GetArea());
      // A polygon's neighbours are appended before the next polygon is begun, so the start and the
      // count taken after the loop describe one unbroken run.
      fp.firstNeighbour = static_cast<int>(g->neighbours.size());
      for (int j = 0; j < kMaxPolyVerts; ++j) fp.edgeNeighbour[j] = -1;
      // The links are copied in list order, so neighbours are expanded in that order. With equal
      // totals the order decides which corridor is found, and CheckPaths demands identical
      // corridors.
      for (uint32_t l = poly->firstLink; l != kNullLink; l = tile->links[l].next) {
        FlatNeighbour n{};
        n.poly = flatIndex(tile->links[l].ref);
        w.query->GetPortalPointsByRef(ref, tile->links[l].ref, n.left, n.right, nullptr, nullptr);
        g->neighbours.push_back(n);
        // Where several links share an edge, the last one in the list stays in the slot, so a ray
        // follows just that one.
        if (tile->links[l].edge < fp.vertCount) fp.edgeNeighbour[tile->links[l].edge] = n.poly;
      }
      fp.neighbourCount = static_cast<int>(g->neighbours.size()) - fp.firstNeighbour;
      g->polys.push_back(fp);
    }
    for (int32_t s = 0; s < w.mesh->GetMaxTiles(); ++s) {
      const NavMeshTile* tile = w.mesh->GetTile(s);
      if (tile->header == nullptr) continue;
      FlatGraph::TreeTile& t = g->treeTiles[static_cast<size_t>(tile->header->y * kTiles + tile->header->x)];
      t.begin = static_cast<int>(g->tree.size());
      // The nodes can be copied as they are: an inner node's skip is relative to its own position,
      // and a leaf's polygon number is put right with flatBase.
      g->tree.insert(g->tree.end(), tile->bvNodes, tile->bvNodes + tile->header->bvNodeCount);
      t.end = static_cast<int>(g->tree.size());
      t.flatBase = g->indexOfSlot[static_cast<size_t>(s)];
      for (int k = 0; k < 3; ++k) t.bmin[k] = tile->header->bmin[k], t.bmax[k] = tile->header->bmax[k];
      t.scale = tile->header->boundsQuantScale;
    }
    // One record per polygon, with stamp 0 from value initialisation. The first search raises the
    // graph's stamp to 1, so no record looks current by accident. The heap needs no more room than
    // this, as an open polygon is moved within it rather than added twice.
    g->nodes.resize(g->polys.size());
    g->heap.resize(g->polys.size() + 1);
    return g;
  }();
  return *graph;
}

// The polygon point nearest to p (edge distances, flat height), as the
// query's closest point on a ground polygon computes it.
void FlatClosestPoint(const FlatPoly& poly, const float* p, float* out) {
  float d[kMaxPolyVerts], t[kMaxPolyVerts];
  out[0] = p[0], out[1] = p[1], out[2] = p[2];
  // When the test reports p outside, the point moves to the edge with the smallest squared
  // distance, at the parameter t that the test left for that edge. The strict comparison keeps the
  // first edge on a tie.
  if (!PolygonEdgeDistancesSq(p, poly.verts, poly.vertCount, d, t)) {
    int best = 0;
    for (int j = 1; j < poly.vertCount; ++j) {
      if (d[j] < d[best]) best = j;
    }
    const float* va = &poly.verts[best * 3];
    const float* vb = &poly.verts[((best + 1) % poly.vertCount) * 3];
    for (int k = 0; k < 3; ++k) out[k] = va[k] + (vb[k] - va[k]) * t[best];
  }
  // The height comes from a fan of triangles around vertex 0; a quad is tried as (0, 1, 2) and
  // then (0, 2, 3). The first triangle that accepts the point sets it, and if none does, out[1]
  // keeps the value it had.
  for (int i = 2; i < poly.vertCount; ++i) {
    float h;
    if (TriangleHeightAt(out, &poly.verts[0], &poly.verts[(i - 1) * 3], &poly.verts[i * 3], &h)) {
      out[1] = h;
      break;
    }
  }
}

// A binary min-heap of polygon indices ordered by the nodes' totals, with the children of i at 2i
// + 1 and 2i + 2. It borrows the graph's heap array and starts at size 0, so entries left by an
// earlier search are simply overwritten.
struct FlatHeap {
  FlatGraph& g;
  int size = 0;
  float Total(int i) const { return g.nodes[static_cast<size_t>(g.heap[static_cast<size_t>(i)])].total; }
  // Treats slot i as a hole: dearer parents are shifted down into it and node is written once, at
  // the end. An equal parent stays above, so ties are not reordered.
  void BubbleUp(int i, int node) {
    const float total = g.nodes[static_cast<size_t>(node)].total;
    int parent = (i - 1) / 2;
    while (i > 0 && Total(parent) > total) {
      g.heap[static_cast<size_t>(i)] = g.heap[static_cast<size_t>(parent)];
      i = parent;
      parent = (i - 1) / 2;
    }
    g.heap[static_cast<size_t>(i)] = node;
  }
  // Sinks the hole at i to the bottom along the cheaper children without comparing them to node,
  // then lets BubbleUp lift node to its place. With totals 1, 3, 2, 9, 4, a pop takes the 1 and
  // reinserts the 4: the 2 moves to the root, the 4 lands in slot 2, and the result is 2, 3, 4, 9.
  void TrickleDown(int i, int node) {
    int child = i * 2 + 1;
    while (child < size) {
      if (child + 1 < size && Total(child) > Total(child + 1)) ++child;
      g.heap[static_cast<size_t>(i)] = g.heap[static_cast<size_t>(child)];
      i = child;
      child = i * 2 + 1;
    }
    BubbleUp(i, node);
  }
  void Push(int node) { BubbleUp(size++, node); }
  // Needs a heap that is not empty. Popping the last entry leaves size 0 and writes that entry
  // back over itself, which changes nothing.
  int Pop() {
    const int top = g.heap[0];
    --size;
    TrickleDown(0, g.heap[static_cast<size_t>(size)]);
    return top;
  }
  // Finds the entry by a linear scan and only moves it up, so the node's total must already have
  // been lowered when this is called. A raised total would leave the heap out of order.
  void Modify(int node) {
    for (int i = 0; i < size; ++i) {
      if (g.heap[static_cast<size_t>(i)] == node) {
        BubbleUp(i, node);
        return;
      }
    }
  }
};

int FlatIndexOf(const FlatGraph& g, const World& w, NavPolyRef ref) {
  return g.indexOfSlot[w.mesh->DecodePolyIdTile(ref)] + static_cast<int>(w.mesh->DecodePolyIdPoly(ref));
}

// The same search as the query's: nodes on portals, area costs of the
// polygon left, the end's extra step, the heuristic to the end.
int FlatFindPath(FlatGraph& g, int start, int end, const float* startPos, const float* endPos, int* out, int maxOut) {
  // Raising the stamp makes all records stale at once, so a search pays only for the polygons it
  // touches instead of clearing the whole array.
  ++g.stamp;
  // The access that resets a stale record first. pos is left alone because it is written when a
  // node with flags 0 is reached. The references stay good through the search, as nodes is not
  // resized here.
  auto node = [&](int i) -> FlatNode& {
    FlatNode& n = g.nodes[static_cast<size_t>(i)];
    if (n.stamp != g.stamp) {
      n.stamp = g.stamp;
      n.flags = 0;
      n.parent = -1;
      n.cost = n.total = 0.0f;
    }
    return n;
  };
  // Measured from the polygon's point closest to the end, not from the node's own position, so a
  // polygon has the same estimate however it was reached.
  auto heuristic = [&](int i) {
    float c[3];
    FlatClosestPoint(g.polys[static_cast<size_t>(i)], endPos, c);
    return VecDistance(c, endPos) * kHeuristicScale;
  };
  FlatHeap heap{g};
  FlatNode& s = node(start);
  VecCopy(s.pos, startPos);
  s.total = heuristic(start);
  s.flags = 1;
  heap.Push(start);
  // Remembers the polygon with the lowest estimate so far. If the heap runs empty before the end
  // is popped, the path returned leads there instead, as a partial corridor.
  int lastBest = start;
  float lastBestCost = s.total;
  while (heap.size > 0) {
    const int bestIndex = heap.Pop();
    FlatNode& best = g.nodes[static_cast<size_t>(bestIndex)];
    best.flags = 2;
    // Setting lastBest here matters when the start's own estimate is already 0: the strict
    // comparison further down would then never pick the end.
    if (bestIndex == end) {
      lastBest = bestIndex;
      break;
    }
    const FlatPoly& poly = g.polys[static_cast<size_t>(bestIndex)];
    for (int k = 0; k < poly.neighbourCount; ++k) {
      const FlatNeighbour& nb = g.neighbours[static_cast<size_t>(poly.firstNeighbour + k)];
      // Skips a step straight back to where this node came from. The start has parent -1, which
      // matches no polygon.
      if (nb.poly == best.parent) continue;
      FlatNode& n = node(nb.poly);
      // The position is chosen on first reach and kept, even if a cheaper way in through another
      // portal is found later.
      if (n.flags == 0) {
        float e[3];
        for (int c = 0; c < 3; ++c) e[c] = nb.right[c] - nb.left[c];
        // This is the squared length, so dividing by it gives the fraction along the portal
        // directly. On a portal 2 units wide with the position level with a point 0.5 from the
        // left end, along is 1 and length is 4, giving 0.25 before the clamp. A portal too short
        // to divide by uses its left end.
        const float length = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        if (length > kPortalPointEpsilonSq) {
          const float along =
              (best.pos[0] - nb.left[0]) * e[0] + (best.pos[1] - nb.left[1]) * e[1] + (best.pos[2] - nb.left[2]) * e[2];
          VecMultiplyAdd(n.pos, nb.left, e, Clamp(along / length, kPortalParamLow, kPortalParamHigh));
        } else {
          VecCopy(n.pos, nb.left);
        }
      }
      float cost = best.cost + VecDistance(best.pos, n.pos) * poly.cost;
      float h;
      // Entering the end polygon adds the last stretch to the end point at that polygon's own cost
      // and drops the estimate, so its total is the full cost of the path.
      if (nb.poly == end) {
        cost += VecDistance(n.pos, endPos) * g.polys[static_cast<size_t>(nb.poly)].cost;
        h = 0.0f;
      } else {
        h = heuristic(nb.poly);
      }
      if (h < lastBestCost) {
        lastBestCost = h;
        lastBest = nb.poly;
      }
      const float total = cost + h;
      // A node reached before is taken up again only for a strictly lower total. This also covers
      // closed nodes, which go back on the heap through Push, while open ones are moved by Modify,
      // which relies on the total having dropped.
      if (n.flags != 0 && total >= n.total) continue;
      n.cost = cost;
      n.total = total;
      n.parent = bestIndex;
      if (n.flags == 1) {
        heap.Modify(nb.poly);
      } else {
        n.flags = 1;
        heap.Push(nb.poly);
      }
    }
  }
  // The parents run from the last polygon back to the start, so the length is counted first and
  // the indices are then written from the back. If the path is too long its far end is dropped:
  // with length 5 and maxOut 3, positions 4 and 3 are skipped and 2, 1 and 0 are written.
  int length = 0;
  for (int i = lastBest; i >= 0; i = g.nodes[static_cast<size_t>(i)].parent) ++length;
  const int count = length < maxOut ? length : maxOut;
  int position = length - 1;
  for (int i = lastBest; i >= 0; i = g.nodes[static_cast<size_t>(i)].parent, --position) {
    if (position < count) out[position] = i;
  }
  return count;
}

// The whole search in one go: the iteration limit of INT_MAX lets a single update run to the end.
// count starts at 0, so a finalise that sets nothing yields an empty corridor.
int OurFindPath(World& w, int pair, NavPolyRef* out, int maxOut) {
  w.query->InitSlicedFindPath(w.startRefs[static_cast<size_t>(pair)], w.endRefs[static_cast<size_t>(pair)],
                              w.starts[static_cast<size_t>(pair)].data(), w.ends[static_cast<size_t>(pair)].data(),
                              &w.filter);
  w.query->UpdateSlicedFindPath(INT_MAX, nullptr);
  int count = 0;
  w.query->FinalizeSlicedFindPath(out, &count, maxOut);
  return count;
}

constexpr int kMaxCorridor = 512;

// Runs both searches on all pairs, compares them polygon by polygon and keeps the query's
// corridors for the corner-path benchmarks. It appends to corridors, so callers run it only while
// that is empty; a second run would store the pairs twice.
void CheckPaths() {
  World& w = TheWorld();
  FlatGraph& g = TheGraph();
  int same = 0;
  for (int i = 0; i < kPairs; ++i) {
    NavPolyRef ours[kMaxCorridor];
    int flat[kMaxCorridor];
    const int n = OurFindPath(w, i, ours, kMaxCorridor);
    const int m = FlatFindPath(g, FlatIndexOf(g, w, w.startRefs[static_cast<size_t>(i)]),
                               FlatIndexOf(g, w, w.endRefs[static_cast<size_t>(i)]), w.starts[static_cast<size_t>(i)].data(),
                               w.ends[static_cast<size_t>(i)].data(), flat, kMaxCorridor);
    bool equal = n == m;
    for (int k = 0; equal && k < n; ++k) equal = g.refs[static_cast<size_t>(flat[k])] == ours[k];
    same += equal;
    w.corridors.emplace_back(ours, ours + n);
  }
  if (same != kPairs) {
    std::fprintf(stderr, "the flat search differs on %d of %d corridors\n", kPairs - same, kPairs);
    std::abort();
  }
}

// One slot per kind of search: 0 paths, 1 corner paths, 2 rays, 3 nearest polygons. The flat
// benchmark adds its figure and its counterpart reads the ratio from the same slot, so the two
// indices must agree.
bench::PeerFigures gFigures[4];

// Spreads the measured time over all queries: 0.5 s for 10 iterations of 1,000 queries is 50,000
// ns each. The test avoids a division by zero when nothing was run.
double NanosecondsPerQuery(benchmark::State& state, double seconds, int queries) {
  return state.iterations() > 0 ? seconds * 1e9 / (static_cast<double>(state.iterations()) * queries) : 0.0;
}

void Report(benchmark::State& state, double perQuery) {
  state.counters["ns_per_query"] = perQuery;
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_FlatAStar(benchmark::State& state) {
  World& w = TheWorld();
  FlatGraph& g = TheGraph();
  if (w.corridors.empty()) CheckPaths();
  // The refs are turned into flat indices before the clock starts, so the decoding is not charged
  // to the flat search.
  std::vector<int> starts, ends;
  for (int i = 0; i < kPairs; ++i) {
    starts.push_back(FlatIndexOf(g, w, w.startRefs[static_cast<size_t>(i)]));
    ends.push_back(FlatIndexOf(g, w, w.endRefs[static_cast<size_t>(i)]));
  }
  int out[kMaxCorridor];
  double seconds = 0.0;
  for (auto _ : state) {
    // The clock is read inside each iteration and summed by hand, so ns_per_query covers the batch
    // of queries and nothing of the set-up above.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i)
      benchmark::DoNotOptimize(FlatFindPath(g, starts[static_cast<size_t>(i)], ends[static_cast<size_t>(i)],
                                            w.starts[static_cast<size_t>(i)].data(), w.ends[static_cast<size_t>(i)].data(),
                                            out, kMaxCorridor));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = NanosecondsPerQuery(state, seconds, kPairs);
  gFigures[0].Add(perQuery, static_cast<int64_t>(state.iterations()));
  Report(state, perQuery);
}

void BM_SlicedFindPath(benchmark::State& state) {
  World& w = TheWorld();
  if (w.corridors.empty()) CheckPaths();
  NavPolyRef out[kMaxCorridor];
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) benchmark::DoNotOptimize(OurFindPath(w, i, out, kMaxCorridor));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = NanosecondsPerQuery(state, seconds, kPairs);
  state.counters["x_flat"] = gFigures[0].RatioOf(perQuery);
  Report(state, perQuery);
}

// --- Corner paths. ---

struct FlatCorridor {
  std::vector<float> lefts, rights;  // three floats per portal, the end last
  float start[3];
};

// The funnel over portals in an array: the same tightening and restarts.
int FlatFunnel(const FlatCorridor& c, float* out, int maxPoints) {
  int n = 0;
  // Drops a point that nearly equals the one before it, and returns true once the buffer is full,
  // which the callers in the loop use to stop early.
  auto emit = [&](const float* p) {
    if (n > 0 && VecNearlyEqual(&out[(n - 1) * 3], p)) return false;
    VecCopy(&out[n * 3], p);
    return ++n >= maxPoints;
  };
  emit(c.start);
  const int portals = static_cast<int>(c.lefts.size() / 3);
  float apex[3], left[3], right[3];
  VecCopy(apex, c.start);
  VecCopy(left, c.start);
  VecCopy(right, c.start);
  int apexIndex = 0, leftIndex = 0, rightIndex = 0;
  for (int i = 0; i < portals; ++i) {
    const float* l = &c.lefts[static_cast<size_t>(i) * 3];
    const float* r = &c.rights[static_cast<size_t>(i) * 3];
    // A start lying almost on the first portal would give a funnel with hardly any shape, so that
    // portal is passed over.
    if (i == 0 && DistancePtSegSqr2D(apex, l, r, nullptr) < kFirstPortalEpsilonSq) continue;
    // The right side moves only if the new point does not widen the funnel. If the funnel has no
    // right side yet, or the point has not crossed the left side, it is tightened. Otherwise the
    // left point is a corner and becomes the new apex.
    if (TriArea2D(apex, right, r) <= 0.0f) {
      if (VecNearlyEqual(apex, right) || TriArea2D(apex, left, r) > 0.0f) {
        VecCopy(right, r);
        rightIndex = i;
      } else {
        if (emit(left)) return n;
        VecCopy(apex, left);
        apexIndex = leftIndex;
        VecCopy(right, apex);
        leftIndex = rightIndex = apexIndex;
        // The scan goes back to the portal that gave the corner, and the loop's increment resumes
        // it one further on. If the corner came from portal 3 while portal 7 was being looked at,
        // portal 4 is next. The left side already equals the new apex, so only the right one had
        // to be reset.
        i = apexIndex;
        continue;
      }
    }
    // The mirror image for the left side, with the signs reversed and the right point becoming the
    // corner.
    if (TriArea2D(apex, left, l) >= 0.0f) {
      if (VecNearlyEqual(apex, left) || TriArea2D(apex, right, l) < 0.0f) {
        VecCopy(left, l);
        leftIndex = i;
      } else {
        if (emit(right)) return n;
        VecCopy(apex, right);
        apexIndex = rightIndex;
        VecCopy(left, apex);
        leftIndex = rightIndex = apexIndex;
        i = apexIndex;
        continue;
      }
    }
  }
  emit(&c.lefts[c.lefts.size() - 3]);
  return n;
}

// Builds the flat corridors once, from the query's own corridors, so both funnels run through the
// same polygons. The end is moved onto the last polygon, which also gives a partial corridor a
// proper finish.
std::vector<FlatCorridor>& FlatCorridors() {
  static std::vector<FlatCorridor>* corridors = [] {
    World& w = TheWorld();
    if (w.corridors.empty()) CheckPaths();
    auto* out = new std::vector<FlatCorridor>;
    for (int i = 0; i < kPairs; ++i) {
      const auto& path = w.corridors[static_cast<size_t>(i)];
      FlatCorridor c;
      w.query->ClosestPointOnPoly(path.front(), w.starts[static_cast<size_t>(i)].data(), c.start);
      for (size_t k = 0; k + 1 < path.size(); ++k) {
        float l[3], r[3];
        w.query->GetPortalPointsByRef(path[k], path[k + 1], l, r, nullptr, nullptr);
        c.lefts.insert(c.lefts.end(), l, l + 3);
        c.rights.insert(c.rights.end(), r, r + 3);
      }
      float end[3];
      w.query->ClosestPointOnPoly(path.back(), w.ends[static_cast<size_t>(i)].data(), end);
      c.lefts.insert(c.lefts.end(), end, end + 3);
      c.rights.insert(c.rights.end(), end, end + 3);
      out->push_back(c);
      // Set-up check: the same corners.
      float ours[64 * 3], flat[64 * 3];
      int count = 0;
      w.query->FindStraightPath(w.starts[static_cast<size_t>(i)].data(), w.ends[static_cast<size_t>(i)].data(), path.data(),
                                static_cast<int>(path.size()), ours, nullptr, nullptr, &count, 64);
      const int flatCount = FlatFunnel(c, flat, 64);
      bool same = count == flatCount;
      // Compared exactly, without a tolerance, so the flat funnel has to keep the same arithmetic
      // as the query and not merely come close.
      for (int k = 0; same && k < count * 3; ++k) same = ours[k] == flat[k];
      if (!same) {
        std::fprintf(stderr, "the flat funnel differs on corridor %d\n", i);
        std::abort();
      }
    }
    return out;
  }();
  return *corridors;
}

void BM_FlatFunnel(benchmark::State& state) {
  const auto& corridors = FlatCorridors();
  float points[64 * 3];
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const FlatCorridor& c : corridors) benchmark::DoNotOptimize(FlatFunnel(c, points, 64));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = NanosecondsPerQuery(state, seconds, kPairs);
  gFigures[1].Add(perQuery, static_cast<int64_t>(state.iterations()));
  Report(state, perQuery);
}

void BM_FindStraightPath(benchmark::State& state) {
  World& w = TheWorld();
  // Called for what it leaves behind: it fills w.corridors if needed and checks the corners, both
  // before the clock starts.
  FlatCorridors();
  float points[64 * 3];
  uint8_t flags[64];
  NavPolyRef refs[64];
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The query starts from polygon refs and the raw end points here, while the flat side is
    // handed portals and end points worked out beforehand.
    for (int i = 0; i < kPairs; ++i) {
      const auto& path = w.corridors[static_cast<size_t>(i)];
      int count = 0;
      w.query->FindStraightPath(w.starts[static_cast<size_t>(i)].data(), w.ends[static_cast<size_t>(i)].data(), path.data(),
                                static_cast<int>(path.size()), points, flags, refs, &count, 64);
      benchmark::DoNotOptimize(count);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = NanosecondsPerQuery(state, seconds, kPairs);
  state.counters["x_flat"] = gFigures[1].RatioOf(perQuery);
  Report(state, perQuery);
}

// --- Rays. ---

float FlatRay(const FlatGraph& g, int start, const float* a, const float* b) {
  int current = start;
  float t = 0.0f;
  for (int steps = 0; steps < kMaxRayPolygons; ++steps) {
    const FlatPoly& poly = g.polys[static_cast<size_t>(current)];
    float tmin, tmax;
    int segMin, segMax;
    if (!IntersectSegmentPoly2D(a, b, poly.verts, poly.vertCount, &tmin, &tmax, &segMin, &segMax)) return t;
    // Keeps t from going backwards if a later polygon reports a slightly smaller exit than the one
    // before.
    if (tmax > t) t = tmax;
    if (segMax == -1) return kLargestFloat;
    const int next = poly.edgeNeighbour[segMax];
    if (next < 0) return t;
    current = next;
  }
  return t;
}

// Gives each pair's start a ray end up to 12 units away along x and z, so an end may fall in a
// pillar or off the floor. Each ray is checked for an identical t as it is made, before either
// benchmark is timed.
std::vector<std::array<float, 3>>& RayEnds() {
  static std::vector<std::array<float, 3>>* ends = [] {
    World& w = TheWorld();
    FlatGraph& g = TheGraph();
    auto* out = new std::vector<std::array<float, 3>>;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-12.0f, 12.0f);
    for (int i = 0; i < kPairs; ++i) {
      const auto& a = w.starts[static_cast<size_t>(i)];
      out->push_back({a[0] + d(rng), 0.0f, a[2] + d(rng)});
      float t, hit[3], normal[3];
      int count = 0;
      NavPolyRef path[256];
      w.query->Raycast(w.startRefs[static_cast<size_t>(i)], a.data(), out->back().data(), &w.filter, &t, hit, normal, path,
                       &count, 256);
      if (t != FlatRay(g, FlatIndexOf(g, w, w.startRefs[static_cast<size_t>(i)]), a.data(), out->back().data())) {
        std::fprintf(stderr, "the flat ray differs on ray %d\n", i);
        std::abort();
      }
    }
    return out;
  }();
  return *ends;
}

void BM_FlatRay(benchmark::State& state) {
  World& w = TheWorld();
  FlatGraph& g = TheGraph();
  const auto& ends = RayEnds();
  std::vector<int> starts;
  // Resolved outside the timed loop, as for the flat path search.
  for (int i = 0; i < kPairs; ++i) starts.push_back(FlatIndexOf(g, w, w.startRefs[static_cast<size_t>(i)]));
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i)
      benchmark::DoNotOptimize(FlatRay(g, starts[static_cast<size_t>(i)], w.starts[static_cast<size_t>(i)].data(),
                                       ends[static_cast<size_t>(i)].data()));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = NanosecondsPerQuery(state, seconds, kPairs);
  gFigures[2].Add(perQuery, static_cast<int64_t>(state.iterations()));
  Report(state, perQuery);
}

void BM_Raycast(benchmark::State& state) {
  World& w = TheWorld();
  const auto& ends = RayEnds();
  float t, hit[3], normal[3];
  NavPolyRef path[256];
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
      int count = 0;
      w.query->Raycast(w.startRefs[static_cast<size_t>(i)], w.starts[static_cast<size_t>(i)].data(),
                       ends[static_cast<size_t>(i)].data(), &w.filter, &t, hit, normal, path, &count, 256);
      benchmark::DoNotOptimize(t);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = NanosecondsPerQuery(state, seconds, kPairs);
  state.counters["x_flat"] = gFigures[2].RatioOf(perQuery);
  Report(state, perQuery);
}

// --- Nearest polygons. ---

int FlatNearest(const FlatGraph& g, const float* center, const float* extents, float* outPoint) {
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) lo[k] = center[k] - extents[k], hi[k] = center[k] + extents[k];
  // Works without an origin because the floor starts at 0 and a tile is kCellsPerTile units wide.
  // A centre at x = 15.5 with extent 1 spans 14.5 to 16.5 and so visits tiles 0 and 1. The limits
  // keep a box at the rim inside the grid.
  const int x0 = std::max(0, static_cast<int>(std::floor(lo[0] / kCellsPerTile)));
  const int x1 = std::min(kTiles - 1, static_cast<int>(std::floor(hi[0] / kCellsPerTile)));
  const int y0 = std::max(0, static_cast<int>(std::floor(lo[2] / kCellsPerTile)));
  const int y1 = std::min(kTiles - 1, static_cast<int>(std::floor(hi[2] / kCellsPerTile)));
  int nearest = -1;
  float nearestDistance = kLargestFloat;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const FlatGraph::TreeTile& t = g.treeTiles[static_cast<size_t>(y * kTiles + x)];
      bool misses = false;
      int bmin[3], bmax[3];
      for (int k = 0; k < 3; ++k) {
        misses = misses || lo[k] > t.bmax[k] || hi[k] < t.bmin[k];
        // Rounds the low side down to an even number and the high side up to an odd one, so the
        // box can only grow. A scaled value of 5.3 becomes 4 as a minimum and 7 as a maximum.
        // Clamping to the tile first keeps the values from going negative.
        bmin[k] = static_cast<int>(t.scale * (Clamp(lo[k], t.bmin[k], t.bmax[k]) - t.bmin[k])) & 0xFFFE;
        bmax[k] = static_cast<int>(t.scale * (Clamp(hi[k], t.bmin[k], t.bmax[k]) - t.bmin[k]) + 1.0f) | 1;
      }
      if (misses) continue;
      for (int i = t.begin; i < t.end;) {
        const NavBvNode& node = g.tree[static_cast<size_t>(i)];
        const bool overlap = bmin[0] <= node.bmax[0] && bmax[0] >= node.bmin[0] && bmin[1] <= node.bmax[1] &&
                             bmax[1] >= node.bmin[1] && bmin[2] <= node.bmax[2] && bmax[2] >= node.bmin[2];
        const bool leaf = node.index >= 0;
        if (leaf && overlap) {
          float point[3];
          FlatClosestPoint(g.polys[static_cast<size_t>(t.flatBase + node.index)], center, point);
          const float d = VecDistanceSq(center, point);
          // The strict comparison keeps the first of several equally near polygons in tile and
          // tree order, and CheckNearest depends on that choice matching the query's.
          if (d < nearestDistance) {
            nearestDistance = d;
            nearest = t.flatBase + node.index;
            VecCopy(outPoint, point);
          }
        }
        // Nodes are stored with a parent ahead of its subtree, so stepping by one goes down into
        // it. An inner node that does not overlap holds the negated size of the jump past it:
        // index -7 at position 20 goes on at 27.
        if (overlap || leaf) ++i;
        else i += -node.index;
      }
    }
  }
  return nearest;
}

// Half sizes, as the box runs from centre minus extent to centre plus extent, making it 2 units on
// a side.
constexpr float kNearestExtents[3] = {1.0f, 1.0f, 1.0f};

// Runs once, whichever of the two nearest-polygon benchmarks comes first. Both sides must find the
// same polygon, or both none, and the very same point.
void CheckNearest() {
  static bool checked = false;
  if (checked) return;
  checked = true;
  World& w = TheWorld();
  FlatGraph& g = TheGraph();
  for (const auto& p : w.nearestPoints) {
    NavPolyRef ref = 0;
    // Both points start at zero so that a search that finds nothing and writes nothing still
    // compares equal.
    float a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    w.query->FindNearestPoly(p.data(), kNearestExtents, &w.filter, &ref, a);
    const int flat = FlatNearest(g, p.data(), kNearestExtents, b);
    if ((ref == 0) != (flat < 0) || (flat >= 0 && g.refs[static_cast<size_t>(flat)] != ref) || VecDistanceSq(a, b) != 0.0f) {
      std::fprintf(stderr, "the flat nearest-polygon walk differs\n");
      std::abort();
    }
  }
}

void BM_FlatNearest(benchmark::State& state) {
  World& w = TheWorld();
  FlatGraph& g = TheGraph();
  CheckNearest();
  float point[3];
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& p : w.nearestPoints) benchmark::DoNotOptimize(FlatNearest(g, p.data(), kNearestExtents, point));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = NanosecondsPerQuery(state, seconds, kNearestPoints);
  gFigures[3].Add(perQuery, static_cast<int64_t>(state.iterations()));
  Report(state, perQuery);
}

void BM_FindNearestPoly(benchmark::State& state) {
  World& w = TheWorld();
  CheckNearest();
  float point[3];
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& p : w.nearestPoints) {
      NavPolyRef ref = 0;
      w.query->FindNearestPoly(p.data(), kNearestExtents, &w.filter, &ref, point);
      benchmark::DoNotOptimize(ref);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double perQuery = NanosecondsPerQuery(state, seconds, kNearestPoints);
  state.counters["x_flat"] = gFigures[3].RatioOf(perQuery);
  Report(state, perQuery);
}

// Each flat peer is registered just ahead of the search it is measured against, since its Add has
// to fill the slot before RatioOf reads it. The millisecond unit applies to a whole batch, while
// ns_per_query is for one query.
BENCHMARK(BM_FlatAStar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlicedFindPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatFunnel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindStraightPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatRay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raycast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindNearestPoly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
