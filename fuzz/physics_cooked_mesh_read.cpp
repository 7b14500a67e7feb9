// Cooked collision meshes from arbitrary bytes: the first byte picks the
// kind (bit 0: convex, else triangle mesh), the rest is the cooked stream,
// read through the physics memory stream by the engine's mesh creation.
// A mesh that is made becomes a shape: triangle meshes on a static actor
// that rays and a sphere sweep cross, convex meshes on a moving body that
// steps once. Poses must stay finite; the mesh is released afterwards.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "physics/PhysicsMemoryStream.h"
#include "physics/sdk/SimulationLayer.h"

using namespace orrery;

namespace {

class PlainAllocator final : public SimAllocator {
 public:
  void* Allocate(size_t size, size_t alignment) override {
    void* block = nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    return posix_memalign(&block, alignment, size == 0 ? 1 : size) == 0 ? block : nullptr;
  }
  void Free(void* block) override { std::free(block); }
};

class QuietOutput final : public SimOutputStream {
 public:
  void ReportError(int32_t, const char*, const char*, int32_t) override {}
  int32_t ReportAssertViolation(const char*, const char*, int32_t) override { return 0; }
  void Print(const char*) override {}
};

PlainAllocator gAllocator;
QuietOutput gOutput;
SimEngine* gEngine = nullptr;
SimScene* gScene = nullptr;

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void ExerciseTriangles(SimTriangleMesh* mesh) {
  SimShapeDesc shape;
  shape.kind = SimShapeKind::kTriangleMesh;
  shape.triangleMesh = mesh;
  SimActorDesc desc;
  desc.shapes.push_back(shape);
  SimActor* actor = gScene->CreateActor(desc);
  if (actor == nullptr) return;
  Vector3 low;
  Vector3 high;
  actor->GetShapes()[0]->GetWorldBounds(low, high);
  const Vector3 centre = (low + high) * 0.5f;
  SimQueryFilter filter;
  SimRayHit hit;
  for (int axis = 0; axis < 3; ++axis) {
    Vector3 from = centre;
    Vector3 to = centre;
    from[axis] = low[axis] - 1.0f;
    to[axis] = high[axis] + 1.0f;
    if (gScene->RaycastClosest(from, to, filter, hit) && !Finite(hit.point)) __builtin_trap();
  }
  std::vector<SimSweepHit> hits;
  SimQueryVolume sphere;
  sphere.radius = 0.25f;
  sphere.pose.position = Vector3(centre.x, high.y + 1.0f, centre.z);
  gScene->SweepVolume(sphere, Vector3(0.0f, low.y - high.y - 2.0f, 0.0f), filter, 4, hits);
  gScene->ReleaseActor(actor);
}

void ExerciseConvex(SimConvexMesh* mesh) {
  SimShapeDesc shape;
  shape.kind = SimShapeKind::kConvexMesh;
  shape.convexMesh = mesh;
  SimBodyDesc body;
  body.mass = 1.0f;
  SimActorDesc desc;
  desc.body = &body;
  desc.shapes.push_back(shape);
  SimActor* actor = gScene->CreateActor(desc);
  if (actor == nullptr) return;
  gScene->Simulate(0.02f);
  gScene->FetchResults(kSimRigidBodyFinished, true);
  if (!Finite(actor->GetGlobalPosition())) __builtin_trap();
  gScene->ReleaseActor(actor);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gEngine = SimEngine::Create(kSimVersionWord, &gAllocator, &gOutput, SimEngineDesc{});
  if (gEngine == nullptr) __builtin_trap();
  SimSceneDesc scene;
  scene.gravity = Vector3(0.0f, -9.81f, 0.0f);
  scene.timingMode = SimTimingMode::kVariable;
  gScene = gEngine->CreateScene(scene);
  if (gScene == nullptr) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const bool convex = (data[0] & 1) != 0;
  PhysicsMemoryStream stream(size > 1 ? data + 1 : data, static_cast<uint32_t>(size - 1));
  if (convex) {
    if (SimConvexMesh* mesh = gEngine->CreateConvexMesh(stream)) {
      ExerciseConvex(mesh);
      if (!gEngine->ReleaseConvexMesh(mesh)) __builtin_trap();
    }
  } else if (SimTriangleMesh* mesh = gEngine->CreateTriangleMesh(stream)) {
    ExerciseTriangles(mesh);
    if (!gEngine->ReleaseTriangleMesh(mesh)) __builtin_trap();
  }
  return 0;
}
