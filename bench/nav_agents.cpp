// 200 agent components walking on the 4 x 4-tile floor of nav_queries
// (16 x 16 unit cells a tile, pillars every six cells): the navigation
// manager's frame step (the crowd's update, then every component's braking,
// replanning, move and turn of its entity) against a peer in this binary
// that runs the crowd's update of the same agents and then a flat loop
// writing the same moves and rotations straight into 200 other entities'
// transforms. The ratio is the component layer's cost over the crowd's.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "NavBenchFloor.h"
#include "content/NavigationTileBuilder.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/NavigationMeshManager.h"
#include "navigation/components/NavAgentComponent.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"

namespace orrery {
namespace {

// The machine is shared: the figures are the thread's CPU time, which a
// neighbour's load moves less than the wall clock.
double ThreadSeconds() {
  // This clock advances only while the calling thread runs, so work done on another thread would
  // not show in the figures. A single reading means nothing by itself; callers subtract two.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
using namespace orrery::nav;

constexpr int kTiles = 4;
constexpr int kCellsPerTile = 16;
constexpr int kAgents = 200;
// At 1/30 s a step, 50 updates simulate about 1.7 s of walking after each Restart.
constexpr int kTimedUpdates = 50;
constexpr float kDt = 1.0f / 30.0f;

// Holes lie where both coordinates are 3, 9, 15 and so on up to 63, which makes 11 x 11 = 121 of
// them on the 64 x 64 floor. The same test shapes the mesh and rejects starts and goals inside a
// hole.
bool IsPillar(int x, int z) { return x % 6 == 3 && z % 6 == 3; }

// The vectors run in parallel: entry i of each belongs to the same walker, once as a component in
// the manager's crowd and once as an agent of peerCrowd with a bare transform. They must be filled
// together.
struct Bench {
  NavigationMeshDataAsset* asset = nullptr;
  std::vector<NavAgentComponent*> agents;
  std::vector<TransformComponent*> peerTransforms;
  CrowdSimulation peerCrowd;
  std::vector<int> peerIndex;
  std::vector<Vector3> starts, goals;
};

// Set up once, on the first call, and then shared by both benchmarks. A failed step aborts the
// program, since a ratio measured on a partial set-up would be meaningless.
Bench& TheBench() {
  static Bench* bench = [] {
    auto* b = new Bench;
    EnsureContentObjectModel();
    // The dispatch table is built only if the agent class is not yet marked as handling the
    // transform-changed message, so a table that already covers it is left alone.
    if (!GetMessageHandlerTable().ClassHandlesBit(NavAgentComponent::kClassId, kTransformChangedMessage.id))
      BuildMessageDispatchTable();
    SetRuntimePlaying(true);
    bench::NavBenchFloor floor;
    floor.tiles = kTiles;
    floor.cellsPerTile = kCellsPerTile;
    floor.isHole = &IsPillar;
    floor.buildValues = true;
    const std::vector<uint8_t> image = bench::BuildNavBenchFloorImage(floor);
    b->asset = ProduceObjectOfClass<NavigationMeshDataAsset>();
    b->asset->SetMeshData(image);
    b->asset->RebuildRuntime();
    NavigationMeshManager* manager = GetNavigationMeshManager();
    if (manager == nullptr || b->asset->GetNavigationMesh() == nullptr) std::abort();
    manager->AttachNavMesh(b->asset->GetNavigationMesh(), &b->asset->GetHeightSources());
    if (!b->peerCrowd.Init(4, 2.0f, b->asset->GetNavigationMesh(), 100)) std::abort();
    // Presets 1 to 4 are copied from the manager's crowd, so an agent using one of them avoids
    // others by the same settings in both crowds.
    for (int preset = 1; preset < 5; ++preset)
      b->peerCrowd.SetAvoidanceParams(preset, *manager->GetCrowd()->GetAvoidanceParams(preset));
    std::mt19937 rng(127);
    const float side = static_cast<float>(kTiles * kCellsPerTile);
    std::uniform_real_distribution<float> u(0.5f, side - 0.5f);
    while (static_cast<int>(b->agents.size()) < kAgents) {
      // Rounding down and adding a half puts each point at a cell's centre: 17.3 becomes 17.5.
      // Draws between 0.5 and 63.5 give cells 0 to 63, so no point falls off the floor.
      const Vector3 start(std::floor(u(rng)) + 0.5f, 0.0f, std::floor(u(rng)) + 0.5f);
      const Vector3 goal(std::floor(u(rng)) + 0.5f, 0.0f, std::floor(u(rng)) + 0.5f);
      // The cast recovers the cell from its centre: a point at (9.5, 15.5) is cell (9, 15), a
      // pillar. The whole pair is then drawn again, and the loop goes on until 200 pairs have been
      // accepted.
      if (IsPillar(static_cast<int>(start.x), static_cast<int>(start.z)) ||
          IsPillar(static_cast<int>(goal.x), static_cast<int>(goal.z)))
        continue;
      EntityObject* entity = CreateNamedEntity("agent");
      // The position is set before the component is added, because adding it already enters the
      // agent into the manager's crowd, as the index check below relies on.
      static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))->SetLocalPosition(start);
      auto* agent = static_cast<NavAgentComponent*>(
          AddComponentOfClass(*entity, NavAgentComponent::kClassId, nullptr, nullptr));
      if (agent == nullptr || agent->GetCrowdAgentIndex() == -1) std::abort();
      EntityObject* peer = CreateNamedEntity("peer");
      auto* transform = static_cast<TransformComponent*>(peer->FindComponentExactClass(kTransformClassId));
      transform->SetLocalPosition(start);
      // The peer agent takes its parameters from the component itself, so radius, speed and flags
      // cannot drift apart between the two crowds.
      const int index = b->peerCrowd.AddAgent(&start.x, agent->BuildParams());
      if (index < 0) std::abort();
      b->agents.push_back(agent);
      b->peerTransforms.push_back(transform);
      b->peerIndex.push_back(index);
      b->starts.push_back(start);
      b->goals.push_back(goal);
    }
    return b;
  }();
  return *bench;
}

// Both crowds back at the starts with their goals asked for again.
void Restart(Bench& b) {
  CrowdSimulation* crowd = GetNavigationMeshManager()->GetCrowd();
  for (int i = 0; i < kAgents; ++i) {
    NavAgentComponent* agent = b.agents[i];
    // The old path is dropped before the agent is moved and the goal is asked for last, so the new
    // request starts from the restored position. The peer follows the same order.
    agent->ResetPath();
    crowd->SetAgentPosition(agent->GetCrowdAgentIndex(), &b.starts[i].x);
    agent->SetDestination(b.goals[i]);
    b.peerCrowd.ResetMoveTarget(b.peerIndex[i]);
    b.peerCrowd.SetAgentPosition(b.peerIndex[i], &b.starts[i].x);
    NavPolyRef ref = 0;
    float nearest[3];
    NavQueryFilter filter;
    // SetDestination takes a plain point, but the peer's request needs a polygon and a point on
    // it, so the goal is first snapped to the mesh within the crowd's own query extents.
    b.peerCrowd.GetQuery()->FindNearestPoly(&b.goals[i].x, b.peerCrowd.GetQueryExtents(), &filter, &ref, nearest);
    b.peerCrowd.RequestMoveTarget(b.peerIndex[i], ref, nearest);
  }
}

// Filled by BM_CrowdAndFlatTransforms and read by BM_ManagerUpdate, so the peer has to produce its
// figures for the ratio to exist.
bench::PeerFigures gPeer;

void BM_CrowdAndFlatTransforms(benchmark::State& state) {
  Bench& b = TheBench();
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Restart(b);
    state.ResumeTiming();
    const double t0 = ThreadSeconds();
    for (int k = 0; k < kTimedUpdates; ++k) {
      b.peerCrowd.Update(kDt, nullptr, nullptr);
      for (int i = 0; i < kAgents; ++i) {
        const CrowdAgent* a = b.peerCrowd.GetAgent(b.peerIndex[i]);
        TransformComponent* t = b.peerTransforms[i];
        t->SetWorldPosition(Vector3(a->npos[0], a->npos[1], a->npos[2]));
        // The heading is measured from +z towards +x, and the half angle goes into a rotation
        // about y. A velocity along +x gives a yaw of 90 degrees and the quaternion (0, 0.707, 0,
        // 0.707); a standing agent gives atan2(0, 0) = 0 and so no rotation.
        const float yaw = std::atan2(a->vel[0], a->vel[2]);
        t->SetWorldRotation(Quaternion(0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)));
      }
    }
    seconds += ThreadSeconds() - t0;
    benchmark::DoNotOptimize(b.peerTransforms[0]->GetWorldPosition().x);
  }
  // Microseconds for one update: the 6 iterations below make 300 updates, so 0.03 s in total would
  // be reported as 100.
  const double perUpdate = seconds * 1e6 / (static_cast<double>(state.iterations()) * kTimedUpdates);
  gPeer.Add(perUpdate, static_cast<int64_t>(state.iterations()));
  state.counters["us_per_update"] = perUpdate;
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_ManagerUpdate(benchmark::State& state) {
  Bench& b = TheBench();
  NavigationMeshManager* manager = GetNavigationMeshManager();
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Restart(b);
    state.ResumeTiming();
    const double t0 = ThreadSeconds();
    for (int k = 0; k < kTimedUpdates; ++k) manager->Step(kDt);
    seconds += ThreadSeconds() - t0;
    benchmark::DoNotOptimize(b.agents[0]->FeetPoint().x);
  }
  const double perUpdate = seconds * 1e6 / (static_cast<double>(state.iterations()) * kTimedUpdates);
  state.counters["us_per_update"] = perUpdate;
  state.counters["x_crowd_and_flat"] = gPeer.RatioOf(perUpdate);
  state.counters["load_average"] = bench::LoadAverage();
}

// Fixing the same iteration count for both benchmarks makes them average over the same stretch of
// simulated walking.
BENCHMARK(BM_CrowdAndFlatTransforms)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_ManagerUpdate)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
