// Cloning objects and entity trees, with references into the copied set
// redirected to the copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EngineTestClasses.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectCloning.h"
#include "core/objects/ObjectModelTestEnvironment.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/objects/ProduceObject.h"
#include "core/archive/ArchiveKinds.h"

namespace orrery::testing {

// Both ids go into the shared class table, so they must differ from each other and from the ids of
// other registered classes.
inline constexpr int32_t kCloneLinkClassId = 218;
inline constexpr int32_t kCloneAssetClassId = 219;

// A component with references and a payload of any size.
class CloneLinkComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(CloneLinkComponent, ComponentBase, kCloneLinkClassId)
  ORRERY_DECLARE_TRANSFER(CloneLinkComponent)
 public:
  CloneLinkComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  // A reference held as a bare instance id; redirecting it means replacing that number.
  ObjectRef target;
  // The second kind of reference, built from an object and read back through Resolve. Having both
  // kinds in one class lets a single clone test redirection for each.
  CachedObjectRef cached;
  int32_t value = 0;
  // Its length is free, so a test can make the object larger than one buffer block.
  std::vector<int32_t> payload;
};

// An asset belongs to no entity, so cloning it must yield one object and not a tree.
class CloneTestAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(CloneTestAsset, NamedAssetBase, kCloneAssetClassId)
  ORRERY_DECLARE_TRANSFER(CloneTestAsset)
 public:
  CloneTestAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}
  ObjectRef target;
  int32_t value = 0;
};

// Serves reading as well as writing, and the binary form stores values without their names. Base
// fields therefore come first and the order must be the same in both directions. A field left out
// here would not reach the copy.
template <class TransferFunction>
void CloneLinkComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(target, "target");
  transfer.Transfer(cached, "cached");
  transfer.Transfer(value, "value");
  transfer.Transfer(payload, "payload");
}

template <class TransferFunction>
void CloneTestAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(target, "target");
  transfer.Transfer(value, "value");
}

ORRERY_IMPLEMENT_TRANSFER(CloneLinkComponent)
ORRERY_IMPLEMENT_TRANSFER(CloneTestAsset)
void CloneLinkComponent::RegisterClass() { RegisterConcreteClass<CloneLinkComponent>(); }
void CloneTestAsset::RegisterClass() { RegisterConcreteClass<CloneTestAsset>(); }

namespace {

// Runs during static initialization, so both classes are in the init table before the first SetUp
// prepares the engine. The bool only gives the lambda something to initialize.
const bool kCloneClassesEntered = [] {
  ClassInitTable& table = GetClassInitTable();
  table.Add(kCloneLinkClassId, &CloneLinkComponent::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kCloneAssetClassId, &CloneTestAsset::RegisterClass, nullptr, nullptr, nullptr);
  return true;
}();

// Remembers what a test made by instance id and not by pointer, so TearDown can look each object
// up again. Entity trees are destroyed first, then the loose objects.
class ObjectCloning : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kCloneClassesEntered;
    EnsureEngineTestSetup();
    Events().clear();
  }
  void TearDown() override {
    // An id whose object is already gone finds null and is skipped, for example an entity that was
    // destroyed along with its parent.
    for (InstanceId id : entities_)
      if (auto* entity = static_cast<EntityObject*>(FindObjectByIdLocked(id))) DestroyEntityTreeForTest(entity);
    for (InstanceId id : others_) DestroyObjectAndFree(FindObjectByIdLocked(id));
  }

  // Components first (children before parents), then the entity.
  static void DestroyEntityTreeForTest(EntityObject* entity) {
    if (TransformComponent* transform = TransformOf(entity)) {
      // The children are gathered before any is destroyed, so the walk does not depend on a child
      // list that may change underneath it.
      std::vector<EntityObject*> children;
      for (int32_t i = 0; i < transform->GetChildCount(); ++i)
        if (TransformComponent* child = transform->GetChild(i)) children.push_back(child->GetEntity());
      for (EntityObject* child : children) DestroyEntityTreeForTest(child);
    }
    DestroyEntityWithComponents(entity);
  }

  // Only entities without a parent are tracked. A child is destroyed through its parent's tree, so
  // recording it as well would be redundant.
  EntityObject* Entity(const char* name, EntityObject* parent = nullptr) {
    EntityObject* entity = MakeEntityWithTransform(name);
    if (parent != nullptr) {
      TransformOf(entity)->SetParent(TransformOf(parent), 0);
    } else {
      entities_.push_back(entity->GetInstanceId());
    }
    return entity;
  }
  // Makes an object that lives outside any entity and is freed on its own in TearDown.
  template <class T>
  T* Other() {
    T* object = ProduceObjectOfClass<T>();
    others_.push_back(object->GetInstanceId());
    return object;
  }
  // Cloning a component copies its whole entity tree, so a component clone is tracked through its
  // entity. The fatal assertion leaves only this function, so callers still have to check the
  // clone before using it.
  void Track(ObjectBase* clone) {
    ASSERT_NE(clone, nullptr);
    if (IsClassDerivedFrom(clone->GetClassId(), kEntityClassId)) {
      entities_.push_back(clone->GetInstanceId());
    } else if (ComponentBase* component = AsComponent(clone)) {
      entities_.push_back(component->GetEntity()->GetInstanceId());
    } else {
      others_.push_back(clone->GetInstanceId());
    }
  }

  std::vector<InstanceId> entities_;
  std::vector<InstanceId> others_;
};

