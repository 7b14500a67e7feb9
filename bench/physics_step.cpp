// Stepping a scene of 1,000 boxes that fall onto a plane and settle: 300
// fixed steps of 20 ms through the simulation layer (scene, actors, shapes,
// material combining, damping and angular-speed limits, contact tracking)
// against the same scene built and stepped with Bullet's own API.
//
// Both sides run with the same settings: gravity, step, 6 solver
// iterations, friction 0.6 and no restitution per contact, the same sleep
// speeds and delay, the same angular damping per step. Bullet's allocation
// hook is process-wide: the layer's engine sets it to the physics label's
// allocator, so both sides allocate the same way.
//
// A third case builds the same 1,000 boxes as entities with a transform, a
// rigid body and a box collider, and steps them through the physics world's
// fixed step as the player does (simulation, the write-back of every awake
// body's pose to its transform parents first, event dispatch): its median
// against the layer's measures what the components cost.
//
// Reported: "step_ms", milliseconds per step (the scene's construction is
// not timed); compare the two cases' medians.
#include <benchmark/benchmark.h>

#include <BulletSoftBody/btSoftBody.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "physics/CharacterMoverComponent.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/sdk/SimCloth.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {
namespace {

constexpr int kColumns = 10;       // 10 x 10 columns of 10 boxes
constexpr int kLevels = 10;
constexpr int kSteps = 300;
constexpr float kStep = 0.02f;
constexpr float kHalf = 0.4f;
constexpr float kGravity = -9.81f;
constexpr float kFriction = 0.6f;
constexpr float kAngularDamping = 0.05f;

// Where box (i, j, k) starts: columns 2 m apart, levels 1.2 m apart, each
// level nudged a little so the columns do not stand perfectly.
btVector3 StartOf(int i, int j, int k) {
  const float nudge = 0.03f * static_cast<float>((i * 7 + j * 3 + k * 5) % 5 - 2);
  return btVector3(2.0f * static_cast<float>(i) + nudge, 1.0f + 1.2f * static_cast<float>(k),
                   2.0f * static_cast<float>(j) - nudge);
}

// --- Through the layer ---

struct LayerScene {
  SimEngine* engine = nullptr;
  SimScene* scene = nullptr;

  LayerScene() {
    engine = SimEngine::Create(kSimVersionWord, &GetPhysicsAllocator(), &GetPhysicsOutputStream(), SimEngineDesc{});
    SimSceneDesc desc;
    desc.gravity = Vector3(0.0f, kGravity, 0.0f);
    desc.timingMode = SimTimingMode::kVariable;
    desc.defaultSolverIterationCount = 6;
    scene = engine->CreateScene(desc);
    SimMaterialDesc material;
    material.dynamicFriction = kFriction;
    material.staticFriction = kFriction;
    scene->GetMaterial(0)->LoadFromDesc(material);
    SimActorDesc ground;
    SimShapeDesc plane;
    plane.kind = SimShapeKind::kPlane;
    ground.shapes.push_back(plane);
    scene->CreateActor(ground);
    SimBodyDesc body;
    body.mass = 1.0f;
    body.angularDamping = kAngularDamping;
    body.solverIterationCount = 6;
    SimActorDesc box;
    box.body = &body;
    SimShapeDesc cube;
    cube.halfExtents = Vector3(kHalf, kHalf, kHalf);
    box.shapes.push_back(cube);
    for (int i = 0; i < kColumns; ++i)
      for (int j = 0; j < kColumns; ++j)
        for (int k = 0; k < kLevels; ++k) {
          const btVector3 start = StartOf(i, j, k);
          box.globalPose.position = Vector3(start.x(), start.y(), start.z());
          scene->CreateActor(box);
        }
  }
  ~LayerScene() { engine->Release(); }
  void Step() {
    scene->Simulate(kStep);
    scene->FetchResults(kSimRigidBodyFinished, true);
  }
  int CountAsleep() const {
    int asleep = 0;
    const btAlignedObjectArray<btRigidBody*>& bodies = scene->GetBulletWorld()->getNonStaticRigidBodies();
    for (int i = 0; i < bodies.size(); ++i) asleep += bodies[i]->isActive() ? 0 : 1;
    return asleep;
  }
};

// --- Bullet directly ---

struct BulletScene {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  btStaticPlaneShape plane{btVector3(0, 1, 0), 0};
  btBoxShape cube{btVector3(kHalf, kHalf, kHalf)};
  std::unique_ptr<btRigidBody> ground;
  std::vector<std::unique_ptr<btRigidBody>> boxes;

