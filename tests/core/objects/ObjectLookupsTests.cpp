// Lookups that never load: an id whose object is gone is not loaded (and
// asking does not load it), classes are tested through the derivation
// table, and a component's entity is seen without being resolved.
#include <gtest/gtest.h>

#include "AttachNew.h"
#include "ObjectModelTestEnvironment.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"

namespace orrery::object_lookups_tests {
namespace {

TEST(ObjectLookups, LoadedObjectsAndReferences) {
  testing::EnsureObjectModel();
  EntityObject* entity = ProduceObjectOfClass<EntityObject>();
  const InstanceId id = entity->GetInstanceId();
  EXPECT_EQ(FindLoadedObject(id), entity);
  EXPECT_EQ(FindLoadedObject(0), nullptr);
  const CachedObjectRef tagged = CachedObjectRef::FromInstanceId(id);
  EXPECT_TRUE(IsReferenceLoaded(tagged));
  EXPECT_TRUE(IsReferenceLoaded(CachedObjectRef(entity)));
  EXPECT_TRUE(IsReferenceLoaded(CachedObjectRef()));
  EXPECT_TRUE(IsKindOf(entity, EntityObject::kClassId));
  EXPECT_TRUE(IsKindOf(entity, ObjectBase::kClassId));
  EXPECT_FALSE(IsKindOf(entity, TransformComponent::kClassId));
  EXPECT_FALSE(IsKindOf(nullptr, ObjectBase::kClassId));
  DestroyObjectAndFree(entity);
  // Gone: not loaded, and asking loads nothing.
  EXPECT_FALSE(IsReferenceLoaded(tagged));
  EXPECT_EQ(FindLoadedObject(id), nullptr);
}

TEST(ObjectLookups, AComponentsEntityWithoutResolvingIt) {
  testing::EnsureObjectModel();
  EntityObject* entity = ProduceObjectOfClass<EntityObject>();
  TransformComponent* transform = testing::AttachNew<TransformComponent>(entity);
  EXPECT_EQ(GetComponentEntityInstanceId(transform), entity->GetInstanceId());
  transform->OwnerReference().SetInstanceId(entity->GetInstanceId());
  EXPECT_FALSE(transform->OwnerReference().IsResolved());
  EXPECT_EQ(GetComponentEntityInstanceId(transform), entity->GetInstanceId());
  EXPECT_FALSE(transform->OwnerReference().IsResolved());
  entity->Activate();
  EXPECT_TRUE(IsComponentEntityActive(transform));
  entity->Deactivate(0);
  EXPECT_FALSE(IsComponentEntityActive(transform));
  EXPECT_FALSE(IsComponentEntityActive(nullptr));
  EXPECT_EQ(GetComponentEntityInstanceId(nullptr), 0);
  entity->RemoveComponentAt(0);
  DestroyObjectAndFree(transform);
  DestroyObjectAndFree(entity);
}

}  // namespace
}  // namespace orrery::object_lookups_tests