TEST_F(ObjectCloning, ComponentCloneCopiesTheWholeTreeAndRedirectsInnerReferences) {
  // The tree is Outside, then Crate, then Lid and Hinge. Crate is the root of what gets copied,
  // and having a parent of its own shows where copying stops.
  EntityObject* outsideParent = Entity("Outside");
  EntityObject* root = Entity("Crate", outsideParent);
  EntityObject* first = Entity("Lid", root);
  EntityObject* second = Entity("Hinge", root);
  auto* asset = Other<CloneTestAsset>();
  auto* link = AttachNew<CloneLinkComponent>(root);
  link->target = ObjectRef(first->GetInstanceId());
  link->cached = CachedObjectRef(asset);
  link->value = 42;
  auto* childLink = AttachNew<CloneLinkComponent>(second);
  // This link points out of the copied tree through one reference and back up to the root's
  // component through the other.
  childLink->target = ObjectRef(outsideParent->GetInstanceId());
  childLink->cached = CachedObjectRef(link);

  // The result is the copy of the component that was passed in; its entity and the rest of the
  // tree are reached from there.
  ObjectBase* clone = CloneObject(link);
  Track(clone);
  auto* linkCopy = dynamic_cast<CloneLinkComponent*>(clone);
  ASSERT_NE(linkCopy, nullptr);
  ASSERT_NE(linkCopy, link);
  EXPECT_EQ(linkCopy->value, 42);
  EntityObject* rootCopy = linkCopy->GetEntity();
  ASSERT_NE(rootCopy, nullptr);
  EXPECT_NE(rootCopy, root);
  // Only the root copy gets the suffix; Lid and Hinge keep their names below.
  EXPECT_EQ(std::string(rootCopy->GetName()), std::string("Crate") + kCloneNameSuffix);
  EXPECT_STREQ(root->GetName(), "Crate");

  // A new root whose children are copies of the source's, in order.
  TransformComponent* transformCopy = TransformOf(rootCopy);
  ASSERT_NE(transformCopy, nullptr);
  // The source hangs under Outside, but the copy is not attached there.
  EXPECT_EQ(transformCopy->GetParent(), nullptr);
  ASSERT_EQ(transformCopy->GetChildCount(), 2);
  EntityObject* firstCopy = transformCopy->GetChild(0)->GetEntity();
  EntityObject* secondCopy = transformCopy->GetChild(1)->GetEntity();
  EXPECT_STREQ(firstCopy->GetName(), "Lid");
  EXPECT_STREQ(secondCopy->GetName(), "Hinge");
  EXPECT_NE(firstCopy, first);
  EXPECT_EQ(transformCopy->GetChild(0)->GetParent(), transformCopy);
  // The source still has its two children, so they were copied and not moved.
  EXPECT_EQ(TransformOf(root)->GetChildCount(), 2);

  // Inside the tree: redirected; outside: shared.
  EXPECT_EQ(linkCopy->target.instanceId, firstCopy->GetInstanceId());
  EXPECT_EQ(linkCopy->cached.Resolve(), asset);
  auto* childLinkCopy = dynamic_cast<CloneLinkComponent*>(secondCopy->FindComponentExactClass(kCloneLinkClassId));
  ASSERT_NE(childLinkCopy, nullptr);
  EXPECT_EQ(childLinkCopy->target.instanceId, outsideParent->GetInstanceId());
  // Redirection covers components as well as entities, and references that lead up the tree as
  // well as down.
  EXPECT_EQ(childLinkCopy->cached.Resolve(), linkCopy);
  EXPECT_EQ(childLinkCopy->GetEntity(), secondCopy);
  EXPECT_TRUE(rootCopy->IsActiveInHierarchy());
}