  BulletScene() {
    world.setGravity(btVector3(0, kGravity, 0));
    world.getSolverInfo().m_numIterations = 6;
    // Bullet multiplies the two objects' frictions: each gets the root.
    const float friction = std::sqrt(kFriction);
    ground = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &plane));
    ground->setFriction(friction);
    world.addRigidBody(ground.get());
    btVector3 inertia;
    cube.calculateLocalInertia(1.0f, inertia);
    // The layer damps by (1 - d dt) per step; Bullet by (1 - b)^dt.
    const float damping = 1.0f - std::pow(1.0f - kAngularDamping * kStep, 1.0f / kStep);
    for (int i = 0; i < kColumns; ++i)
      for (int j = 0; j < kColumns; ++j)
        for (int k = 0; k < kLevels; ++k) {
          btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &cube, inertia);
          info.m_startWorldTransform.setOrigin(StartOf(i, j, k));
          auto body = std::make_unique<btRigidBody>(info);
          body->setFriction(friction);
          body->setDamping(0.0f, damping);
          body->setSleepingThresholds(0.15f, 0.14f);
          world.addRigidBody(body.get());
          boxes.push_back(std::move(body));
        }
  }
  ~BulletScene() {
    for (auto& body : boxes) world.removeRigidBody(body.get());
    world.removeRigidBody(ground.get());
  }
  void Step() { world.stepSimulation(kStep, 0); }
  int CountAsleep() const {
    int asleep = 0;
    for (const auto& body : boxes) asleep += body->isActive() ? 0 : 1;
    return asleep;
  }
};

// --- Entities through the physics world ---

void EnsureObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  InstallPhysicsClassEntries();
  EnsureContentObjectModel();  // the world's class hook makes the engine and its scenes
  BuildMessageDispatchTable();
}

struct EntityScene {
  PhysicsWorld* world = nullptr;
  SimActor* ground = nullptr;
  std::vector<EntityObject*> entities;

  EntityScene() {
    EnsureObjectModel();
    world = ProduceObjectOfClass<PhysicsWorld>();
    world->Reset();
    world->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world);
    // The same ground as the layer's scene: a static plane.
    SimActorDesc plane;
    SimShapeDesc shape;
    shape.kind = SimShapeKind::kPlane;
    plane.shapes.push_back(shape);
    ground = GetMainScene()->CreateActor(plane);
    const char* const components[] = {"TransformComponent", "RigidBodyComponent", "BoxColliderComponent", nullptr};
    for (int i = 0; i < kColumns; ++i)
      for (int j = 0; j < kColumns; ++j)
        for (int k = 0; k < kLevels; ++k) {
          EntityObject* entity = CreateEntityWithComponents("Box", components);
          const btVector3 start = StartOf(i, j, k);
          static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
              ->SetWorldPosition(Vector3(start.x(), start.y(), start.z()));
          static_cast<BoxColliderComponent*>(entity->FindComponentExactClass(BoxColliderComponent::kClassId))
              ->SetSize(Vector3(2.0f * kHalf, 2.0f * kHalf, 2.0f * kHalf));
          entities.push_back(entity);
        }
  }
  ~EntityScene() {
    for (EntityObject* entity : entities) DestroyEntityHierarchy(entity);
    GetMainScene()->ReleaseActor(ground);
    // As after a level unload: the next scene starts from a new main scene,
    // as the layer's own case does each time.
    world->OnLevelUnloaded();
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world);
  }
  void Step() { world->FixedStep(); }
  int CountAsleep() const {
    int asleep = 0;
    for (EntityObject* entity : entities)
      asleep += static_cast<RigidBodyComponent*>(entity->FindComponentExactClass(RigidBodyComponent::kClassId))
                        ->IsSleeping()
                    ? 1
                    : 0;
    return asleep;
  }
};

// Times `run` over a fresh scene each iteration; making the scene, `measure`
// after the run and destroying the scene are not timed.
template <class Scene, class Run, class Measure>
void TimeFreshScenes(benchmark::State& state, Run run, Measure measure) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Scene>();
    state.ResumeTiming();
    run(*scene);
    state.PauseTiming();
    measure(*scene);
    scene.reset();
    state.ResumeTiming();
  }
}

