// Feeds arbitrary bytes to the terrain data asset's readers. The first byte
// picks the archive kind: 0 the native binary reader, 1 the byte-swapped
// reader, 2 and 3 the named reader with the class's own layout (3 claiming
// an older stored version). The rest is the asset's stored bytes.
//
// The weight-map and base-map sizes cost only what they say (up to 2048 x
// 2048 texels each, whatever the file's length), so before waking a stored
// size within the usable range is capped to a side whose texels grow with
// the input's length (16 per input byte); a size outside the range stays as
// hostile as it is for the repair to see, except that one above the range
// (which the repair makes 2048) stands only for an input long enough to pay
// for 2048 x 2048 texels, and is made one below the range otherwise.
//
// A terrain that is read is then awakened as a loaded one is (its repairs,
// weight-map top-up, base map and engine grid), its heights, normals,
// steepness and patch bounds are queried at a few points and borders, one
// region of heights is written with the level-of-detail refresh delayed and
// applied; the detail grid (its prototypes refreshed by the waking) lists
// its layers, reads a rectangle of densities, and generates the meshes of a
// few of its patches in each mode; and the asset is written again.
//
// A terrain read also gets a heightfield collider, as a level that plays
// it does: every tree prototype is pointed at one prefab with a capsule
// collider, so that the stored instances (their places, scales and
// prototype indices) size and place capsules; the collider builds its
// heightfield shape and tree capsules on an entity away from the origin,
// rays are cast down onto it, and a height edit rebuilds it through the
// heightfield's users before it goes.
//
// With the second byte's top bit set the rest is a wind source's stored
// bytes instead: it is read the same ways, awakened as a loaded one is (its
// repair of values that are not finite) and sampled at a few boxes and
// times, which must give finite wind. With its next bit (0x40) set instead,
// the rest is a heightfield collider's stored bytes: read the same ways,
// pointed at a small terrain of its own and built (its stored flag and the
// base's fields decide trigger, enabling and tree capsules), then written
// again.
#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "StoredBytesFuzzReading.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "physics/PhysicsQueries.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "terrain/HeightfieldCollider.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/WindSourceBehaviour.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;
constexpr size_t kMaxInput = 1u << 20;

// The side a weight map or the base map may have for this input.
int32_t gMapSideBudget = kMinLayerMapSize;

int32_t MapSideBudget(size_t inputBytes) {
  const double side = std::sqrt(16.0 * static_cast<double>(inputBytes));
  return static_cast<int32_t>(std::clamp(side, static_cast<double>(kMinLayerMapSize),
                                         static_cast<double>(kMaxLayerMapSize)));
}

void CapMapSide(int32_t& side) {
  if (side >= kMinLayerMapSize && side <= kMaxLayerMapSize) {
    side = std::min(side, gMapSideBudget);
  } else if (side > kMaxLayerMapSize && gMapSideBudget < kMaxLayerMapSize) {
    side = kMinLayerMapSize - 1;
  }
}

// The physics world the colliders build in, made once.
void EnsurePhysicsWorld() {
  static PhysicsWorld* world = [] {
    auto* made = ProduceObjectOfClass<PhysicsWorld>();
    made->Reset();
    made->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, made);
    return made;
  }();
  (void)world;
}

// The prefab every tree prototype is pointed at: an entity with a capsule.
EntityObject* TreePrefab() {
  static EntityObject* prefab = [] {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto* capsule = ProduceObjectOfClass<CapsuleColliderComponent>();
    capsule->Reset();
    capsule->radius = 0.4f;
    capsule->height = 3.0f;
    capsule->center = Vector3(0.1f, 1.5f, -0.2f);
    entity->AttachComponent(capsule);
    return entity;
  }();
  return prefab;
}

// An entity with a transform at `at` and a heightfield collider on it.
HeightfieldCollider* MakeColliderEntity(const Vector3& at, HeightfieldCollider* collider = nullptr) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* transform = ProduceObjectOfClass<TransformComponent>();
  transform->Reset();
  entity->AttachComponent(transform);
  transform->SetWorldPosition(at);
  if (collider == nullptr) {
    collider = ProduceObjectOfClass<HeightfieldCollider>();
    collider->Reset();
  }
  entity->AttachComponent(collider);
  return collider;
}

// Takes the collider's entity apart; the collider itself is destroyed too
// unless `keepCollider`.
void DestroyColliderEntity(HeightfieldCollider* collider, bool keepCollider) {
  EntityObject* entity = collider->GetEntity();
  std::vector<ObjectBase*> components;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
  while (entity->GetComponentCount() > 0) entity->RemoveComponentAt(0);
  for (ObjectBase* component : components)
    if (!keepCollider || component != collider) DestroyObjectAndFree(component);
  DestroyObjectAndFree(entity);
}