TEST_F(ObjectCloning, AssetCloneIsOneNewAssetWithUnchangedReferences) {
  auto* other = Other<CloneTestAsset>();
  auto* asset = Other<CloneTestAsset>();
  asset->SetName("Rust");
  asset->value = 7;
  asset->target = ObjectRef(other->GetInstanceId());
  // Counted after both source assets exist, so the clone alone accounts for the one added below.
  const size_t liveBefore = static_cast<size_t>(FindObjectIdsOfClass(kCloneAssetClassId, nullptr, false));
  ObjectBase* clone = CloneObject(asset);
  Track(clone);
  auto* copy = dynamic_cast<CloneTestAsset*>(clone);
  ASSERT_NE(copy, nullptr);
  EXPECT_LT(copy->GetInstanceId(), 0);
  EXPECT_EQ(copy->value, 7);
  // The other asset is not part of the copied set, so its id is kept.
  EXPECT_EQ(copy->target.instanceId, other->GetInstanceId());
  EXPECT_EQ(std::string(copy->GetName()), std::string("Rust") + kCloneNameSuffix);
  EXPECT_EQ(static_cast<size_t>(FindObjectIdsOfClass(kCloneAssetClassId, nullptr, false)), liveBefore + 1);
}

TEST_F(ObjectCloning, ObjectLargerThanABlockIsCopiedWhole) {
  EntityObject* root = Entity("Big");
  auto* link = AttachNew<CloneLinkComponent>(root);
  // 300 values take 1,200 bytes, several 256-byte blocks. Each value differs, so a block lost or
  // copied out of order would show in the comparison.
  for (int32_t i = 0; i < 300; ++i) link->payload.push_back(i * 3 - 100);
  ObjectBase* clone = CloneObject(link);
  Track(clone);
  auto* copy = dynamic_cast<CloneLinkComponent*>(clone);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->payload, link->payload);
}

TEST_F(ObjectCloning, ClonesWakeOnlyWhenAsked) {
  EntityObject* root = Entity("Waker");
  auto* recorder = AttachNew<RecordingComponent>(root);
  recorder->label = "source";
  // Building and attaching the source may log events too; clearing them here means the next check
  // sees only what cloning caused.
  Events().clear();
  // Collects the source and clone pairs, which WakeClones needs later to find the objects to wake.
  ClonePairMap map;
  ObjectBase* clone = CloneObjectPlaced(recorder, Vector3(1.0f, 2.0f, 3.0f), Quaternion::Identity(), map);
  Track(clone);
  EXPECT_TRUE(Events().empty());
  EXPECT_STREQ(clone->GetName(), (std::string("Waker") + kCloneNameSuffix).c_str());
  EntityObject* rootCopy = AsComponent(clone)->GetEntity();
  const Vector3 position = TransformOf(rootCopy)->GetWorldPosition();
  EXPECT_FLOAT_EQ(position.x, 1.0f);
  EXPECT_FLOAT_EQ(position.z, 3.0f);
  WakeClones(map);
  // Looks for the event anywhere in the log, so other events may come before or after it.
  EXPECT_NE(std::find(Events().begin(), Events().end(), "AfterLoad:component:4"), Events().end());
  EXPECT_TRUE(rootCopy->IsActiveInHierarchy());
}