// How many of the 1,000 boxes sleep after the last step: both sides should
// end alike, or their times compare different work.
void ReportStepTime(benchmark::State& state, int asleep) {
  state.counters["asleep_at_end"] = asleep;
  state.counters["step_ms"] =
      benchmark::Counter(static_cast<double>(kSteps) * static_cast<double>(state.iterations()) / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Scene>
void RunFallingBoxes(benchmark::State& state) {
  int asleep = 0;
  TimeFreshScenes<Scene>(
      state, [](Scene& scene) { for (int step = 0; step < kSteps; ++step) scene.Step(); },
      [&](Scene& scene) { asleep = scene.CountAsleep(); });
  ReportStepTime(state, asleep);
}

void BM_FallingBoxes_Layer(benchmark::State& state) { RunFallingBoxes<LayerScene>(state); }
void BM_FallingBoxes_Bullet(benchmark::State& state) { RunFallingBoxes<BulletScene>(state); }
void BM_FallingBoxes_EntitiesThroughTheWorld(benchmark::State& state) { RunFallingBoxes<EntityScene>(state); }

BENCHMARK(BM_FallingBoxes_EntitiesThroughTheWorld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FallingBoxes_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FallingBoxes_Bullet)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- 100 character movers walking among pillars ---
//
// Ours: 100 entities with a character mover walk in circles of their own
// over a floor with 36 pillars for 300 frames (Move: up, side and down
// sweeps of the capsule, the hit delivery and the transform update). The
// peer does the same three capsule sweeps per mover and frame with
// Bullet's convexSweepTest (closest hit, the mover's own object skipped)
// and moves its kinematic capsule object, without sliding or the walkable
// checks. Reported: "frame_ms", milliseconds per frame of 100 moves.

constexpr int kMovers = 100;
constexpr int kMoverFrames = 300;
constexpr float kMoverRadius = 0.5f;
constexpr float kMoverCapHeight = 1.0f;
constexpr float kMoverStep = 0.4f;
constexpr float kMoverSkin = 0.05f;

Vector3 MoverStart(int index) {
  return Vector3(-22.5f + 5.0f * static_cast<float>(index % 10), 1.06f, -22.5f + 5.0f * static_cast<float>(index / 10));
}
Vector3 PillarCentre(int index) {
  return Vector3(-20.0f + 8.0f * static_cast<float>(index % 6), 1.5f, -20.0f + 8.0f * static_cast<float>(index / 6));
}
// Each mover's displacement in a frame: around a circle of its own.
Vector3 MoverStride(int index, int frame) {
  const float angle = 0.05f * static_cast<float>(frame) + 0.7f * static_cast<float>(index);
  return Vector3(0.08f * std::cos(angle), -0.02f, 0.08f * std::sin(angle));
}

struct MoverScene {
  PhysicsWorld* world = nullptr;
  std::vector<EntityObject*> entities;
  std::vector<CharacterMoverComponent*> movers;

  EntityObject* Box(const Vector3& centre, const Vector3& size) {
    const char* const components[] = {"TransformComponent", "BoxColliderComponent", nullptr};
    EntityObject* entity = CreateEntityWithComponents("Block", components);
    static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))->SetWorldPosition(centre);
    static_cast<BoxColliderComponent*>(entity->FindComponentExactClass(BoxColliderComponent::kClassId))->SetSize(size);
    entities.push_back(entity);
    return entity;
  }
  MoverScene() {
    EnsureObjectModel();
    world = ProduceObjectOfClass<PhysicsWorld>();
    world->Reset();
    world->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world);
    Box(Vector3(0.0f, -0.5f, 0.0f), Vector3(80.0f, 1.0f, 80.0f));
    for (int i = 0; i < 36; ++i) Box(PillarCentre(i), Vector3(1.0f, 3.0f, 1.0f));
    const char* const components[] = {"TransformComponent", nullptr};
    for (int i = 0; i < kMovers; ++i) {
      EntityObject* entity = CreateEntityWithComponents("Walker", components);
      static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
          ->SetWorldPosition(MoverStart(i));
      movers.push_back(static_cast<CharacterMoverComponent*>(
          AddComponentOfClass(*entity, CharacterMoverComponent::kClassId, nullptr, nullptr)));
      entities.push_back(entity);
    }
  }
  ~MoverScene() {
    for (EntityObject* entity : entities) DestroyEntityHierarchy(entity);
    world->OnLevelUnloaded();
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world);
  }
  void Frame(int frame) {
    for (int i = 0; i < kMovers; ++i) movers[static_cast<size_t>(i)]->Move(MoverStride(i, frame));
  }
};

