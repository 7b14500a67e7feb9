// Creating entities at run time: named entities with components given by
// name, and the primitive shapes (sphere, capsule, cylinder, cube, plane)
// made of a mesh holder with a built-in mesh, a collider and a mesh
// renderer with the default built-in material. Main thread only.
#pragma once

#include <cstdint>

namespace orrery {

class ComponentBase;
class EntityObject;
class ObjectBase;

// A new entity with a run-time id: Reset, SetName, AfterLoad(4), Activate,
// then the components (names up to the first null; failures reported).
EntityObject* CreateEntityWithComponents(const char* name, const char* const* componentNames);
// The same with SetObjectFlags(flags) first; Activate only when asked.
EntityObject* CreateEntityWithFlags(const char* name, bool activate, uint32_t objectFlags,
                                    const char* const* componentNames);

// A new active entity with a transform, named as given; null gives
// kDefaultEntityName.
EntityObject* CreateNamedEntity(const char* name);
inline constexpr const char* kDefaultEntityName = "Untitled entity";  // 15 characters

enum PrimitiveKind : int32_t {
  kPrimitiveSphere = 0,
  kPrimitiveCapsule = 1,
  kPrimitiveCylinder = 2,
  kPrimitiveCube = 3,
  kPrimitivePlane = 4,
};
// Null for any other kind (and when the entity cannot be made).
EntityObject* CreatePrimitiveEntity(int32_t kind);

// The size value a capsule collider of a primitive gets (its height).
inline constexpr float kPrimitiveCapsuleHeight = 2.0f;

// What the primitive code needs of classes whose subsystems sit above the
// object store: assigning a mesh to a mesh holder, a material to a
// renderer, and the capsule size. The application installs them at start-up
// (app/wiring/ObjectWorldServices.cpp); without them the step is skipped
// (the primitive is made without it).
struct PrimitiveHooks {
  void (*setMesh)(ComponentBase* meshHolder, ObjectBase* mesh) = nullptr;
  void (*setMaterial)(ComponentBase* renderer, ObjectBase* material) = nullptr;
  void (*setCapsuleHeight)(ComponentBase* capsuleCollider, float height) = nullptr;
};
void SetPrimitiveHooks(const PrimitiveHooks* hooks);

}  // namespace orrery