TEST_F(ObjectCloning, CloneAtPlacesAndWakesTheCopy) {
  EntityObject* source = Entity("Placed");
  // Placed away from the origin, so the copy's position can only come from the argument, and a
  // source moved by mistake would be noticed.
  TransformOf(source)->SetLocalPosition(Vector3(5.0f, 0.0f, 0.0f));
  ObjectBase* clone = CloneObjectAt(source, Vector3(-1.0f, 4.0f, 0.5f), Quaternion::Identity());
  Track(clone);
  auto* copy = dynamic_cast<EntityObject*>(clone);
  ASSERT_NE(copy, nullptr);
  const Vector3 position = TransformOf(copy)->GetWorldPosition();
  EXPECT_FLOAT_EQ(position.x, -1.0f);
  EXPECT_FLOAT_EQ(position.y, 4.0f);
  EXPECT_FLOAT_EQ(TransformOf(source)->GetWorldPosition().x, 5.0f);
  EXPECT_TRUE(copy->IsActiveInHierarchy());
}

TEST(ClonePairMapTest, KeepsPairsSortedAndSkipsKnownSources) {
  ClonePairMap map;
  map.Insert(10, -2);
  map.Insert(-4, -6);
  map.Insert(4, -8);
  // Source 10 already maps to -2, so this pair is dropped: the size stays 3 and FindClone(10)
  // still gives -2.
  map.Insert(10, -10);
  ASSERT_EQ(map.Size(), 3u);
  // The pairs are ordered by source id, here -4, 4, 10, whatever order they were inserted in.
  EXPECT_EQ(map.Pairs()[0].source, -4);
  EXPECT_EQ(map.Pairs()[2].source, 10);
  EXPECT_EQ(map.FindClone(10), -2);
  // An unknown source gives 0, which means that it has no clone.
  EXPECT_EQ(map.FindClone(5), 0);
}

TEST(CloneBlockBufferTest, WritesAndReadsAcrossBlocksAndTrimsToTheLength) {
  CloneBlockBuffer buffer(kLabelTempScratch);
  std::vector<uint32_t> values(200);
  // The unsigned product wraps around, which is well defined, and the odd factor keeps all 200
  // values different.
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = i * 2654435761u;
  BinaryObjectWriter writer;
  ASSERT_TRUE(writer.Open(buffer));
  writer.Transfer(values, "values");
  ASSERT_TRUE(writer.Close());
  // A 4-byte element count comes before 200 values of 4 bytes each, 804 bytes in all.
  EXPECT_EQ(buffer.GetByteLength(), 4u + 800u);
  // Three full blocks hold 768 bytes and the last 36 need a fourth: 804 / 256 is 3, plus 1.
  EXPECT_EQ(buffer.GetBlockCount(), 804u / 256u + 1u);

  std::vector<uint32_t> read;
  BinaryObjectReader reader;
  reader.Open(buffer, 0, buffer.GetByteLength());
  reader.Transfer(read, "values");
  reader.Close();
  EXPECT_EQ(read, values);

  // A smaller object reuses the buffer and gives back the spare blocks.
  BinaryObjectWriter small;
  // Opening the same buffer again starts over at its beginning. After closing, the length is 4
  // bytes, so one block is enough and the other three are released.
  ASSERT_TRUE(small.Open(buffer));
  int32_t one = 1;
  small.Transfer(one, "one");
  ASSERT_TRUE(small.Close());
  EXPECT_EQ(buffer.GetByteLength(), 4u);
  EXPECT_EQ(buffer.GetBlockCount(), 1u);
}

}  // namespace
}  // namespace orrery::testing