struct BulletMoverScene {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  btBoxShape floorShape{btVector3(40.0f, 0.5f, 40.0f)};
  btBoxShape pillarShape{btVector3(0.5f, 1.5f, 0.5f)};
  btCapsuleShape capsule{kMoverRadius, kMoverCapHeight};
  std::vector<std::unique_ptr<btCollisionObject>> statics;
  std::vector<std::unique_ptr<btCollisionObject>> movers;

  btCollisionObject* AddStatic(btCollisionShape* shape, const Vector3& centre) {
    auto object = std::make_unique<btCollisionObject>();
    object->setCollisionShape(shape);
    object->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(centre.x, centre.y, centre.z)));
    world.addCollisionObject(object.get(), btBroadphaseProxy::StaticFilter,
                             btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    statics.push_back(std::move(object));
    return statics.back().get();
  }
  BulletMoverScene() {
    AddStatic(&floorShape, Vector3(0.0f, -0.5f, 0.0f));
    for (int i = 0; i < 36; ++i) AddStatic(&pillarShape, PillarCentre(i));
    for (int i = 0; i < kMovers; ++i) {
      auto object = std::make_unique<btCollisionObject>();
      object->setCollisionShape(&capsule);
      object->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
      const Vector3 start = MoverStart(i);
      object->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(start.x, start.y, start.z)));
      world.addCollisionObject(object.get(), btBroadphaseProxy::KinematicFilter, btBroadphaseProxy::AllFilter);
      movers.push_back(std::move(object));
    }
  }
  ~BulletMoverScene() {
    for (auto& object : movers) world.removeCollisionObject(object.get());
    for (auto& object : statics) world.removeCollisionObject(object.get());
  }
  // One sweep of the mover's capsule; it stops a skin short of a hit.
  void Sweep(btCollisionObject* self, const btVector3& motion) {
    const float length = motion.length();
    if (length <= 1e-6f) return;
    struct NotSelf final : btCollisionWorld::ClosestConvexResultCallback {
      NotSelf(btCollisionObject* me, const btVector3& from, const btVector3& to)
          : ClosestConvexResultCallback(from, to), self(me) {}
      bool needsCollision(btBroadphaseProxy* proxy) const override {
        return proxy->m_clientObject != self && ClosestConvexResultCallback::needsCollision(proxy);
      }
      btCollisionObject* self;
    };
    btTransform from = self->getWorldTransform();
    btTransform to = from;
    to.setOrigin(from.getOrigin() + motion * ((length + kMoverSkin) / length));
    NotSelf result(self, from.getOrigin(), to.getOrigin());
    world.convexSweepTest(&capsule, from, to, result, 0.0f);
    float travel = length;
    if (result.hasHit()) travel = std::max(0.0f, result.m_closestHitFraction * (length + kMoverSkin) - kMoverSkin);
    from.setOrigin(from.getOrigin() + motion * (travel / length));
    self->setWorldTransform(from);
    world.updateSingleAabb(self);
  }
  void Frame(int frame) {
    for (int i = 0; i < kMovers; ++i) {
      btCollisionObject* self = movers[static_cast<size_t>(i)].get();
      const Vector3 stride = MoverStride(i, frame);
      Sweep(self, btVector3(0.0f, kMoverStep, 0.0f));
      Sweep(self, btVector3(stride.x, 0.0f, stride.z));
      Sweep(self, btVector3(0.0f, stride.y - kMoverStep, 0.0f));
    }
  }
};

