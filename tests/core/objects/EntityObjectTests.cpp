#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/objects/ActiveEntityLists.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/objects/ProduceObject.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/PageProviders.h"
#include "ObjectModelTestEnvironment.h"
#include "TestArchive.h"

namespace entity_object_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

class EntityTest : public ::testing::Test {
 protected:
  template <class T>
  T* Make(const char* label) {
    T* component = ProduceObjectOfClass<T>();
    component->label = label;
    return component;
  }
  std::vector<std::string> EventsStartingWith(const std::string& prefix) {
    std::vector<std::string> selected;
    for (const std::string& event : Events())
      if (event.rfind(prefix, 0) == 0) selected.push_back(event);
    return selected;
  }

  TestHierarchy hierarchy_;
};

// ---------------------------------------------------------------------------
// Component list

TEST_F(EntityTest, AttachingWakesTheComponentByTheEntitysActivity) {
  EntityObject* active = hierarchy_.MakeEntity("active");
  EntityObject* inactive = hierarchy_.MakeEntity("inactive", false);
  active->SetObjectFlags(0x3);
  auto* first = Make<RecordingComponent>("first");
  auto* second = Make<RecordingComponent>("second");
  active->AttachComponent(first);
  inactive->AttachComponent(second);
  EXPECT_EQ(EventsStartingWith("AfterLoad:"), (std::vector<std::string>{"AfterLoad:first:8", "AfterLoad:second:0"}));
  EXPECT_EQ(first->GetEntity(), active);
  EXPECT_EQ(first->GetObjectFlags(), 0x3u);
  EXPECT_EQ(active->GetComponentIndex(first), 1);  // after the transform
}

TEST_F(EntityTest, AttachingTellsEveryComponentAndUpdatesTheEventMask) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  auto* first = Make<RecordingComponent>("first");
  first->eventMask = 0x1;
  entity->AttachComponent(first);
  auto* second = Make<RecordingComponent>("second");
  second->eventMask = 0x4;
  Events().clear();
  entity->AttachComponent(second);
  EXPECT_EQ(Events(), (std::vector<std::string>{"AfterLoad:second:8", "Added:first:second", "Added:second:second",
                                                "MaskChanged:first:5", "MaskChanged:second:5"}));
  EXPECT_EQ(entity->GetEventMask(), 0x5u);
  Events().clear();
  entity->RemoveComponentAt(entity->GetComponentIndex(first));
  EXPECT_EQ(first->GetEntity(), nullptr);
  EXPECT_EQ(entity->GetEventMask(), 0x4u);
  EXPECT_EQ(Events(), std::vector<std::string>{"MaskChanged:second:4"});  // the removed one is not told
  DestroyObjectAndFree(first);
}

TEST_F(EntityTest, FindsComponentsByExactOrDerivedClass) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  auto* derived = Make<DerivedComponent>("derived");
  auto* base = Make<RecordingComponent>("base");
  entity->AddComponentEntry(derived);
  entity->AddComponentEntry(base);
  EXPECT_EQ(entity->FindComponentExactClass(kRecordingComponentClassId), base);
  EXPECT_EQ(entity->FindComponentOfClass(kRecordingComponentClassId), derived);
  EXPECT_EQ(entity->FindComponentOfClass(kComponentClassId), entity->GetComponentAt(0));  // the transform
  EXPECT_EQ(entity->CountComponentsOfClass(kRecordingComponentClassId), 2);
  EXPECT_EQ(entity->CountComponentsOfClass(kComponentClassId), 3);
  EXPECT_EQ(entity->FindComponentExactClass(kMismatchComponentClassId), nullptr);
  EXPECT_EQ(entity->GetComponentAt(3), nullptr);
  EXPECT_EQ(entity->GetComponentAt(-1), nullptr);
  ComponentBase* transform = entity->GetComponentAt(0);
  entity->RemoveComponentAt(0);
  DestroyObjectAndFree(transform);
  EXPECT_EQ(entity->GetComponentAt(0), derived);  // later entries moved up
  EXPECT_EQ(entity->GetComponentAt(1), base);
}

