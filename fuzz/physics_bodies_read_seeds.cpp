// Writes the seed corpus of the physics_bodies_read fuzz target: for each
// class the target reads (rigid body, box, sphere, capsule and ray
// colliders, surface material), the class's own layout record and stored
// bytes in the little-endian order, with the values a run-time object gets
// and with values that differ from them.
//
// Usage: physics_bodies_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "LayoutRecordInput.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/SurfaceMaterial.h"

using namespace orrery;

namespace {

// Option bits 4-6 choose the class (the target's order).
std::vector<uint8_t> SeedOf(ObjectBase& object, uint8_t classIndex) {
  FieldLayoutNode layout;
  BuildObjectFieldLayout(object, layout, 0);
  // The option byte is 0x0C, which sets both block-size bits, plus the class index shifted up by
  // four. The capsule's index 3 gives 0x3C, and the target gets 3 back from (options >> 4) & 7.
  // Bit 0 stays clear to match the native-order writer used for the bytes.
  return fuzz::LayoutRecordSeed(static_cast<uint8_t>(0x0C | (classIndex << 4)), layout, false,
                                fuzz::StoredBytes(0, [&](BinaryObjectWriter& writer) { object.TransferWrite(writer); }));
}

template <class T>
T* Make() {
  // Reset runs before the caller sees the object, so a defaults seed stores the state that Reset
  // leaves.
  T* object = ProduceObjectOfClass<T>();
  object->Reset();
  return object;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // Same start-up order as the target's. The target also builds a message table and a physics
  // world, which are not needed here because the objects are only written, not attached to an
  // entity or stepped.
  SetMainThreadId(GetCurrentThreadId());
  InstallPhysicsClassEntries();
  RegisterAllClasses();
  BuildObjectModelTables();
  RunClassInitHooks();
  if (!HasInstanceIdMap()) CreateInstanceIdMap();

  bool ok = true;
  auto* body = Make<RigidBodyComponent>();
  // The write stands left of &&, so one failed seed does not stop the later ones. The index passed
  // to SeedOf must be the class's place in the target's kClasses.
  ok = fuzz::WriteSeedFile(folder + "/body_defaults", SeedOf(*body, 0)) && ok;
  // The same body is altered in place, so fields not set here keep their defaults in the second
  // seed.
  body->mass = 40.0f;
  body->drag = 0.5f;
  body->isKinematic = 1;
  body->interpolation = 2;
  body->constraints = 0x12;
  body->collisionDetectionMode = 2;
  ok = fuzz::WriteSeedFile(folder + "/body_changed", SeedOf(*body, 0)) && ok;
  auto* box = Make<BoxColliderComponent>();
  ok = fuzz::WriteSeedFile(folder + "/box_defaults", SeedOf(*box, 1)) && ok;
  // A negative and a zero extent, which the target combines with an entity scale of (2, -1, 0.5).
  box->size = Vector3(-2.0f, 0.0f, 3.0f);
  box->center = Vector3(1.0f, 0.5f, 0.0f);
  box->isTrigger = 1;
  ok = fuzz::WriteSeedFile(folder + "/box_changed", SeedOf(*box, 1)) && ok;
  auto* sphere = Make<SphereColliderComponent>();
  ok = fuzz::WriteSeedFile(folder + "/sphere_defaults", SeedOf(*sphere, 2)) && ok;
  auto* capsule = Make<CapsuleColliderComponent>();
  ok = fuzz::WriteSeedFile(folder + "/capsule_defaults", SeedOf(*capsule, 3)) && ok;
  capsule->direction = 2;
  capsule->radius = -1.0f;
  capsule->height = 3.0f;
  ok = fuzz::WriteSeedFile(folder + "/capsule_changed", SeedOf(*capsule, 3)) && ok;
  auto* ray = Make<RayColliderComponent>();
  ok = fuzz::WriteSeedFile(folder + "/ray_defaults", SeedOf(*ray, 4)) && ok;
  auto* material = Make<SurfaceMaterial>();
  material->SetName("Rubber");
  material->bounciness = 0.8f;
  material->anisotropyDirection = Vector3(0.0f, 0.0f, 3.0f);
  ok = fuzz::WriteSeedFile(folder + "/material_changed", SeedOf(*material, 5)) && ok;
  // The element type is spelled out because the six pointers differ in type and a bare braced list
  // could not deduce one.
  for (ObjectBase* object : std::vector<ObjectBase*>{body, box, sphere, capsule, ray, material})
    DestroyObjectAndFree(object);
  return ok ? 0 : 1;
}
