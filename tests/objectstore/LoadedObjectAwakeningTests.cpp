/*
 * Checks how objects queued by a loader are registered and then woken, which is when they receive
 * their after-load call. Tests with objects make them unregistered under chosen ids, add them to
 * the fixture's queue, call RegisterQueuedObjects and then one of the awake functions. Recording
 * test classes append a line to the shared Events list, so the order of calls can be compared as
 * strings. That list is cleared before each test, and script hooks are taken away after it.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ScriptBindingHooks.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "ObjectWorldTestClasses.h"

namespace orrery::loaded_object_awakening_tests {
namespace {

using world_test::Events;
using world_test::RecordingAsset;
using world_test::RecordingComponent;
using world_test::RecordingManager;

constexpr int32_t kScriptBehaviourClassId = 114;

// Objects made with chosen ids, unregistered, as the loader leaves them.
class LoadedObjectAwakening : public ::testing::Test {
 protected:
  void SetUp() override {
    world_test::EnsureWorldTestClasses();
    Events().clear();
  }
  void TearDown() override {
    // An object may end a test registered or not, and the two need different ways of destruction:
    // the id table is asked whether the id still leads to this very object. Objects destroyed by a
    // wake are skipped first, since their pointers dangle.
    for (const auto& [object, id] : made_) {
      if (destroyedElsewhere_.count(object) != 0) continue;
      if (FindObjectByIdLocked(id) == object) {
        DestroyObjectAndFree(object);
      } else {
        DestroyObjectLocked(object);
      }
    }
    queue_.Release();
    SetScriptBindingHooks(nullptr);
  }
  template <class T = ObjectBase>
  T* Make(int32_t classId, InstanceId id) {
    ObjectBase* object =
        ProduceObject(ProduceObjectRequest{classId, id, kLabelStoredObjects, ObjectCreationMode::kFromLoaderThread});
    made_.emplace_back(object, id);
    return static_cast<T*>(object);
  }
  std::string Event(int32_t classId, InstanceId id, int32_t mode = 3) {
    return "AfterLoad:" + std::to_string(classId) + ":" + std::to_string(id) + ":" + std::to_string(mode);
  }

  LoadedObjectQueue queue_;
  std::vector<std::pair<ObjectBase*, InstanceId>> made_;
  std::set<ObjectBase*> destroyedElsewhere_;
};

TEST_F(LoadedObjectAwakening, EmptyQueueAwakesNothing) {
  RegisterQueuedObjects(queue_);
  AwakeAll(queue_, 3);
  AwakeAllInExecutionOrder(queue_, 3);
  EXPECT_TRUE(Events().empty());
}

TEST_F(LoadedObjectAwakening, WakesGroupByGroupInAscendingIds) {
  // Queued out of order and across groups.
  queue_.Add(Make(world_test::kRecordingComponentClassId, 90));
  queue_.Add(Make(world_test::kRecordingAssetClassId, 50));
  queue_.Add(Make(world_test::kRecordingManagerClassId, 70));
  queue_.Add(Make(world_test::kRecordingAssetClassId, 30));
  queue_.Add(Make(world_test::kRecordingComponentClassId, 10));
  queue_.Add(Make(world_test::kRecordingManagerClassId, 60));
  EXPECT_EQ(queue_.Group(0).Size(), 2u);
  EXPECT_EQ(queue_.Group(1).Size(), 2u);
  EXPECT_EQ(queue_.Group(3).Size(), 2u);
  RegisterQueuedObjects(queue_);
  for (const auto& [object, id] : made_) EXPECT_EQ(FindObjectByIdLocked(id), object);
  // No mode is passed here, and the expected events carry mode 3, the default of Event.
  AwakeQueuedObjects(queue_);
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          Event(world_test::kRecordingManagerClassId, 60), Event(world_test::kRecordingManagerClassId, 70),
                          Event(world_test::kRecordingAssetClassId, 30), Event(world_test::kRecordingAssetClassId, 50),
                          Event(world_test::kRecordingComponentClassId, 10),
                          Event(world_test::kRecordingComponentClassId, 90)}));
}

TEST_F(LoadedObjectAwakening, SkipsIdZeroAndObjectsAnEarlierWakeDestroyed) {
  auto* destroyer = Make<RecordingAsset>(world_test::kRecordingAssetClassId, 20);
  auto* victim = Make<RecordingAsset>(world_test::kRecordingAssetClassId, 40);
  // Id 20 wakes before id 40 although the victim is queued first, so the victim is gone when its
  // turn comes. Only the event of id 20 may appear.
  destroyer->destroyOnAfterLoad = 40;
  destroyedElsewhere_.insert(victim);
  queue_.Add(victim);
  queue_.Add(destroyer);
  RegisterQueuedObjects(queue_);
  auto* unnamed = static_cast<RecordingAsset*>(
      ProduceObject(ProduceObjectRequest{world_test::kRecordingAssetClassId, 0}));
  made_.emplace_back(unnamed, unnamed->GetInstanceId());
  // The entry carries id 0 by hand, whatever id the object itself has, so the skip must depend on
  // the entry's id.
  const LoadedObjectEntry zero{unnamed, 0, world_test::kRecordingAssetClassId};
  AwakeObjectGroup(&zero, 1, 3);
  AwakeAll(queue_, 3);
  EXPECT_EQ(Events(), (std::vector<std::string>{Event(world_test::kRecordingAssetClassId, 20)}));
}

// The hook is a plain function pointer and cannot capture a test's data, so the orders are kept in
// a function-local static that OrderOf reads. An object not entered there gets order 0 from
// operator[].
std::map<ObjectBase*, int32_t>& Orders() {
  static std::map<ObjectBase*, int32_t> orders;
  return orders;
}
int32_t OrderOf(ObjectBase* object) { return Orders()[object]; }

TEST_F(LoadedObjectAwakening, ExecutionOrderKeepsQueueOrderAndSortsScriptBehaviours) {
  ScriptBindingHooks hooks;
  hooks.getScriptExecutionOrder = &OrderOf;
  SetScriptBindingHooks(&hooks);
  queue_.Add(Make(world_test::kRecordingAssetClassId, 80));
  queue_.Add(Make(world_test::kRecordingAssetClassId, 20));
  ObjectBase* late = Make(kScriptBehaviourClassId, 12);
  ObjectBase* firstTie = Make(kScriptBehaviourClassId, 14);
  ObjectBase* secondTie = Make(kScriptBehaviourClassId, 16);
  ObjectBase* early = Make(kScriptBehaviourClassId, 18);
  Orders() = {{late, 5}, {firstTie, 0}, {secondTie, 0}, {early, -3}};
  for (ObjectBase* behaviour : {late, firstTie, secondTie, early}) queue_.Add(behaviour);
  RegisterQueuedObjects(queue_);
  EXPECT_EQ(ScriptBehaviourOrder(12), 5);
  EXPECT_EQ(ScriptBehaviourOrder(80), 0);
  EXPECT_EQ(ResolveIfScriptBehaviour(80), nullptr);
  EXPECT_EQ(ResolveIfScriptBehaviour(16), secondTie);
  AwakeAllInExecutionOrder(queue_, 8);
  EXPECT_EQ(Events(), (std::vector<std::string>{Event(world_test::kRecordingAssetClassId, 80, 8),
                                                Event(world_test::kRecordingAssetClassId, 20, 8)}));
  std::vector<InstanceId> behaviours;
  for (const LoadedObjectEntry& entry : queue_.Group(5)) behaviours.push_back(entry.instanceId);
  // Sorted by order: 18 has -3, 14 and 16 share 0, 12 has 5. The tie comes out in reverse of the
  // queue order, 16 before 14, while the assets above keep theirs, 80 before 20.
  EXPECT_EQ(behaviours, (std::vector<InstanceId>{18, 16, 14, 12}));
  // The static map outlives the test, and its keys point at objects that TearDown destroys.
  Orders().clear();
}

}  // namespace
}  // namespace orrery::loaded_object_awakening_tests