TEST_F(EntityTest, SwappingReenablesEnabledBehavioursAndMovingKeepsTheOrder) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  auto* enabled = Make<RecordingBehaviour>("enabled");
  auto* disabled = Make<RecordingBehaviour>("disabled");
  auto* plain = Make<RecordingComponent>("plain");
  entity->AddComponentEntry(enabled);
  entity->AddComponentEntry(disabled);
  entity->AddComponentEntry(plain);
  disabled->SetEnabled(false);
  Events().clear();
  entity->SwapComponents(1, 2);
  EXPECT_EQ(entity->GetComponentAt(1), disabled);
  EXPECT_EQ(entity->GetComponentAt(2), enabled);
  EXPECT_EQ(Events(), (std::vector<std::string>{"SetEnabled:enabled:0", "SetEnabled:enabled:1"}));
  entity->MoveComponent(3, 1);
  EXPECT_EQ(entity->GetComponentAt(1), plain);
  EXPECT_EQ(entity->GetComponentAt(2), disabled);
  EXPECT_EQ(entity->GetComponentAt(3), enabled);
}

TEST_F(EntityTest, ComponentLeavesItsEntityOnlyWhenListed) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  auto* listed = Make<RecordingComponent>("listed");
  entity->AddComponentEntry(listed);
  listed->RemoveFromEntity();
  EXPECT_EQ(listed->GetEntity(), nullptr);
  EXPECT_EQ(entity->GetComponentIndex(listed), -1);
  auto* unlisted = Make<RecordingComponent>("unlisted");
  unlisted->SetEntity(entity);
  unlisted->RemoveFromEntity();  // no entry: nothing changes
  EXPECT_EQ(unlisted->GetEntity(), entity);
  EXPECT_EQ(entity->GetComponentCount(), 1);
  DestroyObjectAndFree(listed);
  DestroyObjectAndFree(unlisted);
}

TEST_F(EntityTest, EntrySetByIdResolvesOnFirstUse) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  auto* placeholder = Make<RecordingComponent>("placeholder");
  auto* replacement = Make<DerivedComponent>("replacement");
  entity->AddComponentEntry(placeholder);
  entity->SetComponentEntry(1, replacement->GetInstanceId());
  EXPECT_EQ(entity->GetComponentClassIdAt(1), kDerivedComponentClassId);
  EXPECT_FALSE(entity->GetComponentEntries()[1].component.IsResolved());
  EXPECT_EQ(entity->GetComponentAt(1), replacement);
  EXPECT_TRUE(entity->GetComponentEntries()[1].component.IsResolved());
  replacement->SetEntity(entity);
  DestroyObjectAndFree(placeholder);
}

// ---------------------------------------------------------------------------
// State

TEST_F(EntityTest, LayerMustBeBelow32) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  ReportCapture capture;
  entity->SetLayer(31);
  EXPECT_EQ(entity->GetLayer(), 31);
  entity->SetLayer(32);
  EXPECT_EQ(entity->GetLayer(), 31);
  EXPECT_EQ(capture.Count(), 1u);
}

TEST_F(EntityTest, TagMovesAnActiveEntityBetweenTheActiveLists) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  EXPECT_TRUE(GetUntaggedActiveEntities().Contains(entity));
  entity->SetTag(5);
  EXPECT_TRUE(GetTaggedActiveEntities().Contains(entity));
  EXPECT_FALSE(GetUntaggedActiveEntities().Contains(entity));
  entity->SetTag(0);
  EXPECT_TRUE(GetUntaggedActiveEntities().Contains(entity));
  EXPECT_FALSE(GetTaggedActiveEntities().Contains(entity));
  entity->Deactivate(0);
  EXPECT_FALSE(entity->GetActiveListNode().IsLinked());
}

