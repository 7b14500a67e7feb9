// 100,000 rays cast straight down onto a 513 x 513 terrain (rolling
// hills, 1,024 x 120 x 1,024 world units) whose heightfield collider made
// its shape in the physics world: through the program's nearest-hit query
// (RaycastClosest: direction and distance checks, the layer mask and
// trigger rules per shape, the hit's collider and triangle) against
// Bullet's own rayTest with its closest-hit callback in a Bullet world this
// benchmark builds itself: a btHeightfieldTerrainShape over the same 16-bit
// samples with the same settings (up axis, flipped quad edges and winding,
// height scale and range, local scaling), placed by its object's transform.
//
// The rays are the same for both: from 10 above the highest sample to 10
// below the lowest, at seeded points over the whole grid.
//
// Reported: "ms", milliseconds per 100,000 rays; "ratio", ours over the
// peer's median (the rounds alternate peer and ours).
#include <benchmark/benchmark.h>

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <btBulletCollisionCommon.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "physics/PhysicsQueries.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimHeightfield.h"
#include "physics/sdk/SimulationLayer.h"
#include "terrain/HeightfieldCollider.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery {
namespace {

constexpr int kRays = 100000;
constexpr int32_t kResolution = 513;
const Vector3 kSize(1024.0f, 120.0f, 1024.0f);
const Vector3 kOrigin(-512.0f, -30.0f, -512.0f);

struct Bench {
  std::vector<Vector3> starts;
  float length = 0.0f;
  HeightfieldCollider* collider = nullptr;
  // The peer's own world.
  std::unique_ptr<btDefaultCollisionConfiguration> configuration;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btDbvtBroadphase> broadphase;
  std::unique_ptr<btCollisionWorld> world;
  std::unique_ptr<btHeightfieldTerrainShape> shape;
  std::unique_ptr<btCollisionObject> object;
  bool ready = false;
};

Bench& TheBench() {
  static Bench bench;
  if (bench.ready) return bench;
  bench.ready = true;
  EnsureContentObjectModel();
  if (GetPhysicsSdk() == nullptr) PhysicsWorld::ClassInit();
  auto* physics = ProduceObjectOfClass<PhysicsWorld>();
  physics->Reset();
  physics->AfterLoad(kAfterLoadDefault);
  SetManagerByIndex(kManagerSlotPhysics, physics);

  auto* terrain = ProduceObjectOfClass<TerrainDataAsset>();
  terrain->Reset();
  Heightfield& field = terrain->GetHeightfield();
  field.SetResolution(kResolution);
  field.SetSize(kSize);
  std::vector<float> heights(static_cast<size_t>(kResolution) * kResolution);
  for (int32_t j = 0; j < kResolution; ++j)
    for (int32_t i = 0; i < kResolution; ++i) {
      const float u = static_cast<float>(i) / (kResolution - 1), v = static_cast<float>(j) / (kResolution - 1);
      heights[static_cast<size_t>(j) * kResolution + static_cast<size_t>(i)] =
          0.5f + 0.2f * std::sin(9.0f * u) * std::cos(7.0f * v) + 0.1f * std::sin(41.0f * u + 23.0f * v);
    }
  field.SetHeights(0, 0, kResolution, kResolution, heights.data(), false);

  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* transform = ProduceObjectOfClass<TransformComponent>();
  transform->Reset();
  entity->AttachComponent(transform);
  transform->SetWorldPosition(kOrigin);
  auto* collider = ProduceObjectOfClass<HeightfieldCollider>();
  collider->Reset();
  entity->AttachComponent(collider);
  collider->SetTerrainData(ObjectRef(terrain->GetInstanceId()));
  if (collider->GetShape() == nullptr) return bench;
  bench.collider = collider;
  SimScene* scene = GetMainScene();
  scene->Simulate(0.0f);
  scene->FetchResults(kSimRigidBodyFinished, true);

  // The same samples, read in place by a shape of the peer's own.
  const SimShape& ours = *collider->GetShape();
  const SimHeightfield& grid = *ours.GetHeightfield();
  const float low = static_cast<float>(grid.GetMinHeight()) * ours.GetHeightScale();
  const float high = static_cast<float>(grid.GetMaxHeight()) * ours.GetHeightScale();
  bench.configuration = std::make_unique<btDefaultCollisionConfiguration>();
  bench.dispatcher = std::make_unique<btCollisionDispatcher>(bench.configuration.get());
  bench.broadphase = std::make_unique<btDbvtBroadphase>();
  bench.world =
      std::make_unique<btCollisionWorld>(bench.dispatcher.get(), bench.broadphase.get(), bench.configuration.get());
  bench.shape = std::make_unique<btHeightfieldTerrainShape>(static_cast<int>(grid.GetColumns()),
                                                            static_cast<int>(grid.GetRows()), grid.GetHeights().data(),
                                                            ours.GetHeightScale(), low, high, 2, true);
  bench.shape->setFlipTriangleWinding(true);
  bench.shape->setLocalScaling(btVector3(ours.GetColumnScale(), ours.GetRowScale(), 1.0f));
  btTransform place;
  place.setBasis(btMatrix3x3(0, 1, 0, 0, 0, 1, 1, 0, 0));
  place.setOrigin(btVector3(kOrigin.x + 0.5f * static_cast<float>(grid.GetRows() - 1) * ours.GetRowScale(),
                            kOrigin.y + 0.5f * (low + high),
                            kOrigin.z + 0.5f * static_cast<float>(grid.GetColumns() - 1) * ours.GetColumnScale()));
  bench.object = std::make_unique<btCollisionObject>();
  bench.object->setCollisionShape(bench.shape.get());
  bench.object->setWorldTransform(place);
  bench.world->addCollisionObject(bench.object.get());
  bench.world->updateAabbs();

  std::mt19937 random(2027);
  std::uniform_real_distribution<float> along(0.0f, 1.0f);
  const float top = kOrigin.y + high + 10.0f;
  bench.length = high - low + 20.0f;
  for (int i = 0; i < kRays; ++i)
    bench.starts.push_back(Vector3(kOrigin.x + along(random) * kSize.x, top, kOrigin.z + along(random) * kSize.z));
  return bench;
}

bench::PeerFigures& Peer() {
  static bench::PeerFigures figures;
  return figures;
}

void BM_Peer(benchmark::State& state) {
  Bench& bench = TheBench();
  if (bench.collider == nullptr) {
    state.SkipWithError("the terrain's shape could not be made");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int hits = 0;
    for (const Vector3& ray : bench.starts) {
      const btVector3 from(ray.x, ray.y, ray.z);
      const btVector3 to(ray.x, ray.y - bench.length, ray.z);
      btCollisionWorld::ClosestRayResultCallback result(from, to);
      bench.world->rayTest(from, to, result);
      hits += result.hasHit() ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    Peer().Add(seconds * 1000.0, state.iterations());
    state.counters["ms"] = seconds * 1000.0;
    state.counters["hits"] = hits;
  }
}

void BM_Ours(benchmark::State& state) {
  Bench& bench = TheBench();
  if (bench.collider == nullptr) {
    state.SkipWithError("the terrain's shape could not be made");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int hits = 0;
    PhysicsQueryHit hit;
    for (const Vector3& ray : bench.starts)
      hits += RaycastClosest(ray, Vector3(0.0f, -1.0f, 0.0f), bench.length, 0xFFFFFFFFu, hit) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["ms"] = seconds * 1000.0;
    state.counters["hits"] = hits;
    state.counters["ratio"] = Peer().RatioOf(seconds * 1000.0);
  }
}

BENCHMARK(BM_Peer)->Name("terrain_collider/bullet_rayTest")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours)->Name("terrain_collider/RaycastClosest")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
