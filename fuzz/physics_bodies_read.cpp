// Rigid bodies, colliders and surface materials from arbitrary bytes: one
// option byte (bit 0 byte-swapped, bits 2-3 the block size, bits 4-6 the
// class: rigid body, box, sphere, capsule or ray collider, surface
// material), one field-layout record, then the object's stored bytes. The
// object is read by name with the parsed layout and through the binary
// reader of the byte order. A component joins an entity that already holds
// a transform (scaled oddly, on purpose), next to a rigid body or a box
// collider so that every shape has a body and every body a shape; the
// stored owner and material references are whatever the bytes say. After
// the after-load step the world runs a few fixed steps, and every pose and
// velocity must stay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/archive/ArchiveKinds.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "LayoutRecordInput.h"
#include "core/archive/PageProviders.h"
#include "core/math/FiniteValues.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "core/transform/TransformComponent.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimulationLayer.h"

using namespace orrery;

namespace {

constexpr int32_t kClasses[6] = {RigidBodyComponent::kClassId,       BoxColliderComponent::kClassId,
                                 SphereColliderComponent::kClassId,  CapsuleColliderComponent::kClassId,
                                 RayColliderComponent::kClassId,     SurfaceMaterial::kClassId};
constexpr int kSteps = 3;

template <class T>
T* Make() {
  T* object = ProduceObjectOfClass<T>();
  if (object == nullptr) __builtin_trap();
  object->Reset();
  return object;
}

// An active entity with a transform scaled (2, -1, 0.5) at (0, 3, 0).
EntityObject* MakeEntity(std::vector<ObjectBase*>& made) {
  auto* entity = Make<EntityObject>();
  auto* transform = Make<TransformComponent>();
  made.push_back(transform);
  made.push_back(entity);
  entity->AttachComponent(transform);
  transform->SetLocalPosition(Vector3(0.0f, 3.0f, 0.0f));
  transform->SetLocalScale(Vector3(2.0f, -1.0f, 0.5f));
  entity->AfterLoad(kAfterLoadCreatedAtRuntime);
  entity->Activate();
  return entity;
}

void Read(ObjectBase& object, const FieldLayoutNode& layout, MemoryBlockPageSource& source, uint32_t size,
          uint32_t flags, bool swapped, bool byName) {
  if (byName) {
    NamedFieldReader reader;
    reader.Init(&layout, 0, size, flags);
    reader.Open(source);
    ReadObjectByName(object, reader);
    reader.Close();
  } else if (swapped) {
    SwappedBinaryObjectReader reader(flags);
    reader.Open(source, 0, size);
    object.TransferReadSwapped(reader);
    reader.Close();
  } else {
    BinaryObjectReader reader(flags);
    reader.Open(source, 0, size);
    object.TransferRead(reader);
    reader.Close();
  }
}

void Run(int32_t classId, const FieldLayoutNode& layout, MemoryBlockPageSource& source, uint32_t size,
         uint32_t flags, bool swapped, bool byName) {
  std::vector<ObjectBase*> made;
  EntityObject* entity = MakeEntity(made);
  auto* object = static_cast<ObjectBase*>(ProduceObject(ProduceObjectRequest{classId, 0, kLabelStoredObjects,
                                                                             ObjectCreationMode::kDefault}));
  if (object == nullptr) __builtin_trap();
  object->Reset();
  Read(*object, layout, source, size, flags, swapped, byName);
  ObjectBase* partner = nullptr;
  if (auto* component = dynamic_cast<ComponentBase*>(object)) {
    // The stored owner is whatever the bytes said: the entity takes it.
    entity->AttachComponent(component);
    if (classId == RigidBodyComponent::kClassId) {
      auto* box = Make<BoxColliderComponent>();
      entity->AttachComponent(box);
      partner = box;
    } else {
      auto* body = Make<RigidBodyComponent>();
      entity->AttachComponent(body);
      partner = body;
    }
  }
  object->AfterLoad(kAfterLoadIntegrated);
  if (auto* material = dynamic_cast<SurfaceMaterial*>(object)) {
    // A material in use: a collider of its own and the world's default.
    auto* box = Make<BoxColliderComponent>();
    entity->AttachComponent(box);
    box->SetMaterial(ObjectRef(material->GetInstanceId()));
    partner = box;
  }
  PhysicsWorld* world = GetPhysicsWorld();
  if (auto* material = dynamic_cast<SurfaceMaterial*>(object)) {
    world->defaultMaterial = ObjectRef(material->GetInstanceId());
    world->ApplyDefaultMaterial();
  }
  for (int i = 0; i < kSteps; ++i) world->FixedStep();
  SimScene* scene = GetMainScene();
  for (ObjectBase* candidate : {object, partner}) {
    auto* body = dynamic_cast<RigidBodyComponent*>(candidate);
    if (body == nullptr) continue;
    if (!IsFinite(body->GetPosition()) || !IsFinite(body->GetVelocity()) || !IsFinite(body->GetAngularVelocity())) {
      std::fprintf(stderr, "class %d: mass %g drag %g angular %g kinematic %d constraints %d mode %d interp %d\n", classId,
                   body->mass, body->drag, body->angularDrag, body->isKinematic, body->constraints,
                   body->collisionDetectionMode, body->interpolation);
      if (auto* box = dynamic_cast<BoxColliderComponent*>(candidate == object ? partner : object))
        std::fprintf(stderr, "box size %g %g %g center %g %g %g trigger %d\n", box->size.x, box->size.y, box->size.z,
                     box->center.x, box->center.y, box->center.z, box->isTrigger);
      if (auto* sphere = dynamic_cast<SphereColliderComponent*>(object))
        std::fprintf(stderr, "sphere radius %g center %g %g %g\n", sphere->radius, sphere->center.x, sphere->center.y, sphere->center.z);
      if (auto* capsule = dynamic_cast<CapsuleColliderComponent*>(object))
        std::fprintf(stderr, "capsule radius %g height %g dir %d center %g %g %g\n", capsule->radius, capsule->height,
                     capsule->direction, capsule->center.x, capsule->center.y, capsule->center.z);
      if (auto* ray = dynamic_cast<RayColliderComponent*>(object))
        std::fprintf(stderr, "ray length %g center %g %g %g\n", ray->length, ray->center.x, ray->center.y, ray->center.z);
      __builtin_trap();
    }
  }
  if (partner != nullptr) DestroyObjectAndFree(partner);
  DestroyObjectAndFree(object);
  world->defaultMaterial = ObjectRef();
  world->ApplyDefaultMaterial();
  for (ObjectBase* other : made) DestroyObjectAndFree(other);
  if (scene != nullptr && scene->GetActorCount() != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetMainThreadId(GetCurrentThreadId());
  InstallPhysicsClassEntries();
  RegisterAllClasses();
  BuildObjectModelTables();
  RunClassInitHooks();
  BuildMessageDispatchTable();
  if (!HasInstanceIdMap()) CreateInstanceIdMap();
  NamedFieldReader::RegisterPrimitiveConverters();
  auto* world = ProduceObjectOfClass<PhysicsWorld>();
  world->Reset();
  world->AfterLoad(kAfterLoadDefault);
  SetManagerByIndex(kManagerSlotPhysics, world);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 14)) return 0;
  fuzz::LayoutRecordInput input;
  if (!input.Read(data, size, kFieldLayoutCurrentFormat)) return 0;
  const int32_t classId = kClasses[((input.options >> 4) & 7) % 6];
  const uint32_t flags = input.swapped ? kArchiveSwapped : 0;
  MemoryBlockPageSource source = input.Source();
  Run(classId, input.layout, source, input.objectSize, flags, input.swapped, true);
  Run(classId, input.layout, source, input.objectSize, flags, input.swapped, false);
  return 0;
}