TEST_F(EntityTest, ObjectFlagsReachEveryComponent) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  auto* component = Make<RecordingComponent>("c");
  entity->AddComponentEntry(component);
  entity->SetObjectFlags(0x1A);
  EXPECT_EQ(entity->GetObjectFlags(), 0xAu);
  EXPECT_EQ(component->GetObjectFlags(), 0xAu);
  EXPECT_EQ(entity->GetComponentAt(0)->GetObjectFlags(), 0xAu);
}

// ---------------------------------------------------------------------------
// Activation

TEST_F(EntityTest, DeactivationReachesTheDeepestComponentsFirst) {
  EntityObject* parent = hierarchy_.MakeEntity("parent");
  EntityObject* child = hierarchy_.MakeEntity("child");
  EntityObject* grandchild = hierarchy_.MakeEntity("grandchild");
  hierarchy_.SetParent(child, parent);
  hierarchy_.SetParent(grandchild, child);
  parent->AttachComponent(Make<RecordingComponent>("p"));
  child->AttachComponent(Make<RecordingComponent>("c"));
  grandchild->AttachComponent(Make<RecordingComponent>("g"));
  Events().clear();
  parent->Deactivate(3);
  EXPECT_EQ(EventsStartingWith("Deactivate:"),
            (std::vector<std::string>{"Deactivate:g:3", "Deactivate:c:3", "Deactivate:p:3"}));
  EXPECT_FALSE(grandchild->IsActiveInHierarchy());
  EXPECT_TRUE(grandchild->IsActiveSelf());
  EXPECT_FALSE(GetUntaggedActiveEntities().Contains(grandchild));
}

TEST_F(EntityTest, ActivationWakesRigidBodiesFirstAndScriptBehavioursLast) {
  EntityObject* parent = hierarchy_.MakeEntity("parent", false);
  EntityObject* child = hierarchy_.MakeEntity("child", true);
  hierarchy_.SetParent(child, parent);
  child->RefreshActivation();
  parent->AddComponentEntry(Make<RecordingComponent>("plain"));
  auto* lateScript = Make<ScriptBehaviourComponent>("script-late");
  lateScript->executionOrder = 10;
  auto* earlyOld = Make<ScriptBehaviourComponent>("script-early-old");
  auto* earlyNew = Make<ScriptBehaviourComponent>("script-early-new");  // lower (newer) id
  earlyOld->executionOrder = -5;
  earlyNew->executionOrder = -5;
  parent->AddComponentEntry(lateScript);
  child->AddComponentEntry(earlyOld);
  child->AddComponentEntry(earlyNew);
  child->AddComponentEntry(Make<RigidBodyComponent>("body"));
  Events().clear();
  parent->Activate();
  // Rigid bodies (group 2), entities' other components (3), then script
  // behaviours (5) by execution order and, within one order, by descending id.
  EXPECT_EQ(EventsStartingWith("AfterLoad:"),
            (std::vector<std::string>{"AfterLoad:body:8", "AfterLoad:plain:8", "AfterLoad:script-early-old:8",
                                      "AfterLoad:script-early-new:8", "AfterLoad:script-late:8"}));
  EXPECT_TRUE(child->IsActiveInHierarchy());
}

TEST_F(EntityTest, ActivatingUnderAnInactiveParentOnlySetsTheSwitch) {
  EntityObject* parent = hierarchy_.MakeEntity("parent", false);
  EntityObject* child = hierarchy_.MakeEntity("child", false);
  hierarchy_.SetParent(child, parent);
  child->AttachComponent(Make<RecordingComponent>("c"));
  Events().clear();
  child->Activate();
  EXPECT_TRUE(child->IsActiveSelf());
  EXPECT_FALSE(child->IsActiveInHierarchy());
  EXPECT_TRUE(Events().empty());
  EXPECT_FALSE(child->GetActiveListNode().IsLinked());
  EXPECT_FALSE(child->IsActiveInHierarchyUncached());
}

