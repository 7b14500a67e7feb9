// 100,000 ray casts into one scene of 1,000 mixed static shapes (boxes,
// spheres and capsules of varied sizes) and a 20,000-triangle mesh (a
// rolling terrain of 100 x 100 quads, cooked through the memory stream):
// through the program's nearest-hit query (RaycastClosest: direction and
// distance checks, the layer mask and trigger rules per shape, the hit's
// collider, face and barycentric point) against Bullet's own rayTest with
// its closest-hit callback on the same Bullet world.
//
// The rays are the same for both: from 30 above the terrain, pointing down
// and tilted, 100 long; about a third meet a shape before the terrain.
//
// Reported: "ms", milliseconds per 100,000 rays; "ratio", ours over the
// peer's median (the rounds alternate peer and ours).
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "PeerMedian.h"
#include "physics/MeshCollisionData.h"
#include "physics/PhysicsQueries.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {
namespace {

constexpr int kRays = 100000;
constexpr int kShapes = 1000;
constexpr int kGrid = 100;  // quads per side: 2 x 100 x 100 triangles
constexpr float kRayLength = 100.0f;

struct Ray {
  Vector3 origin;
  Vector3 direction;
};

// A small deterministic generator, so every run casts the same rays.
struct Generator {
  uint32_t state = 12345;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  }
  float Between(float low, float high) { return low + (high - low) * Next(); }
};

float TerrainHeight(float x, float z) { return 2.0f * std::sin(x * 0.15f) * std::cos(z * 0.11f); }

struct Scene {
  std::vector<Ray> rays;
  SimScene* scene = nullptr;
  bool ready = false;
};

Scene& TheScene() {
  static Scene built;
  if (built.ready) return built;
  built.ready = true;
  if (GetPhysicsSdk() == nullptr) PhysicsWorld::ClassInit();
  SimScene* scene = GetMainScene();
  if (scene == nullptr) return built;
  built.scene = scene;
  Generator random;
  static int colliderTag = 0;
  for (int i = 0; i < kShapes; ++i) {
    SimShapeDesc shape;
    switch (i % 3) {
      case 0:
        shape.kind = SimShapeKind::kBox;
        shape.halfExtents = Vector3(random.Between(0.2f, 1.5f), random.Between(0.2f, 1.5f), random.Between(0.2f, 1.5f));
        break;
      case 1:
        shape.kind = SimShapeKind::kSphere;
        shape.radius = random.Between(0.2f, 1.2f);
        break;
      default:
        shape.kind = SimShapeKind::kCapsule;
        shape.radius = random.Between(0.2f, 0.8f);
        shape.height = random.Between(0.5f, 2.5f);
        break;
    }
    shape.userData = &colliderTag;
    SimActorDesc actor;
    actor.globalPose.position = Vector3(random.Between(-48.0f, 48.0f), random.Between(3.0f, 20.0f),
                                        random.Between(-48.0f, 48.0f));
    actor.shapes.push_back(shape);
    scene->CreateActor(actor);
  }
  MeshCollisionGeometry terrain;
  for (int z = 0; z <= kGrid; ++z)
    for (int x = 0; x <= kGrid; ++x) {
      const float px = static_cast<float>(x) - kGrid * 0.5f;
      const float pz = static_cast<float>(z) - kGrid * 0.5f;
      terrain.points.push_back(Vector3(px, TerrainHeight(px, pz), pz));
    }
  for (uint32_t z = 0; z < kGrid; ++z)
    for (uint32_t x = 0; x < kGrid; ++x) {
      const uint32_t a = z * (kGrid + 1) + x;
      terrain.indices.insert(terrain.indices.end(), {a, a + kGrid + 1, a + 1, a + 1, a + kGrid + 1, a + kGrid + 2});
    }
  SimTriangleMesh* mesh = CookTriangleMesh(terrain);
  if (mesh == nullptr) return built;
  SimShapeDesc ground;
  ground.kind = SimShapeKind::kTriangleMesh;
  ground.triangleMesh = mesh;
  ground.userData = &colliderTag;
  SimActorDesc groundActor;
  groundActor.shapes.push_back(ground);
  scene->CreateActor(groundActor);
  // Bullet's broadphase settles its tree on the first passes.
  scene->Simulate(0.0f);
  scene->FetchResults(kSimRigidBodyFinished, true);
  for (int i = 0; i < kRays; ++i) {
    Ray ray;
    ray.origin = Vector3(random.Between(-45.0f, 45.0f), 30.0f, random.Between(-45.0f, 45.0f));
    ray.direction = NormalizeVector3(Vector3(random.Between(-0.4f, 0.4f), -1.0f, random.Between(-0.4f, 0.4f)));
    built.rays.push_back(ray);
  }
  return built;
}

bench::PeerFigures& Peer() {
  static bench::PeerFigures figures;
  return figures;
}

// Each repetition's time per 100,000 rays, and ours against the peer's
// median: the peer's figures are gathered through a manual-time wrapper.
void BM_Peer(benchmark::State& state) {
  Scene& scene = TheScene();
  if (scene.scene == nullptr) {
    state.SkipWithError("the scene could not be built");
    return;
  }
  btDiscreteDynamicsWorld* world = scene.scene->GetBulletWorld();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int hits = 0;
    for (const Ray& ray : scene.rays) {
      const btVector3 from(ray.origin.x, ray.origin.y, ray.origin.z);
      const btVector3 to = from + btVector3(ray.direction.x, ray.direction.y, ray.direction.z) * kRayLength;
      btCollisionWorld::ClosestRayResultCallback result(from, to);
      world->rayTest(from, to, result);
      hits += result.hasHit() ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    Peer().Add(seconds * 1000.0, state.iterations());
    state.counters["ms"] = seconds * 1000.0;
  }
}

void BM_Ours(benchmark::State& state) {
  Scene& scene = TheScene();
  if (scene.scene == nullptr) {
    state.SkipWithError("the scene could not be built");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int hits = 0;
    PhysicsQueryHit hit;
    for (const Ray& ray : scene.rays) hits += RaycastClosest(ray.origin, ray.direction, kRayLength, 0xFFFFFFFFu, hit) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["ms"] = seconds * 1000.0;
    state.counters["ratio"] = Peer().RatioOf(seconds * 1000.0);
  }
}

BENCHMARK(BM_Peer)->Name("physics_queries/bullet_rayTest")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours)->Name("physics_queries/RaycastClosest")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
