/*
 * Creates entities at run time and fills them with components. The basic creators produce the
 * object, reset and name it, run its load step and, where wanted, activate it, all before
 * components are added by name; the named and primitive creators build on
 * CreateEntityWithComponents. A primitive follows a table row chosen by its kind, then gets its
 * mesh, capsule height and material through hooks that the application installs.
 */
#include "objectstore/SceneEntities.h"

#include <atomic>

#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/content/BuiltinResources.h"

namespace orrery {

namespace {

constexpr int32_t kMeshHolderClassId = 33;
constexpr int32_t kMeshRendererClassId = 23;
constexpr int32_t kMeshAssetClassId = 43;
constexpr int32_t kMaterialAssetClassId = 21;
constexpr int32_t kSphereColliderClassId = 135;
constexpr int32_t kCapsuleColliderClassId = 136;
constexpr int32_t kBoxColliderClassId = 65;
constexpr int32_t kMeshColliderClassId = 64;

// The two flags choose what happens to the collider after creation: being given the fixed capsule
// height, or being set up again once the mesh is assigned.
struct PrimitiveRecipe {
  const char* entityName;
  const char* meshName;
  int32_t colliderClassId;
  bool setsCapsuleHeight;
  bool resetsColliderAfterMesh;
};

// Indexed directly by PrimitiveKind, so the rows must keep the order of the enum. Kind 3, for
// example, picks the Cube row with its box collider. The cylinder shares the capsule's collider
// class.
constexpr PrimitiveRecipe kPrimitiveRecipes[] = {
    {"Sphere", kBuiltinSphereMeshName, kSphereColliderClassId, false, false},
    {"Capsule", kBuiltinCapsuleMeshName, kCapsuleColliderClassId, true, false},
    {"Cylinder", kBuiltinCylinderMeshName, kCapsuleColliderClassId, true, false},
    {"Cube", kBuiltinCubeMeshName, kBoxColliderClassId, false, true},
    {"Plane", kBuiltinPlaneMeshName, kMeshColliderClassId, false, true},
};

const PrimitiveHooks kNoPrimitiveHooks;
std::atomic<const PrimitiveHooks*> gPrimitiveHooks{nullptr};

const PrimitiveHooks& Hooks() {
  // Pairs with the release store in SetPrimitiveHooks, so a reader that sees the pointer also sees
  // the members filled in before it was installed.
  const PrimitiveHooks* hooks = gPrimitiveHooks.load(std::memory_order_acquire);
  return hooks != nullptr ? *hooks : kNoPrimitiveHooks;
}

}  // namespace

EntityObject* CreateEntityWithFlags(const char* name, bool activate, uint32_t objectFlags,
                                    const char* const* componentNames) {
  auto* entity = static_cast<EntityObject*>(ProduceObject(ProduceObjectRequest{kEntityClassId, 0}));
  if (entity == nullptr) return nullptr;
  // The flags are set first, so Reset, AfterLoad and Activate run with them in place.
  entity->SetObjectFlags(objectFlags);
  entity->Reset();
  entity->SetName(name != nullptr ? name : "");
  entity->AfterLoad(kAfterLoadCreatedAtRuntime);
  if (activate) entity->Activate();
  AddComponentsByName(*entity, componentNames);
  return entity;
}

EntityObject* CreateEntityWithComponents(const char* name, const char* const* componentNames) {
  auto* entity = static_cast<EntityObject*>(ProduceObject(ProduceObjectRequest{kEntityClassId, 0}));
  if (entity == nullptr) return nullptr;
  entity->Reset();
  entity->SetName(name != nullptr ? name : "");
  entity->AfterLoad(kAfterLoadCreatedAtRuntime);
  entity->Activate();
  AddComponentsByName(*entity, componentNames);
  return entity;
}

EntityObject* CreateNamedEntity(const char* name) {
  const char* const components[] = {GetClassNameById(kTransformClassId).CStr(), nullptr};
  // A null name is replaced here because CreateEntityWithComponents would turn it into an empty
  // one.
  return CreateEntityWithComponents(name != nullptr ? name : kDefaultEntityName, components);
}

EntityObject* CreatePrimitiveEntity(int32_t kind) {
  // Guards the table index: 0 to 4 pass, while -1 and 5 return null.
  if (kind < kPrimitiveSphere || kind > kPrimitivePlane) return nullptr;
  const PrimitiveRecipe& recipe = kPrimitiveRecipes[kind];
  const char* const names[] = {GetClassNameById(kMeshHolderClassId).CStr(),
                               GetClassNameById(recipe.colliderClassId).CStr(),
                               GetClassNameById(kMeshRendererClassId).CStr(), nullptr};
  EntityObject* entity = CreateEntityWithComponents(recipe.entityName, names);
  if (entity == nullptr) return nullptr;
  const PrimitiveHooks& hooks = Hooks();
  const BuiltinResources& builtins = GetBuiltinResources();
  // A component that could not be added does not fail the entity, so each of these may be null and
  // is tested before use.
  ComponentBase* meshHolder = entity->FindComponentExactClass(kMeshHolderClassId);
  ComponentBase* collider = entity->FindComponentExactClass(recipe.colliderClassId);
  ComponentBase* renderer = entity->FindComponentExactClass(kMeshRendererClassId);
  // The mesh must be assigned before the collider is set up again below, because that set-up takes
  // its fit from the mesh.
  if (meshHolder != nullptr && hooks.setMesh != nullptr)
    hooks.setMesh(meshHolder, builtins.Find(kMeshAssetClassId, recipe.meshName));
  if (collider != nullptr && recipe.setsCapsuleHeight && hooks.setCapsuleHeight != nullptr)
    hooks.setCapsuleHeight(collider, kPrimitiveCapsuleHeight);
  // The box and mesh colliders fit themselves to the mesh when set up.
  if (collider != nullptr && recipe.resetsColliderAfterMesh) CreateObjectWithDefaults(collider);
  if (renderer != nullptr && hooks.setMaterial != nullptr)
    hooks.setMaterial(renderer, builtins.Find(kMaterialAssetClassId, kBuiltinDefaultMaterialName));
  return entity;
}

// Only the pointer is kept, so the structure must stay alive while it is installed. Null goes back
// to the empty hooks.
void SetPrimitiveHooks(const PrimitiveHooks* hooks) { gPrimitiveHooks.store(hooks, std::memory_order_release); }

}  // namespace orrery