TEST_F(EntityTest, ReentrantActivationIsRefusedWithAReport) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  auto* component = Make<RecordingComponent>("c");
  component->activateOnDeactivate = true;
  entity->AttachComponent(component);
  ReportCapture capture;
  Events().clear();
  entity->Deactivate(0);
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Reports()[0].instanceId, entity->GetInstanceId());
  EXPECT_EQ(Events(), std::vector<std::string>{"Deactivate:c:0"});  // no nested pass
  EXPECT_FALSE(entity->IsActivationInProgress());
  EXPECT_FALSE(entity->IsActiveInHierarchy());
}

TEST_F(EntityTest, RequestActivationSetsTheWholeSubtree) {
  EntityObject* parent = hierarchy_.MakeEntity("parent");
  EntityObject* child = hierarchy_.MakeEntity("child");
  hierarchy_.SetParent(child, parent);
  parent->RequestActivation(false);
  EXPECT_FALSE(parent->IsActiveSelf());
  EXPECT_FALSE(child->IsActiveSelf());
  EXPECT_FALSE(child->IsActiveInHierarchy());
  parent->RequestActivation(true);
  EXPECT_TRUE(child->IsActiveSelf());
  EXPECT_TRUE(child->IsActiveInHierarchy());
  EXPECT_TRUE(child->IsActiveInHierarchyUncached());
}

// An entity whose activation is vetoed (a C++ subclass; never registered).
class BlockedEntity final : public EntityObject {
 public:
  BlockedEntity(AllocationLabel label, ObjectCreationMode mode) : EntityObject(label, mode) {}
  bool IsActivationBlocked() const override { return true; }
};

TEST_F(EntityTest, BlockedEntityRefusesActivationRequestsAndNeverCountsAsActive) {
  auto* entity = static_cast<EntityObject*>(ProduceInstance<BlockedEntity>(kLabelStoredObjects, {}));
  AssignRuntimeInstanceId(entity);
  entity->SetName("Blocked");
  ReportCapture capture;
  entity->RequestActivation(true);
  EXPECT_FALSE(entity->IsActiveSelf());
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_NE(capture.Reports()[0].text.find("Blocked"), std::string::npos);
  entity->Activate();
  EXPECT_TRUE(entity->IsActiveSelf());
  EXPECT_FALSE(entity->IsActiveInHierarchy());
  DestroyObjectAndFree(entity);
}

TEST_F(EntityTest, EntityReadFromAFileActivatesOnlyOnceReleasedFromIt) {
  EntityObject* entity = hierarchy_.MakeEntity("entity", false);
  entity->SetPersistent(true);
  entity->Activate();
  EXPECT_TRUE(entity->IsActiveSelf());
  EXPECT_FALSE(entity->IsActiveInHierarchy());
  entity->SetPersistent(false);  // what ObjectStoreManager::ForgetObject does on integration
  entity->RefreshActivation();
  EXPECT_TRUE(entity->IsActiveInHierarchy());
}

TEST_F(EntityTest, RefreshWithoutComputedActivityDoesNothing) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* component = Make<RecordingComponent>("c");
  entity->AddComponentEntry(component);
  Events().clear();
  entity->RefreshActivation();
  EXPECT_EQ(entity->GetActivityCache(), EntityObject::kActivityNotComputed);
  EXPECT_TRUE(Events().empty());
  DestroyEntityWithComponents(entity);
}

TEST_F(EntityTest, DestructionNoticeReachesEveryComponentAndFreezesTheMask) {
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  auto* first = Make<RecordingComponent>("first");
  first->eventMask = 2;
  entity->AttachComponent(first);
  entity->AttachComponent(Make<RecordingComponent>("second"));
  Events().clear();
  entity->NotifyComponentsDestroying();
  EXPECT_EQ(Events(), (std::vector<std::string>{"Destroying:first", "Destroying:second"}));
  EXPECT_TRUE(entity->IsBeingDestroyed());
  entity->UpdateEventMask();
  EXPECT_EQ(entity->GetEventMask(), 0u);
}

