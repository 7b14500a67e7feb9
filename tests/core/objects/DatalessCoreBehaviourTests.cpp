/*
 * Checks that class 220 adds nothing of its own to a behaviour: it is concrete, can be produced by
 * id, follows its switch and its entity, and stores just the owner reference and the enabled byte.
 * Objects are produced by id rather than constructed directly, so the class registration is tested
 * along the way. Behaviours from Make belong to an entity that TearDown destroys, while objects
 * produced inside a test have no such owner and are freed there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"
#include "core/memory/ObjectBlockHeaps.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/DatalessCoreBehaviour.h"
#include "core/objects/EngineTestClasses.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"

namespace dataless_core_behaviour_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

class DatalessCoreBehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureEngineTestSetup(); }
  void TearDown() override { DestroyEntities(entities_); }

  // Produced through the class registry, as content loading does, and
  // attached to an entity of its own.
  DatalessCoreBehaviour* Make(const char* entityName, bool active = true) {
    // The entity is already in its final state when the behaviour is attached, so on an active one
    // the behaviour joins its manager during AttachComponent.
    entities_.push_back(MakeEntityWithTransform(entityName, active));
    ObjectBase* object = ProduceObject(ProduceObjectRequest{220, 0});
    // The ASSERT macros return without a value, which a function returning a pointer cannot do, so
    // this is an EXPECT.
    EXPECT_NE(object, nullptr);
    auto* behaviour = static_cast<DatalessCoreBehaviour*>(object);
    entities_.back()->AttachComponent(behaviour);
    return behaviour;
  }

  std::vector<EntityObject*> entities_;
};

TEST_F(DatalessCoreBehaviourTest, IsAConcreteBehaviourOfClass220) {
  const ClassInfo* info = FindClassInfo(220);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(GetParentClassId(220), BehaviourBase::kClassId);
  EXPECT_FALSE(info->isAbstract);
  EXPECT_EQ(GetClassNameById(220), "DatalessCoreBehaviour");
  EXPECT_TRUE(IsClassDerivedFrom(220, kComponentClassId));

  ObjectBase* object = ProduceObject(ProduceObjectRequest{220, 0});
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetClassId(), 220);
  auto* behaviour = static_cast<DatalessCoreBehaviour*>(object);
  // New behaviours are enabled and wait for an entity to attach them.
  EXPECT_TRUE(behaviour->IsEnabled());
  EXPECT_FALSE(behaviour->IsAddedToManager());
  // The heap check applies only where object blocks have heaps of their own; in a system malloc
  // build the second operand lets the line pass.
  EXPECT_TRUE(ObjectBlockHeapContains(ObjectBlockHeap::kBehaviours, behaviour) || kSystemMallocBuild);
  DestroyObjectAndFree(object);
}

TEST_F(DatalessCoreBehaviourTest, FollowsItsSwitchAndItsEntityLikeEveryBehaviour) {
  DatalessCoreBehaviour* onActive = Make("Lamp post");
  DatalessCoreBehaviour* onInactive = Make("Hidden", false);
  EXPECT_TRUE(onActive->IsAddedToManager());
  EXPECT_FALSE(onInactive->IsAddedToManager());
  onActive->SetEnabled(false);
  EXPECT_FALSE(onActive->IsAddedToManager());
  onActive->SetEnabled(true);
  EXPECT_TRUE(onActive->IsAddedToManager());
  // Takes the behaviour out of its manager without touching its switch, so it is still enabled
  // afterwards.
  onActive->GetEntity()->Deactivate(0);
  EXPECT_FALSE(onActive->IsAddedToManager());
  EXPECT_TRUE(onActive->IsEnabled());
}

TEST_F(DatalessCoreBehaviourTest, StoresOnlyTheBehaviourSwitchUnderItsClassName) {
  DatalessCoreBehaviour* behaviour = Make("Stored");
  // New behaviours are enabled, so storing the switch as off lets the reads below show that the
  // value came from the bytes.
  behaviour->SetEnabled(false);

  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter binary(0);
  ASSERT_TRUE(binary.Open(sink));
  behaviour->TransferWrite(binary);
  ASSERT_TRUE(binary.Close());
  EXPECT_EQ(array.Size(), 12u);  // owner reference, enabled byte, padding

  FieldLayoutNode layout;
  // This layout also drives the read by name further down, which finds the stored fields through
  // it.
  BuildObjectFieldLayout(*behaviour, layout, 0);
  EXPECT_STREQ(layout.typeName.CStr(), "DatalessCoreBehaviour");
  ASSERT_EQ(layout.ChildCount(), 2u);
  EXPECT_EQ(layout.Child(1).metaFlags & ~kMetaAlignAfter, BehaviourBase::kEnabledMetaFlags);

  // Read back binary and by name into enabled copies.
  ByteArrayPageSource pages(array);
  auto* copy = static_cast<DatalessCoreBehaviour*>(ProduceObject(ProduceObjectRequest{220, 0}));
  ASSERT_TRUE(copy->IsEnabled());
  BinaryObjectReader reader(0);
  reader.Open(pages, 0, array.Size());
  copy->TransferRead(reader);
  EXPECT_EQ(reader.Close(), array.Size());
  EXPECT_FALSE(copy->IsEnabled());
  EXPECT_EQ(copy->GetEntity(), behaviour->GetEntity());

  // The binary read has just switched the copy off; it is switched on again so that the read by
  // name has to change it too.
  copy->SetEnabled(true);
  NamedFieldReader named;
  named.Init(&layout, 0, array.Size(), 0);
  named.Open(pages);
  ReadObjectByName(*copy, named);
  named.Close();
  EXPECT_FALSE(copy->IsEnabled());
  // The copy took over the reference to the original's entity, which does not list it, so the link
  // is cut before the copy is destroyed.
  copy->OwnerReference().Clear();
  DestroyObjectAndFree(copy);
}

}  // namespace

}  // namespace dataless_core_behaviour_tests
