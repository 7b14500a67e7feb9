/*
 * Checks how a behaviour joins and leaves the update registries, in what order those registries
 * call it, which heap its block comes from, and how its enabled switch is stored and read back.
 * The fixture gives each behaviour an entity of its own and keeps the entities in a list that
 * TearDown destroys, so a test that frees something itself must leave that list usable. Ticking
 * behaviours append their label and the kind of call to the shared TickLog; tests run a registry
 * by hand and compare the log. The play tests add frame managers and a fake clock, so that a frame
 * lasts an exact number of seconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/memory/ObjectBlockHeaps.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/EngineTestClasses.h"
#include "core/objects/FrameManagersForTest.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectModelTestEnvironment.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/objects/TestArchive.h"
#include "core/objects/TimerScheduler.h"
#include "core/objects/ManagerTable.h"
#include "core/time/FakeRealtimeClock.h"
#include "core/time/FrameTimeManager.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"

namespace behaviour_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

class BehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngineTestSetup();
    // The log is one static vector for the whole process, so entries from an earlier test would
    // show up in this one's comparisons.
    TickLog().clear();
  }
  // Components go with their entities, which also takes their nodes out of the process-wide
  // registries before the next test runs them.
  void TearDown() override { DestroyEntities(entities_); }

  EntityObject* Entity(const char* name, bool active = true) {
    entities_.push_back(MakeEntityWithTransform(name, active));
    return entities_.back();
  }
  // A behaviour on its own active entity.
  TickingBehaviour* Behaviour(const char* label, int32_t key = kBuiltInBehaviourOrderKey,
                              uint32_t joins = kJoinUpdate) {
    EntityObject* entity = Entity(label);
    auto* behaviour = static_cast<TickingBehaviour*>(ProduceObject(ProduceObjectRequest{kTickingBehaviourClassId, 0}));
    // These fields must be set before AttachComponent: the entity is already active, so attaching
    // calls AttachToManager at once, and that reads joins and orderKey to choose the registries
    // and the position in them. Changing them afterwards would not move a node that is already
    // linked.
    behaviour->label = label;
    behaviour->orderKey = key;
    behaviour->joins = joins;
    entity->AttachComponent(behaviour);
    return behaviour;
  }

  // Holds each entity made through Entity(). Whoever destroys them before TearDown has to clear
  // the list as well.
  std::vector<EntityObject*> entities_;
};

// ---------------------------------------------------------------------------
// Joining and leaving the manager

TEST_F(BehaviourTest, EnabledBehaviourOfAnActiveEntityIsAttachedOnce) {
  TickingBehaviour* behaviour = Behaviour("attach");
  EXPECT_TRUE(behaviour->IsAddedToManager());
  EXPECT_EQ(behaviour->attachCount, 1);
  behaviour->SetEnabled(false);
  // The second call finds the switch already off and must not detach again, which is why
  // detachCount stays at 1.
  behaviour->SetEnabled(false);
  EXPECT_FALSE(behaviour->IsAddedToManager());
  EXPECT_EQ(behaviour->detachCount, 1);
  behaviour->SetEnabled(true);
  EXPECT_EQ(behaviour->attachCount, 2);
  // Deactivating the entity detaches the behaviour but leaves its own switch on, so IsEnabled and
  // IsAddedToManager differ from here on.
  behaviour->GetEntity()->Deactivate(0);
  EXPECT_FALSE(behaviour->IsAddedToManager());
  EXPECT_EQ(behaviour->detachCount, 2);
  EXPECT_TRUE(behaviour->IsEnabled());
}

TEST_F(BehaviourTest, EnablingOnAnInactiveEntityWaitsForItsActivation) {
  EntityObject* entity = Entity("sleeper", false);
  auto* behaviour = static_cast<TickingBehaviour*>(ProduceObject(ProduceObjectRequest{kTickingBehaviourClassId, 0}));
  // New behaviours start enabled, so it is switched off first; otherwise the SetEnabled(true)
  // below would set the current value and test nothing.
  behaviour->SetEnabled(false);
  entity->AttachComponent(behaviour);
  behaviour->SetEnabled(true);
  EXPECT_TRUE(behaviour->IsEnabled());
  EXPECT_FALSE(behaviour->IsAddedToManager());
  entity->Activate();  // the activation pass wakes it with AfterLoad 8
  EXPECT_TRUE(behaviour->IsAddedToManager());
  EXPECT_EQ(behaviour->attachCount, 1);
}

TEST_F(BehaviourTest, SettingTheCurrentValueDoesNothingEvenWhenTheStateIsStale) {
  EntityObject* entity = Entity("stale");
  auto* behaviour = static_cast<TickingBehaviour*>(ProduceObject(ProduceObjectRequest{kTickingBehaviourClassId, 0}));
  entity->AddComponentEntry(behaviour);  // listed without being woken
  // The switch is already on, so this returns without comparing it with the manager state, and the
  // behaviour stays outside although its entity is active. SyncManagerState is what brings the two
  // into line.
  behaviour->SetEnabled(true);
  EXPECT_FALSE(behaviour->IsAddedToManager());
  behaviour->SyncManagerState(true);
  EXPECT_TRUE(behaviour->IsAddedToManager());
  behaviour->SyncManagerState(false);
  EXPECT_FALSE(behaviour->IsAddedToManager());
  // The behaviour is already out, so nothing is detached a second time and the count stays at the
  // 1 from the sync above.
  behaviour->RemoveIfAdded(0);
  EXPECT_EQ(behaviour->detachCount, 1);
}

// ---------------------------------------------------------------------------
// Registries

TEST_F(BehaviourTest, RegistriesRunByKeyThenByTheOrderOfAdding) {
  Behaviour("script5", 5);
  Behaviour("builtinA");
  Behaviour("script0", 0);
  Behaviour("builtinB");
  // Both built-in behaviours come before script0 although builtinB was added after it, so the
  // built-in key sorts below 0. Behaviours with equal keys keep the order in which they were
  // added.
  GetUpdateRegistry()->Run();
  EXPECT_EQ(TickLog(), (std::vector<std::string>{"builtinA:frame", "builtinB:frame", "script0:frame",
                                                 "script5:frame"}));
}

TEST_F(BehaviourTest, EachRegistryCallsItsOwnOperation) {
  // One behaviour joins all four registries through four separate nodes. The pre-render registry
  // calls the same operation as the update registry, so the last entry expected is a second
  // "all:frame".
  Behaviour("all", kBuiltInBehaviourOrderKey, kJoinUpdate | kJoinFixedUpdate | kJoinLateUpdate | kJoinPreRender);
  GetFixedUpdateRegistry()->Run();
  GetUpdateRegistry()->Run();
  GetLateUpdateRegistry()->Run();
  GetPreRenderUpdateRegistry()->Run();
  EXPECT_EQ(TickLog(), (std::vector<std::string>{"all:fixed", "all:frame", "all:late", "all:frame"}));
}

TEST_F(BehaviourTest, BehavioursDisabledDuringARunAreNotCalledLaterInIt) {
  TickingBehaviour* first = Behaviour("first");
  TickingBehaviour* second = Behaviour("second");
  TickingBehaviour* third = Behaviour("third");
  // Removes a node that the current run has not reached yet, so the run must not hold on to a next
  // node picked before the call.
  first->onTick = [&] { third->SetEnabled(false); };
  second->onTick = [&] {
    second->SetEnabled(false);  // the running one removes itself
    first->SetEnabled(false);   // and one that already ran
  };
  GetUpdateRegistry()->Run();
  EXPECT_EQ(TickLog(), (std::vector<std::string>{"first:frame", "second:frame"}));
  TickLog().clear();
  GetUpdateRegistry()->Run();
  EXPECT_TRUE(TickLog().empty());
  // Counts the whole shared registry, so zero also relies on earlier tests having removed their
  // nodes.
  EXPECT_EQ(GetUpdateRegistry()->CountNodes(), 0);
}

TEST_F(BehaviourTest, BehavioursEnabledDuringARunStartWithTheNextRun) {
  TickingBehaviour* starter = Behaviour("starter");
  TickingBehaviour* late = Behaviour("late");
  late->SetEnabled(false);
  TickingBehaviour* early = Behaviour("early", -5);
  early->SetEnabled(false);
  // Late has the same key as starter and would come after it, early has a lower key that is
  // already behind; neither may be called in the run that adds them.
  starter->onTick = [&] {
    late->SetEnabled(true);
    early->SetEnabled(true);  // a key that the run already passed
  };
  GetUpdateRegistry()->Run();
  EXPECT_EQ(TickLog(), std::vector<std::string>{"starter:frame"});
  TickLog().clear();
  // The second run then shows only the resulting order: key -5 first, then the two built-in keys,
  // with late behind starter because it was added again later.
  starter->onTick = nullptr;
  GetUpdateRegistry()->Run();
  EXPECT_EQ(TickLog(), (std::vector<std::string>{"early:frame", "starter:frame", "late:frame"}));
}

TEST_F(BehaviourTest, DestroyingARegistryUnlinksItsNodes) {
  BehaviourCallbackRegistry registry(&BehaviourBase::TickFrame);
  BehaviourCallbackNode waiting;
  BehaviourCallbackNode active;
  registry.Add(waiting, 3);
  registry.Add(active, -1);
  registry.Run();  // active has no owner: merged, nothing called
  // Adding a node that is already linked moves it instead of linking it twice, so the count is 2
  // and not 3.
  registry.Add(waiting, 7);  // moved to another key
  EXPECT_EQ(registry.CountNodes(), 2);
  BehaviourCallbackRegistry::Remove(waiting);
  BehaviourCallbackRegistry::Remove(waiting);  // unlinking twice does nothing
  EXPECT_EQ(registry.CountNodes(), 1);
  {
    BehaviourCallbackRegistry doomed(&BehaviourBase::TickFrame);
    // At the closing brace the registry is destroyed with this node still in it. It has to unlink
    // the node, or the node would keep pointing into a dead registry.
    doomed.Add(waiting, 0);
  }
  EXPECT_FALSE(waiting.IsLinked());
  EXPECT_TRUE(active.IsLinked());
}

TEST_F(BehaviourTest, DestroyedBehaviourLeavesTheRegistry) {
  EntityObject* entity = Entity("doomed");
  auto* behaviour = static_cast<TickingBehaviour*>(ProduceObject(ProduceObjectRequest{kTickingBehaviourClassId, 0}));
  entity->AttachComponent(behaviour);
  // Compared as a difference, so the check does not depend on what else is in the shared registry.
  const int32_t before = GetUpdateRegistry()->CountNodes();
  // The entity has to let go of the component before it is freed, since TearDown later destroys
  // the entity together with the components it still lists.
  entity->RemoveComponentAt(entity->GetComponentIndex(behaviour));
  DestroyObjectAndFree(behaviour);
  EXPECT_EQ(GetUpdateRegistry()->CountNodes(), before - 1);
  // Passes over the place where the freed behaviour was linked; a node left behind would make this
  // run touch freed memory.
  GetUpdateRegistry()->Run();
}

TEST_F(BehaviourTest, BehavioursComeFromTheBehaviourHeapKeepTheirLabelAndGoBackToIt) {
  if (kSystemMallocBuild) GTEST_SKIP() << "every block is the C runtime's in this build";
  AllocatorBase* heap = GetMemoryManager().GetAllocatorForLabel(kLabelBehaviourBlockHeap);
  ASSERT_NE(heap, nullptr);
  const int32_t before = heap->GetAllocationCount();
  // Made the way content makes them: each between its entity and transform
  // (general and transform heaps) and the next entity.
  std::vector<TickingBehaviour*> made = {Behaviour("heapA"), Behaviour("heapB", 3), Behaviour("heapC")};
  EXPECT_EQ(heap->GetAllocationCount(), before + 3);
  for (TickingBehaviour* behaviour : made) {
    EXPECT_TRUE(ObjectBlockHeapContains(ObjectBlockHeap::kBehaviours, behaviour));
    EXPECT_FALSE(ObjectBlockHeapContains(ObjectBlockHeap::kBehaviours, behaviour->GetEntity()));
    // The label stays the one for stored objects although the block lies in the behaviour heap, so
    // the label alone does not tell where a block came from.
    EXPECT_EQ(behaviour->GetLabel(), kLabelStoredObjects);
  }
  GetUpdateRegistry()->Run();
  // Creation order is A, B, C, but heapB has key 3 and so runs after the two with the built-in
  // key.
  EXPECT_EQ(TickLog(), (std::vector<std::string>{"heapA:frame", "heapC:frame", "heapB:frame"}));
  // Destroyed here rather than in TearDown so that the heap count can be checked; the list is then
  // cleared so that TearDown does not destroy the same entities again.
  DestroyEntities(entities_);
  entities_.clear();
  EXPECT_EQ(heap->GetAllocationCount(), before);
}

// ---------------------------------------------------------------------------
// Stored form

TEST_F(BehaviourTest, StoredFormIsTheEnabledBytePadded) {
  TickingBehaviour* behaviour = Behaviour("stored");
  behaviour->SetEnabled(false);
  // With this flag the owner reference is left out, so the bytes are the enabled byte, 0, and
  // three bytes of padding. The full form below takes 12 bytes: 8 for the owner reference and
  // these 4.
  TestWriter writer(kArchiveSkipHierarchy);
  behaviour->Transfer(writer);
  EXPECT_EQ(writer.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(writer.Names(), std::vector<std::string>{"enabled"});
  EXPECT_EQ(writer.MetaFlags(), std::vector<uint32_t>{BehaviourBase::kEnabledMetaFlags});

  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter binary(0);
  ASSERT_TRUE(binary.Open(sink));
  behaviour->SetEnabled(true);
  behaviour->TransferWrite(binary);
  ASSERT_TRUE(binary.Close());
  EXPECT_EQ(array.Size(), 12u);  // owner reference, enabled byte, padding
  auto* copy = static_cast<TickingBehaviour*>(ProduceObject(ProduceObjectRequest{kTickingBehaviourClassId, 0}));
  // Switched off first, because a new behaviour is already enabled and the read could otherwise
  // pass without storing anything.
  copy->SetEnabled(false);
  ByteArrayPageSource pages(array);
  BinaryObjectReader reader(0);
  reader.Open(pages, 0, array.Size());
  copy->TransferRead(reader);
  // Equal to the full size only if the read also consumed the padding after the enabled byte.
  EXPECT_EQ(reader.Close(), array.Size());
  EXPECT_TRUE(copy->IsEnabled());
  EXPECT_EQ(copy->GetEntity(), behaviour->GetEntity());

  // By name.
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*behaviour, layout, 0);
  ASSERT_EQ(layout.ChildCount(), 2u);
  // Child 0 is the owner reference and child 1 the enabled byte. The alignment bit is masked out
  // because the layout records the padding there, while the constant holds just the field's own
  // flags.
  EXPECT_EQ(layout.Child(1).metaFlags & ~kMetaAlignAfter, BehaviourBase::kEnabledMetaFlags);
  copy->SetEnabled(false);
  NamedFieldReader named;
  named.Init(&layout, 0, array.Size(), 0);
  named.Open(pages);
  ReadObjectByName(*copy, named);
  named.Close();
  EXPECT_TRUE(copy->IsEnabled());
  // The read gave the copy a reference to an entity that does not list it as a component, so the
  // reference is dropped before the copy is destroyed.
  copy->OwnerReference().Clear();
  DestroyObjectAndFree(copy);
}

// ---------------------------------------------------------------------------
// Play

// The frame tick's fixed-step loop and per-frame behaviours as the
// application runs them: fixed steps and their scheduled calls only while
// the content plays.
class FrameLoopTest : public BehaviourTest {
 protected:
  void SetUp() override {
    // The object model has to be set up before the managers are installed; TearDown undoes the
    // steps in the opposite order.
    BehaviourTest::SetUp();
    managers_.Install();
    time_ = managers_.time;
    timers_ = managers_.timers;
  }
  void TearDown() override {
    // The play flag outlives the test, so it is put back for the tests that follow.
    SetRuntimePlaying(false);
    managers_.Remove();
    BehaviourTest::TearDown();
  }

  // Runs one frame: moves the clock, lets the time manager take the new time, works off the fixed
  // steps that are due, then makes the per-frame calls. Returns the number of fixed steps, which
  // are counted whether or not the content plays.
  int Frame(double seconds) {
    clock_.Advance(seconds);
    time_->Update();
    int steps = 0;
    while (time_->StepFixed()) {
      // StepFixed has already advanced fixed time by now, so while not playing the steps are used
      // up without calls and do not pile up for the moment play starts.
      if (IsRuntimePlaying()) {
        GetFixedUpdateRegistry()->Run();
        timers_->Fire(kTimerStageFixedStep);
      }
      ++steps;
    }
    GetUpdateRegistry()->Run();
    timers_->Fire(kTimerStageFrame);
    return steps;
  }

  // Time passes only through Advance, which makes the step counts repeatable.
  FakeRealtimeClock clock_;
  orrery::testing::FrameManagersForTest managers_;
  // Taken from managers_ after Install, and not to be used once Remove has run.
  FrameTimeManager* time_ = nullptr;
  TimerScheduler* timers_ = nullptr;
};

TEST_F(FrameLoopTest, FixedStepsRunTheirBehavioursOnlyWhileThePlayFlagIsSet) {
  Behaviour("physics", kBuiltInBehaviourOrderKey, kJoinFixedUpdate | kJoinUpdate);
  time_->SetFixedDelta(0.02f);
  Frame(0.0);   // held
  Frame(0.02);  // pause step
  TickLog().clear();
  // Two steps of 0.02 fit into 0.05 and leave 0.01 over. The next frame adds 0.05 to that, and
  // 0.06 gives the three steps expected below.
  EXPECT_EQ(Frame(0.05), 2);
  EXPECT_EQ(TickLog(), std::vector<std::string>{"physics:frame"});
  SetRuntimePlaying(true);
  TickLog().clear();
  EXPECT_EQ(Frame(0.05), 3);
  EXPECT_EQ(TickLog(), (std::vector<std::string>{"physics:fixed", "physics:fixed", "physics:fixed",
                                                 "physics:frame"}));
}

}  // namespace

}  // namespace behaviour_tests