// ---------------------------------------------------------------------------
// Stored form and repair after load

TEST_F(EntityTest, StoredFormHoldsTheListLayerNameTagAndSwitch) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* component = Make<RecordingComponent>("c");
  entity->AddComponentEntry(component);
  entity->SetLayer(9);
  entity->SetName("Crate");
  entity->SetTag(20001);
  entity->Activate();
  TestWriter writer;
  entity->Transfer(writer);
  std::vector<uint8_t> expected;
  AppendWord(expected, 1);
  AppendWord(expected, kRecordingComponentClassId);
  AppendWord(expected, static_cast<uint32_t>(component->GetInstanceId()));
  AppendWord(expected, 0);
  AppendWord(expected, 9);
  AppendWord(expected, 5);
  for (char c : std::string("Crate\0\0\0", 8)) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(20001 & 0xFF);
  expected.push_back(20001 >> 8);
  expected.push_back(1);
  EXPECT_EQ(writer.Bytes(), expected);
  EXPECT_EQ(writer.Version(), EntityObject::kStoredVersion);

  auto* copy = ProduceObjectOfClass<EntityObject>();
  TestReader reader(expected, 0);
  copy->Transfer(reader);
  EXPECT_EQ(copy->GetLayer(), 9);
  EXPECT_STREQ(copy->GetName(), "Crate");
  EXPECT_EQ(copy->GetTag(), 20001);
  EXPECT_TRUE(copy->IsActiveSelf());
  EXPECT_EQ(copy->GetActivityCache(), EntityObject::kActivityNotComputed);
  ASSERT_EQ(copy->GetComponentCount(), 1);
  EXPECT_EQ(copy->GetComponentClassIdAt(0), kRecordingComponentClassId);
  EXPECT_FALSE(copy->GetComponentEntries()[0].component.IsResolved());
  EXPECT_EQ(copy->GetComponentAt(0), component);

  TestWriter skipping(kArchiveSkipHierarchy);
  entity->Transfer(skipping);
  EXPECT_EQ(skipping.Bytes().size(), expected.size() - 16);
  DestroyObjectAndFree(copy);
  DestroyEntityWithComponents(entity);
}

TEST_F(EntityTest, RoundTripsThroughTheBinaryArchiveKinds) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName("Lantern");
  entity->SetLayer(4);
  entity->SetTag(3);
  auto* component = Make<RecordingComponent>("c");
  entity->AddComponentEntry(component);
  ArchiveByteArray bytes(kLabelTempScratch);
  ByteArrayPageSink sink(bytes);
  BinaryObjectWriter writer;
  ASSERT_TRUE(writer.Open(sink));
  entity->TransferWrite(writer);
  ASSERT_TRUE(writer.Close());

  auto* copy = ProduceObjectOfClass<EntityObject>();
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader;
  reader.Open(source, 0, bytes.Size());
  copy->TransferRead(reader);
  EXPECT_EQ(reader.Close(), bytes.Size());
  EXPECT_STREQ(copy->GetName(), "Lantern");
  EXPECT_EQ(copy->GetLayer(), 4);
  EXPECT_EQ(copy->GetTag(), 3);
  EXPECT_EQ(copy->GetComponentAt(0), component);
  DestroyObjectAndFree(copy);
  DestroyEntityWithComponents(entity);
}

// The scene code's add-component-by-class, as a fake: produce, attach.
ComponentBase* AddByClassForTest(EntityObject& entity, int32_t classId, const char*, LabeledString*) {
  auto* component = static_cast<ComponentBase*>(ProduceObject(ProduceObjectRequest{classId, 0}));
  entity.AttachComponent(component);
  return component;
}