void CastDownOnto(const Heightfield& field, const Vector3& origin) {
  const Vector3 size = field.GetSize();
  volatile float sink = 0.0f;
  for (float u : {0.0f, 0.33f, 0.5f, 0.97f}) {
    PhysicsQueryHit hit;
    const Vector3 from = origin + Vector3(u * size.x, size.y + 10.0f, (1.0f - u) * size.z);
    if (RaycastClosest(from, Vector3(0.0f, -1.0f, 0.0f), size.y + 20.0f, 0xFFFFFFFFu, hit))
      sink = sink + hit.point.y + hit.normal.y;
  }
  (void)sink;
}

void ExerciseTerrainCollider(TerrainDataAsset& terrain) {
  EnsurePhysicsWorld();
  EntityObject* prefab = TreePrefab();
  for (TerrainInstancePrototype& prototype : terrain.GetInstanceSet().prototypes)
    prototype.prototype = ObjectRef(prefab->GetInstanceId());
  SetRuntimePlaying(true);
  const Vector3 origin(-7.0f, 2.0f, 11.0f);
  HeightfieldCollider* collider = MakeColliderEntity(origin);
  collider->SetTerrainData(ObjectRef(terrain.GetInstanceId()));
  Heightfield& field = terrain.GetHeightfield();
  CastDownOnto(field, origin);
  const float raised = 0.9f;
  if (field.GetWidth() > 2 && field.GetHeight() > 2) field.SetHeights(1, 1, 1, 1, &raised, false);
  CastDownOnto(field, origin);
  SetRuntimePlaying(false);
  DestroyColliderEntity(collider, false);
}

void ExerciseCollider(HeightfieldCollider& collider) {
  EnsurePhysicsWorld();
  static TerrainDataAsset* small = [] {
    auto* terrain = ProduceObjectOfClass<TerrainDataAsset>();
    terrain->Reset();
    terrain->GetHeightfield().SetResolution(33);
    TerrainInstancePrototype prototype;
    prototype.prototype = ObjectRef(TreePrefab()->GetInstanceId());
    terrain->GetInstanceSet().prototypes = {prototype};
    TerrainInstanceRecord tree;
    tree.position = Vector3(0.5f, 0.0f, 0.5f);
    tree.scaleXZ = tree.scaleY = 1.0f;
    terrain->GetInstanceSet().instances = {tree, tree};
    terrain->AfterLoad(3);
    return terrain;
  }();
  SetRuntimePlaying(true);
  MakeColliderEntity(Vector3(1.0f, -1.0f, 2.0f), &collider);
  // What it read first (a reference that resolves to nothing here), then
  // the small terrain.
  collider.Rebuild(nullptr);
  collider.terrainData = ObjectRef(0);
  collider.SetTerrainData(ObjectRef(small->GetInstanceId()));
  CastDownOnto(small->GetHeightfield(), Vector3(1.0f, -1.0f, 2.0f));
  collider.SetEnabled(collider.enabled == 0);
  SetRuntimePlaying(false);
  DestroyColliderEntity(&collider, true);
  collider.DestroyShapes();
}

