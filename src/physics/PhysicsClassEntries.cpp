/*
 * Tells class start-up which functions belong to each physics class, with one switch case per
 * class id. InstallPhysicsClassEntries hands the address of GetPhysicsClassEntry to the class
 * table as a source; a lookup then turns an id into a ClassInitEntry of four function pointers, or
 * reports that the id has no entry here. Nothing is cached, so the two functions share no state
 * and each lookup builds its entry afresh.
 */
#include "physics/PhysicsClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "physics/CharacterMoverComponent.h"
#include "physics/ClothComponentBase.h"
#include "physics/ColliderBase.h"
#include "physics/ContinuousForceBehaviour.h"
#include "physics/JointComponents.h"
#include "physics/MeshColliderComponent.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/SimulatedClothComponent.h"
#include "physics/SixAxisJointComponent.h"
#include "physics/SkinnedClothComponent.h"
#include "physics/SurfaceMaterial.h"
#include "physics/WheelColliderComponent.h"

namespace orrery {

// Overwrites all four slots of entry on a match, so nothing of an earlier lookup can remain in it.
// For an id without a case, entry keeps whatever it held, so the caller must look at the result
// before using it. A new physics class needs its own case here, or its id ends in the default
// branch.
bool GetPhysicsClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case PhysicsWorld::kClassId:
      // The world's start-up hook makes the engine and its scenes before
      // any manager loads; its clean-up hook releases them last.
      entry = ClassInitEntry{&PhysicsWorld::RegisterClass, &PhysicsWorld::ClassInit, nullptr,
                             &PhysicsWorld::ClassCleanup};
      return true;
    case SurfaceMaterial::kClassId:
      entry = ClassInitEntry{&SurfaceMaterial::RegisterClass, &SurfaceMaterial::InitClass, nullptr, nullptr};
      return true;
    case RigidBodyComponent::kClassId:
      entry = ClassInitEntry{&RigidBodyComponent::RegisterClass, &RigidBodyComponent::InitClass, nullptr, nullptr};
      return true;
    case ColliderBase::kClassId:
      // The colliders' message handlers, inherited by every collider class.
      entry = ClassInitEntry{&ColliderBase::RegisterClass, &ColliderBase::InitClass, nullptr, nullptr};
      return true;
    // A null second slot means the class brings no start-up hook of its own. This and the box,
    // sphere and capsule cases depend on the ColliderBase entry for their message handlers.
    case RayColliderComponent::kClassId:
      entry = ClassInitEntry{&RayColliderComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case BoxColliderComponent::kClassId:
      entry = ClassInitEntry{&BoxColliderComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case SphereColliderComponent::kClassId:
      entry = ClassInitEntry{&SphereColliderComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case CapsuleColliderComponent::kClassId:
      entry = ClassInitEntry{&CapsuleColliderComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    // Unlike the primitive colliders, this class has an InitClass hook of its own besides the one
    // in the ColliderBase entry.
    case MeshColliderComponent::kClassId:
      entry = ClassInitEntry{&MeshColliderComponent::RegisterClass, &MeshColliderComponent::InitClass, nullptr, nullptr};
      return true;
    case CharacterMoverComponent::kClassId:
      entry = ClassInitEntry{&CharacterMoverComponent::RegisterClass, &CharacterMoverComponent::InitClass, nullptr,
                             nullptr};
      return true;
    case ContinuousForceBehaviour::kClassId:
      entry = ClassInitEntry{&ContinuousForceBehaviour::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case WheelColliderComponent::kClassId:
      entry = ClassInitEntry{&WheelColliderComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    // The joint base has an entry beside those of the concrete kinds, and registration is all that
    // they ask for: the other three slots are null in each joint case.
    case JointBase::kClassId:
      entry = ClassInitEntry{&JointBase::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case FixedJointComponent::kClassId:
      entry = ClassInitEntry{&FixedJointComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case HingeJointComponent::kClassId:
      entry = ClassInitEntry{&HingeJointComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case SpringJointComponent::kClassId:
      entry = ClassInitEntry{&SpringJointComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case SwingTwistJointComponent::kClassId:
      entry = ClassInitEntry{&SwingTwistJointComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case SixAxisJointComponent::kClassId:
      entry = ClassInitEntry{&SixAxisJointComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case ClothComponentBase::kClassId:
      // Installs the cloth renderer's lookup of an entity's cloth.
      entry = ClassInitEntry{&ClothComponentBase::RegisterClass, &ClothComponentBase::InitClass, nullptr, nullptr};
      return true;
    case SimulatedClothComponent::kClassId:
      entry = ClassInitEntry{&SimulatedClothComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case SkinnedClothComponent::kClassId:
      entry = ClassInitEntry{&SkinnedClothComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

// Passes the function itself rather than a filled table, so no entry is built until a lookup asks
// for one.
void InstallPhysicsClassEntries() { AddClassEntrySource(&GetPhysicsClassEntry); }

}  // namespace orrery