TEST_F(EntityTest, ValidationAddsAMissingTransformWithOneReport) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  SetAddComponentByClassHook(&AddByClassForTest);
  ReportCapture capture;
  entity->ValidateComponents();
  SetAddComponentByClassHook(nullptr);
  EXPECT_EQ(capture.Count(), 1u);
  ASSERT_NE(entity->FindComponentExactClass(kTransformClassId), nullptr);
  EXPECT_EQ(entity->FindComponentExactClass(kTransformClassId)->GetEntity(), entity);
  DestroyEntityWithComponents(entity);
}

TEST_F(EntityTest, ValidationRepairsTheListAfterLoad) {
  EntityObject* owner = hierarchy_.MakeEntity("owner");
  EntityObject* loaded = hierarchy_.MakeEntity("loaded", false);
  auto* shared = Make<RecordingComponent>("shared");
  owner->AddComponentEntry(shared);        // shared belongs to owner
  auto* orphan = Make<RecordingComponent>("orphan");  // no owner at all
  // The loaded entity's list, as read from a file: the shared component, an
  // orphan, an id nothing can load, and its transform.
  const int32_t transformId = loaded->GetComponentAt(0)->GetInstanceId();
  std::vector<uint8_t> stored;
  AppendWord(stored, 4);
  for (auto [classId, id] : std::vector<std::pair<int32_t, InstanceId>>{
           {kTransformClassId, transformId},
           {kRecordingComponentClassId, shared->GetInstanceId()},
           {kRecordingComponentClassId, orphan->GetInstanceId()},
           {kRecordingComponentClassId, -999998}}) {
    AppendWord(stored, static_cast<uint32_t>(classId));
    AppendWord(stored, static_cast<uint32_t>(id));
    AppendWord(stored, 0);
  }
  AppendWord(stored, 0);  // layer
  AppendWord(stored, 0);  // empty name
  stored.insert(stored.end(), {0, 0, 0, 0});  // tag, switch, padding
  TestReader reader(stored, 0);
  loaded->Transfer(reader);
  ReportCapture capture;
  loaded->ValidateComponents();
  EXPECT_EQ(capture.Count(), 3u);  // unloadable id, foreign component, adopted orphan
  for (const auto& report : capture.Reports()) EXPECT_EQ(report.instanceId, loaded->GetInstanceId());
  ASSERT_EQ(loaded->GetComponentCount(), 2);
  EXPECT_EQ(loaded->GetComponentAt(1), orphan);
  EXPECT_EQ(orphan->GetEntity(), loaded);
  EXPECT_EQ(shared->GetEntity(), owner);
  EXPECT_EQ(shared->GetObjectFlags(), EntityObject::kForeignComponentFlags & 0xF);
  EXPECT_EQ(owner->GetComponentIndex(shared), 1);
}