void Exercise(TerrainDataAsset& terrain) {
  TerrainLayerSet& stored = terrain.GetLayerSet();
  CapMapSide(stored.weightMapSize);
  CapMapSide(stored.baseMapSize);
  terrain.AfterLoad(3);
  Heightfield& field = terrain.GetHeightfield();
  volatile float sink = 0.0f;
  const float points[][2] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.37f, 0.81f}, {-0.5f, 2.0f}, {0.5f, 0.5f}};
  for (const auto& p : points) {
    sink = sink + field.GetInterpolatedHeight(p[0], p[1]);
    const Vector3 n = field.GetInterpolatedNormal(p[0], p[1]);
    sink = sink + n.x + field.GetSteepness(p[0], p[1]);
  }
  sink = sink + field.GetHeight(-3, field.GetHeight() + 3) + field.GetNormalAtSample(field.GetWidth(), -1).y;
  for (int32_t level = -1; level <= field.GetLevels() + 1; ++level) {
    const CenterExtentBox box = field.GetPatchBounds(0, 0, level);
    sink = sink + box.extent.y + field.GetPatchError(1, 0, level);
  }
  // A region edit inside the grid, delayed, then applied.
  const int32_t w = std::min(field.GetWidth(), 5), h = std::min(field.GetHeight(), 3);
  std::vector<float> values(static_cast<size_t>(w) * static_cast<size_t>(h), 0.4f);
  field.SetHeights(field.GetWidth() - w, 0, w, h, values.data(), true);
  std::vector<int32_t> changed;
  field.ApplyDelayedLod(changed);
  TerrainLayerSet& layers = terrain.GetLayerSet();
  std::vector<float> weights(4 * layers.layers.size() + 4, 0.0f);
  layers.GetWeights(0, 0, 2, 2, weights.data());
  // The detail grid: layers, a density read, and the patch meshes of the
  // corners and the middle in each mode at two density scales.
  TerrainDetailGrid& grid = terrain.GetDetailGrid();
  // The stored prototypes name nothing that resolves here: the ones left
  // without geometry take a quad (even layers) or a five-vertex mesh (odd
  // ones, which the quad mode refuses), so that the stored densities,
  // scales, colours and modes reach the generation.
  for (size_t i = 0; i < grid.prototypes.size(); ++i) {
    DetailLayerPrototype& p = grid.prototypes[i];
    if (!p.meshVertices.empty()) continue;
    const size_t count = i % 2 == 0 ? 4 : 5;
    for (size_t v = 0; v < count; ++v) {
      p.meshVertices.push_back(Vector3(static_cast<float>(v % 2), static_cast<float>(v / 2), 0.0f));
      p.meshUvs.push_back(Vector2(0.5f, 0.5f));
      p.meshColors.push_back(ColorRGBA32(200, 150, 100, static_cast<uint8_t>(v * 60)));
    }
    if (i % 4 == 1) p.meshNormals.assign(count, Vector3(0.0f, 0.0f, 1.0f));
    p.meshIndices = {0, 1, 2, 2, 3, 0};
    if (count == 5) p.meshIndices.insert(p.meshIndices.end(), {2, 3, 4});
  }
  std::vector<int32_t> ids(grid.prototypes.size() + 1, 0);
  sink = sink + static_cast<float>(grid.GetLayersInRegion(0, 0, grid.GetResolution(), grid.GetResolution(),
                                                          ids.data(), ids.size()));
  std::vector<int32_t> densities(4 * 4, 0);
  grid.GetDetailLayer(grid.GetResolution() / 2 - 2, -2, 4, 4, ids[0], densities.data(), densities.size());
  const int32_t n = grid.patchesPerSide;
  const int32_t patches[][2] = {{0, 0}, {n - 1, n - 1}, {n / 2, n / 3}};
  for (const auto& p : patches) {
    for (int32_t mode = 0; mode < 3; ++mode) {
      for (float scale : {1.0f, 0.3f}) {
        MeshAsset* mesh = grid.GeneratePatchMesh(p[0], p[1], field.GetSize(), -1, mode, scale);
        if (mesh == nullptr) continue;
        sink = sink + mesh->GetLocalBounds().extent.x + static_cast<float>(mesh->GetIndexCount());
        DestroyObjectAndFree(mesh);
      }
    }
  }
  (void)sink;
  ExerciseTerrainCollider(terrain);
  // The weight maps the terrain made for itself are objects of their own
  // (an unloading scan frees them in the player): free them here, so that
  // runs do not pile them up.
  for (const ObjectRef& map : layers.weightMaps) {
    ObjectBase* object = FindLoadedObject(map.instanceId);
    if (object != nullptr && map.instanceId < 0) DestroyObjectAndFree(object);
  }
}

void ExerciseWind(WindSourceBehaviour& source) {
  source.AfterLoad(3);
  const CenterExtentBox boxes[] = {CenterExtentBox(Vector3(0, 0, 0), Vector3(1, 1, 1)),
                                   CenterExtentBox(Vector3(3, -2, 7), Vector3(0, 0, 0)),
                                   CenterExtentBox(Vector3(1e6f, 0, -1e6f), Vector3(5, 5, 5))};
  for (const CenterExtentBox& box : boxes) {
    for (double t : {0.0, 1.5, 1e5}) {
      const Vector4 wind = EvaluateWindSource(source, box, t);
      // Finite inputs after the repair: the wind is finite unless the
      // stored values themselves are that large.
      volatile float sink = wind.x + wind.y + wind.z + wind.w;
      (void)sink;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FieldLayoutNode* const layout = fuzz::StartStoredClassTarget<TerrainDataAsset>(kFlags);
  static const FieldLayoutNode* const windLayout = fuzz::BuildStoredLayout<WindSourceBehaviour>(kFlags);
  static const FieldLayoutNode* const colliderLayout = fuzz::BuildStoredLayout<HeightfieldCollider>(kFlags);
  if (size < 2 || size > kMaxInput) return 0;
  if ((data[1] & 0x80) != 0) {
    fuzz::ReadExerciseAndWrite<WindSourceBehaviour>(data, size, kMaxInput, *windLayout, 1, kFlags, ExerciseWind);
    return 0;
  }
  if ((data[1] & 0x40) != 0) {
    fuzz::ReadExerciseAndWrite<HeightfieldCollider>(data, size, kMaxInput, *colliderLayout, 1, kFlags,
                                                    ExerciseCollider);
    return 0;
  }
  gMapSideBudget = MapSideBudget(size);
  fuzz::ReadExerciseAndWrite<TerrainDataAsset>(data, size, kMaxInput, *layout, 1, kFlags, Exercise);
  return 0;
}