void ReportFrameTime(benchmark::State& state) {
  state.counters["frame_ms"] =
      benchmark::Counter(static_cast<double>(kMoverFrames) * static_cast<double>(state.iterations()) / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Scene>
void RunMovers(benchmark::State& state) {
  TimeFreshScenes<Scene>(
      state, [](Scene& scene) { for (int frame = 0; frame < kMoverFrames; ++frame) scene.Frame(frame); },
      [](Scene&) {});
  ReportFrameTime(state);
}

void BM_Movers_Components(benchmark::State& state) { RunMovers<MoverScene>(state); }
void BM_Movers_BulletSweeps(benchmark::State& state) { RunMovers<BulletMoverScene>(state); }

BENCHMARK(BM_Movers_Components)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Movers_BulletSweeps)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- A 64 x 64 cloth hanging from two corners ---
//
// A 2 x 2 m sheet of 64 x 64 vertices (63 x 63 quads, two triangles each),
// pinned at the two corners of one edge, falls and swings for 300 steps of
// 20 ms: through the layer's cloth stepped by its scene, against the same
// sheet made as a Bullet soft body directly and stepped with Bullet's own
// calls. Both sides do the same work: the same world kind (a rigid-body
// world whose internal steps each step the sheet first: the peer's tick
// callback calls the soft body's motion prediction, constraint solve and
// integration, as the layer's step does), the same links (one per triangle
// edge, stiffness 1, and a bending link between the far corners of every
// two triangles sharing an edge, stiffness 1), the same masses (a third of
// each triangle's area per corner, density 1; the pins weigh nothing), 5
// position iterations and damping 0.05 on both. The layer's step also
// looks for shapes near the sheet (there are none) and checks its
// attachments and tearing. Reported: "step_ms", and "lowest_y", the lowest
// vertex after the last step, which should agree between the two sides.

constexpr int kClothSide = 64;
constexpr float kClothSize = 2.0f;
constexpr float kClothHeight = 3.0f;
constexpr float kClothDamping = 0.05f;
constexpr int kClothIterations = 5;

// The sheet's vertices and triangles, shared by both sides.
struct ClothMesh {
  std::vector<Vector3> points;
  std::vector<uint16_t> indices;
  ClothMesh() {
    const float cell = kClothSize / static_cast<float>(kClothSide - 1);
    for (int r = 0; r < kClothSide; ++r)
      for (int c = 0; c < kClothSide; ++c)
        points.push_back(Vector3(cell * static_cast<float>(c), kClothHeight, cell * static_cast<float>(r)));
    for (int r = 0; r + 1 < kClothSide; ++r)
      for (int c = 0; c + 1 < kClothSide; ++c) {
        const auto v = [](int cc, int rr) { return static_cast<uint16_t>(rr * kClothSide + cc); };
        indices.insert(indices.end(), {v(c, r), v(c, r + 1), v(c + 1, r), v(c + 1, r), v(c, r + 1), v(c + 1, r + 1)});
      }
  }
};

struct LayerClothScene {
  SimEngine* engine = nullptr;
  SimScene* scene = nullptr;
  SimCloth* cloth = nullptr;
  ClothMesh mesh;

  LayerClothScene() {
    engine = SimEngine::Create(kSimVersionWord, &GetPhysicsAllocator(), &GetPhysicsOutputStream(), SimEngineDesc{});
    SimSceneDesc desc;
    desc.gravity = Vector3(0.0f, kGravity, 0.0f);
    desc.timingMode = SimTimingMode::kVariable;
    scene = engine->CreateScene(desc);
    SimClothDesc cloth_desc;
    cloth_desc.mesh.points = mesh.points;
    cloth_desc.mesh.indices = mesh.indices;
    cloth_desc.mesh.vertexCount = static_cast<uint32_t>(mesh.points.size());
    cloth_desc.mesh.triangleCount = static_cast<uint32_t>(mesh.indices.size() / 3);
    cloth_desc.stretchingStiffness = 1.0f;
    cloth_desc.bendingStiffness = 1.0f;
    cloth_desc.density = 1.0f;
    cloth_desc.solverIterations = kClothIterations;
    cloth_desc.damping = kClothDamping;
    cloth_desc.flags = kSimClothGravity | kSimClothBending | kSimClothDamping;
    cloth = SimCloth::Create(scene, cloth_desc);
    cloth->SetPinned(0, true);
    cloth->SetPinned(kClothSide - 1, true);
  }
  ~LayerClothScene() {
    SimCloth::Release(cloth);
    engine->Release();
  }
  void Step() {
    scene->Simulate(kStep);
    scene->FetchResults(kSimRigidBodyFinished, true);
  }
  float Lowest() const {
    float lowest = kClothHeight;
    for (uint32_t i = 0; i < cloth->GetVertexCount(); ++i) lowest = std::min(lowest, cloth->GetPosition(i).y);
    return lowest;
  }
};

struct BulletClothScene {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  btSoftBodyWorldInfo info;
  std::unique_ptr<btSoftBody> cloth;

  static void StepCloth(btDynamicsWorld* world, btScalar timeStep) {
    auto* self = static_cast<BulletClothScene*>(world->getWorldUserInfo());
    btSoftBody& soft = *self->cloth;
    soft.predictMotion(timeStep);
    soft.solveConstraints();
    soft.integrateMotion();
  }

  BulletClothScene() {
    world.setGravity(btVector3(0.0f, kGravity, 0.0f));
    info.m_gravity = btVector3(0.0f, kGravity, 0.0f);
    const ClothMesh mesh;
    const int n = static_cast<int>(mesh.points.size());
    std::vector<btVector3> points;
    std::vector<btScalar> masses(static_cast<size_t>(n), 0.0f);
    for (const Vector3& p : mesh.points) points.emplace_back(p.x, p.y, p.z);
    for (size_t t = 0; t < mesh.indices.size(); t += 3) {
      const btVector3& a = points[mesh.indices[t]];
      const btScalar share = 0.5f * (points[mesh.indices[t + 1]] - a).cross(points[mesh.indices[t + 2]] - a).length() / 3.0f;
      for (size_t k = 0; k < 3; ++k) masses[mesh.indices[t + k]] += share;
    }
    masses[0] = 0.0f;  // the two pinned corners
    masses[kClothSide - 1] = 0.0f;
    cloth = std::make_unique<btSoftBody>(&info, n, points.data(), masses.data());
    btSoftBody::Material* stretch = cloth->appendMaterial();
    btSoftBody::Material* bend = cloth->appendMaterial();
    stretch->m_kLST = 1.0f;
    bend->m_kLST = 1.0f;
    cloth->m_cfg.kDP = kClothDamping;
    cloth->m_cfg.kLF = 0.0f;
    cloth->m_cfg.kDG = 0.0f;
    cloth->m_cfg.piterations = kClothIterations;
    // One link per edge; a bending link between the far corners of the
    // two triangles of each shared edge.
    std::unordered_map<uint32_t, uint16_t> edges;  // edge -> the far corner of its first triangle
    std::vector<std::pair<uint16_t, uint16_t>> bending;
    for (size_t t = 0; t < mesh.indices.size(); t += 3) {
      const uint16_t corner[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
      for (int e = 0; e < 3; ++e) {
        const uint16_t a = corner[e], b = corner[(e + 1) % 3], far = corner[(e + 2) % 3];
        const uint32_t key = a < b ? (uint32_t{a} << 16) | b : (uint32_t{b} << 16) | a;
        auto [known, added] = edges.try_emplace(key, far);
        if (added) {
          cloth->appendLink(a, b, stretch);
        } else if (known->second != far) {
          bending.emplace_back(known->second, far);
        }
      }
      cloth->appendFace(corner[0], corner[1], corner[2]);
    }
    for (const auto& [a, b] : bending) {
      cloth->appendLink(a, b, bend);
      cloth->m_links[cloth->m_links.size() - 1].m_bbending = 1;
    }
    // Rest lengths from the sheet as made (Bullet's link solve reads the
    // squared rest length, which appending a link leaves at 0).
    for (int i = 0; i < cloth->m_links.size(); ++i) cloth->m_links[i].m_c1 = cloth->m_links[i].m_rl * cloth->m_links[i].m_rl;
    cloth->updateArea();
    cloth->updateLinkConstants();
    cloth->m_bUpdateRtCst = false;
    cloth->updateNormals();
    world.setInternalTickCallback(&StepCloth, this, true);
  }
  void Step() { world.stepSimulation(kStep, 0); }
  float Lowest() const {
    float lowest = kClothHeight;
    for (int i = 0; i < cloth->m_nodes.size(); ++i) lowest = std::min(lowest, cloth->m_nodes[i].m_x.y());
    return lowest;
  }
};

template <class Scene>
void RunCloth(benchmark::State& state) {
  float lowest = 0.0f;
  TimeFreshScenes<Scene>(
      state, [](Scene& scene) { for (int step = 0; step < kSteps; ++step) scene.Step(); },
      [&](Scene& scene) { lowest = scene.Lowest(); });
  // Both sheets should hang about as low, or their times compare different
  // work.
  state.counters["lowest_y"] = lowest;
  state.counters["step_ms"] =
      benchmark::Counter(static_cast<double>(kSteps) * static_cast<double>(state.iterations()) / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Cloth64_Layer(benchmark::State& state) { RunCloth<LayerClothScene>(state); }
void BM_Cloth64_Bullet(benchmark::State& state) { RunCloth<BulletClothScene>(state); }

BENCHMARK(BM_Cloth64_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cloth64_Bullet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

int main(int argc, char** argv) {
  // The world's engine installs the allocation hook before Bullet
  // allocates anything (the peer's objects then use it too).
  orrery::EnsureObjectModel();
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    char text[64] = {};
    if (std::fgets(text, sizeof(text), file) != nullptr) benchmark::AddCustomContext("load_average", text);
    std::fclose(file);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