TEST_F(EntityTest, ValidationDropsWrongClassAndRepeatedEntriesAndCorrectsStoredClasses) {
  EntityObject* loaded = hierarchy_.MakeEntity("loaded", false);
  EntityObject* stranger = hierarchy_.MakeEntity("stranger", false);
  auto* listedTwice = Make<RecordingComponent>("twice");
  auto* misfiled = Make<RecordingComponent>("misfiled");
  const int32_t transformId = loaded->GetComponentAt(0)->GetInstanceId();
  std::vector<uint8_t> stored;
  AppendWord(stored, 5);
  for (auto [classId, id] : std::vector<std::pair<int32_t, InstanceId>>{
           {kTransformClassId, transformId},
           {kRecordingComponentClassId, stranger->GetInstanceId()},  // an entity, not a component
           {kRecordingComponentClassId, listedTwice->GetInstanceId()},
           {kRecordingComponentClassId, listedTwice->GetInstanceId()},
           {kBehaviourClassId, misfiled->GetInstanceId()}}) {  // not a behaviour
    AppendWord(stored, static_cast<uint32_t>(classId));
    AppendWord(stored, static_cast<uint32_t>(id));
    AppendWord(stored, 0);
  }
  AppendWord(stored, 0);
  AppendWord(stored, 0);
  stored.insert(stored.end(), {0, 0, 0, 0});
  TestReader reader(stored, 0);
  loaded->Transfer(reader);
  ReportCapture capture;
  loaded->ValidateComponents();
  // One report each: the wrong class (naming the field), the repeated entry,
  // the corrected class; the two kept components get this entity as owner.
  EXPECT_EQ(capture.CountContaining("'components'"), 1u);
  EXPECT_EQ(capture.CountContaining("twice"), 1u);
  EXPECT_EQ(capture.CountContaining("corrected"), 1u);
  ASSERT_EQ(loaded->GetComponentCount(), 3);
  EXPECT_EQ(loaded->GetComponentAt(1), listedTwice);
  EXPECT_EQ(loaded->GetComponentAt(2), misfiled);
  EXPECT_EQ(loaded->GetComponentClassIdAt(2), kRecordingComponentClassId);
  EXPECT_EQ(listedTwice->GetEntity(), loaded);
}

TEST_F(EntityTest, OwnerOfTheWrongClassCountsAsMissingAndIsReportedOnce) {
  auto* component = Make<RecordingComponent>("owned");
  auto* notAnEntity = Make<RecordingComponent>("impostor");
  component->OwnerReference().SetInstanceId(notAnEntity->GetInstanceId());
  ReportCapture capture;
  EXPECT_EQ(component->GetEntity(), nullptr);
  EXPECT_EQ(component->GetEntity(), nullptr);
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_NE(capture.Reports()[0].text.find("'owner'"), std::string::npos) << capture.Reports()[0].text;
  EXPECT_EQ(capture.Reports()[0].instanceId, component->GetInstanceId());
  EXPECT_TRUE(component->OwnerReference().IsNullWord());
  EXPECT_EQ(ObjectCast<EntityObject>(notAnEntity), nullptr);
  EXPECT_EQ(ObjectCast<ComponentBase>(notAnEntity), notAnEntity);
  DestroyObjectAndFree(component);
  DestroyObjectAndFree(notAnEntity);
}

TEST_F(EntityTest, AfterLoadRelinksAndTellsTheRenamedHook) {
  static std::vector<InstanceId> renamed;
  renamed.clear();
  SetEntityRenamedHook([](ObjectBase* object) -> int32_t {
    renamed.push_back(object->GetInstanceId());
    return 0;
  });
  EntityObject* entity = hierarchy_.MakeEntity("entity");
  entity->SetName("Renamed");
  entity->AfterLoad(0);
  SetEntityRenamedHook(nullptr);
  EXPECT_EQ(renamed.size(), 3u);  // two renames and the load
  EXPECT_TRUE(GetUntaggedActiveEntities().Contains(entity));
}

TEST(LoadedObjectQueue, SortsObjectsIntoTheirGroups) {
  EnsureObjectModel();
  struct Case {
    int32_t classId;
    int group;
  };
  const Case cases[] = {{114, 5}, {156, 4}, {54, 2}, {1, 3}, {2, 3}, {4, 3}, {213, 3},
                        {78, 0},  {29, 0},  {18, 1}, {21, 1}};
  for (const Case& c : cases) EXPECT_EQ(LoadedObjectQueue::GroupOf(c.classId), c.group) << c.classId;
  LoadedObjectQueue queue;
  ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0});
  queue.Add(object);
  queue.Add(nullptr);
  EXPECT_EQ(queue.TotalCount(), 1u);
  EXPECT_EQ(queue.Group(1).Label(), kLabelLoadedObjectQueue);
  queue.Release();
  EXPECT_EQ(queue.TotalCount(), 0u);
  DestroyObjectAndFree(object);
}

}  // namespace

}  // namespace entity_object_tests
