#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdMap.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/objects/ProduceObject.h"
#include "ObjectModelTestEnvironment.h"

namespace instance_id_table_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// A recording object store: it "loads" the ids listed in `loadable` by
// producing a content object with that id.
struct FakeObjectStore {
  static FakeObjectStore*& Current() {
    static FakeObjectStore* current = nullptr;
    return current;
  }
  std::vector<InstanceId> loadRequests;
  std::vector<InstanceId> pendingRequests;
  std::vector<std::pair<InstanceId, int32_t>> forgotten;
  std::vector<InstanceId> loadable;

  static ObjectBase* Load(InstanceId id) {
    FakeObjectStore& store = *Current();
    store.loadRequests.push_back(id);
    if (std::find(store.loadable.begin(), store.loadable.end(), id) == store.loadable.end()) return nullptr;
    return ProduceObject(ProduceObjectRequest{kContentObjectClassId, id});
  }
  static ObjectBase* LoadOrPending(InstanceId id) {
    Current()->pendingRequests.push_back(id);
    return nullptr;
  }
  static bool IsAvailable(InstanceId id) {
    const auto& loadable = Current()->loadable;
    return std::find(loadable.begin(), loadable.end(), id) != loadable.end();
  }
  static void Forget(InstanceId id, int32_t mode) { Current()->forgotten.emplace_back(id, mode); }
};

class InstanceIdTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureObjectModel();
    FakeObjectStore::Current() = &store_;
    hooks_.loadObject = &FakeObjectStore::Load;
    hooks_.loadObjectOrPending = &FakeObjectStore::LoadOrPending;
    hooks_.isObjectAvailable = &FakeObjectStore::IsAvailable;
    hooks_.forgetInstanceId = &FakeObjectStore::Forget;
    SetObjectStoreHooks(&hooks_);
  }
  void TearDown() override {
    SetObjectStoreHooks(nullptr);
    FakeObjectStore::Current() = nullptr;
  }

  static ObjectBase* MakeRuntimeObject() { return ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0}); }

  FakeObjectStore store_;
  ObjectStoreHooks hooks_;
};

TEST_F(InstanceIdTableTest, RuntimeIdsStepDownByTwo) {
  ObjectBase* first = MakeRuntimeObject();
  ObjectBase* second = MakeRuntimeObject();
  EXPECT_LE(first->GetInstanceId(), -4);  // -2 is the map's deleted key
  EXPECT_EQ(first->GetInstanceId() % 2, 0);
  EXPECT_EQ(second->GetInstanceId(), first->GetInstanceId() - 2);
  EXPECT_EQ(GetRuntimeIdCounter(), second->GetInstanceId());
  DestroyObjectAndFree(first);
  DestroyObjectAndFree(second);
}

TEST_F(InstanceIdTableTest, ClampPutsTheNextRuntimeIdBelowTheFloor) {
  EXPECT_EQ(ClampRuntimeIdCounter(), -10000);
  ObjectBase* object = MakeRuntimeObject();
  EXPECT_LE(object->GetInstanceId(), -10002);
  // The counter only decreases: a second clamp changes nothing.
  const InstanceId counter = GetRuntimeIdCounter();
  ClampRuntimeIdCounter();
  EXPECT_EQ(GetRuntimeIdCounter(), counter);
  DestroyObjectAndFree(object);
}

TEST_F(InstanceIdTableTest, ResolvingADestroyedObjectGivesNullOrALoad) {
  ObjectBase* runtime = MakeRuntimeObject();
  const InstanceId runtimeId = runtime->GetInstanceId();
  EXPECT_EQ(ResolveHandle(runtimeId), runtime);
  DestroyObjectAndFree(runtime);
  EXPECT_EQ(ResolveHandle(runtimeId), nullptr);
  EXPECT_TRUE(store_.loadRequests.empty());  // negative ids are never loaded

  ObjectBase* stored = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 4242});
  DestroyObjectAndFree(stored);
  EXPECT_EQ(ResolveHandle(4242), nullptr);
  EXPECT_EQ(store_.loadRequests, std::vector<InstanceId>{4242});
  EXPECT_EQ(ResolveHandle(0), nullptr);
}

TEST_F(InstanceIdTableTest, PositiveIdNotInMemoryIsLoadedOnDemand) {
  store_.loadable = {5000};
  ObjectBase* loaded = ResolveHandle(5000);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetInstanceId(), 5000);
  EXPECT_EQ(ResolveHandle(5000), loaded);  // now in the map: no second load
  EXPECT_EQ(store_.loadRequests.size(), 1u);
  EXPECT_TRUE(IsInstanceIdAvailable(5000));
  DestroyObjectAndFree(loaded);
  EXPECT_TRUE(IsInstanceIdAvailable(5000));   // the store can load it again
  EXPECT_FALSE(IsInstanceIdAvailable(5002));
}

TEST_F(InstanceIdTableTest, ProduceObjectRegistersByMode) {
  struct Case {
    ObjectCreationMode mode;
    InstanceId id;
    bool findable;
  };
  const Case cases[] = {{ObjectCreationMode::kDefault, 6000, true},
                        {ObjectCreationMode::kCallerHoldsIdLock, 6002, true},
                        {ObjectCreationMode::kFromLoaderThread, 6004, false}};
  for (const Case& c : cases) {
    ObjectBase* object = nullptr;
    if (c.mode == ObjectCreationMode::kCallerHoldsIdLock) {
      InstanceIdTableLock lock;
      object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, c.id, kLabelStoredObjects, c.mode});
    } else {
      object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, c.id, kLabelStoredObjects, c.mode});
    }
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetInstanceId(), c.id);
    EXPECT_EQ(object->GetLabel(), kLabelStoredObjects);
    EXPECT_EQ(FindObjectByIdLocked(c.id) == object, c.findable) << c.id;
    if (!c.findable) {
      RegisterObjectWithId(object);  // the loaded-object integration's part
      EXPECT_EQ(FindObjectByIdLocked(c.id), object);
    }
    DestroyObjectAndFree(object);
    EXPECT_EQ(FindObjectByIdLocked(c.id), nullptr);
  }
}

TEST_F(InstanceIdTableTest, ProduceObjectRefusesWhatItCannotCreate) {
  ReportCapture capture;
  EXPECT_EQ(ProduceObject(ProduceObjectRequest{7, 0}), nullptr);  // not registered (a hole)
  EXPECT_EQ(ProduceObject(ProduceObjectRequest{kObjectBaseClassId, 0}), nullptr);  // no factory
  EXPECT_EQ(ProduceObject(ProduceObjectRequest{kManagerBaseClassId, 0}), nullptr);  // refusing factory
  EXPECT_EQ(capture.Count(), 1u);
}

TEST_F(InstanceIdTableTest, FileLoadedObjectIsForgottenBeforeItIsDestroyed) {
  DestroyObjectAndFree(nullptr);
  ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 7000});
  object->SetPersistent(true);
  DestroyObjectAndFree(object);
  ObjectBase* runtime = MakeRuntimeObject();
  DestroyObjectAndFree(runtime);  // not from a file: not forgotten
  ASSERT_EQ(store_.forgotten.size(), 1u);
  EXPECT_EQ(store_.forgotten[0], (std::pair<InstanceId, int32_t>{7000, 1}));

  ObjectBase* byId = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 7002});
  DestroyObjectById(7002);
  EXPECT_EQ(FindObjectByIdLocked(7002), nullptr);
  EXPECT_EQ(store_.forgotten.back(), (std::pair<InstanceId, int32_t>{7002, 0}));
  (void)byId;
}

std::vector<InstanceId> gDestroyedIds;
void RecordDestroyed(InstanceId id) { gDestroyedIds.push_back(id); }

TEST_F(InstanceIdTableTest, DestroyedHookHearsEveryDestroyedId) {
  gDestroyedIds.clear();
  SetObjectDestroyedHook(&RecordDestroyed);
  ObjectBase* object = MakeRuntimeObject();
  const InstanceId id = object->GetInstanceId();
  DestroyObjectAndFree(object);
  SetObjectDestroyedHook(nullptr);
  EXPECT_EQ(gDestroyedIds, std::vector<InstanceId>{id});
}

TEST_F(InstanceIdTableTest, FindsObjectsOfAClassCountingOrSorted) {
  const int32_t contentBefore = FindObjectsOfClass(kContentObjectClassId, nullptr, false);
  const int32_t entitiesBefore = FindObjectIdsOfClass(kEntityClassId, nullptr, false);
  std::vector<ObjectBase*> made;
  for (InstanceId id : {9010, 9002, 9006}) made.push_back(ProduceObject(ProduceObjectRequest{kEntityClassId, id}));
  made.push_back(ProduceObject(ProduceObjectRequest{kContentObjectClassId, 9004}));

  EXPECT_EQ(FindObjectIdsOfClass(kEntityClassId, nullptr, false), entitiesBefore + 3);
  std::vector<InstanceId> ids{20000};  // what was there before is sorted along
  EXPECT_EQ(FindObjectIdsOfClass(kEntityClassId, &ids, true), entitiesBefore + 3);
  ASSERT_EQ(ids.size(), static_cast<size_t>(entitiesBefore) + 4);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.back(), 20000);
  std::vector<ObjectBase*> objects;
  EXPECT_EQ(FindObjectsOfClass(kContentObjectClassId, &objects, true), contentBefore + 4);
  ASSERT_EQ(objects.size(), static_cast<size_t>(contentBefore) + 4);
  for (size_t i = 1; i < objects.size(); ++i)
    EXPECT_LT(objects[i - 1]->GetInstanceId(), objects[i]->GetInstanceId());
  for (ObjectBase* object : made) DestroyObjectAndFree(object);
  EXPECT_EQ(FindObjectIdsOfClass(kEntityClassId, nullptr, false), entitiesBefore);
}

TEST_F(InstanceIdTableTest, ZeroesOnlyTheIdsThatAreLive) {
  ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 9100});
  InstanceId ids[] = {9100, 9102, -4, 0};
  ZeroLiveInstanceIds(ids, 4);
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 9102);
  EXPECT_EQ(ids[2], -4);
  DestroyObjectAndFree(object);
}

TEST_F(InstanceIdTableTest, OtherThreadsResolveThroughTheLockAndTheLoader) {
  ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 9200});
  ObjectBase* found = nullptr;
  ObjectBase* missing = reinterpret_cast<ObjectBase*>(1);
  std::thread worker([&] {
    found = ResolveHandleAnyThread(9200);
    missing = ResolveHandleAnyThread(9202);
  });
  worker.join();
  EXPECT_EQ(found, object);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(store_.pendingRequests, std::vector<InstanceId>{9202});
  EXPECT_TRUE(store_.loadRequests.empty());
  DestroyObjectAndFree(object);
}

// Objects made and destroyed on other threads pass through the side table;
// the main thread finds them, folds them into its own table, and loses them
// again when another thread destroys them.
TEST_F(InstanceIdTableTest, ObjectsMadeConcurrentlyOnOtherThreadsAreFoundAndForgotten) {
  ObjectBase* made = nullptr;
  std::thread([&made] { made = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0}); }).join();
  const InstanceId id = made->GetInstanceId();
  EXPECT_EQ(ResolveHandle(id), made);           // through the locked lookup
  ObjectBase* local = MakeRuntimeObject();      // folds the side table in
  EXPECT_EQ(ResolveHandle(id), made);           // now without the lock
  std::thread([made] { DestroyObjectAndFree(made); }).join();
  EXPECT_EQ(ResolveHandle(id), nullptr);        // cleared entry reads as absent
  EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
  DestroyObjectAndFree(local);
}

// Main-thread resolution while other threads create and destroy enough
// objects to grow the tables several times, and while the main thread itself
// folds their ids in and reshapes its table.
TEST_F(InstanceIdTableTest, ConcurrentInsertionsDoNotRaceResolveHandle) {
  constexpr int kWatched = 64;
  constexpr int kShared = 256;
  std::vector<ObjectBase*> watched;
  std::vector<InstanceId> watchedIds;
  for (int i = 0; i < kWatched; ++i) {
    watched.push_back(MakeRuntimeObject());
    watchedIds.push_back(watched.back()->GetInstanceId());
  }
  // Ids of objects the workers made, for the main thread to look up (the
  // objects may be gone by then; they are never touched).
  std::vector<std::atomic<InstanceId>> sharedIds(kShared);
  auto churn = [&sharedIds](int seed) {
    std::vector<ObjectBase*> mine;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 30000; ++i) {
        mine.push_back(ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0}));
        sharedIds[static_cast<size_t>((i * 7 + seed) % kShared)].store(mine.back()->GetInstanceId(),
                                                                       std::memory_order_relaxed);
      }
      for (ObjectBase* object : mine) DestroyObjectAndFree(object);
      mine.clear();
    }
  };
  std::atomic<int> running{2};
  std::thread first([&] {
    churn(1);
    running.fetch_sub(1);
  });
  std::thread second([&] {
    churn(2);
    running.fetch_sub(1);
  });
  size_t mismatches = 0;
  size_t lookups = 0;
  std::mt19937 random(7);
  std::vector<ObjectBase*> mainMade;
  while (running.load() != 0) {
    const int index = static_cast<int>(random() % kWatched);
    if (ResolveHandle(watchedIds[static_cast<size_t>(index)]) != watched[static_cast<size_t>(index)]) ++mismatches;
    (void)ResolveHandle(sharedIds[random() % kShared].load(std::memory_order_relaxed));
    if (++lookups % 64 == 0) {
      mainMade.push_back(MakeRuntimeObject());  // folds the side table, may grow the table
      if (mainMade.size() > 2000) {
        for (ObjectBase* object : mainMade) DestroyObjectAndFree(object);
        mainMade.clear();
      }
    }
  }
  first.join();
  second.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(lookups, 0u);
  for (ObjectBase* object : mainMade) DestroyObjectAndFree(object);
  for (ObjectBase* object : watched) DestroyObjectAndFree(object);
}

// The main thread's unlocked lookup reads the table's bucket array and size
// as they were last published: they must follow the table when it doubles
// and when it shrinks again after erasures.
TEST_F(InstanceIdTableTest, ResolveHandleFollowsTheTableThroughGrowthAndShrink) {
  const size_t startBuckets = GetInstanceIdMapBucketCount();
  std::vector<ObjectBase*> objects;
  std::vector<InstanceId> ids;
  while (GetInstanceIdMapBucketCount() <= startBuckets) {
    objects.push_back(MakeRuntimeObject());
    ids.push_back(objects.back()->GetInstanceId());
  }
  const size_t grownBuckets = GetInstanceIdMapBucketCount();
  for (size_t i = 0; i < objects.size(); ++i) ASSERT_EQ(ResolveHandle(ids[i]), objects[i]) << i;

  // Keep every 64th object; the next insertion shrinks the table.
  std::vector<ObjectBase*> kept;
  std::vector<InstanceId> keptIds;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (i % 64 == 0) {
      kept.push_back(objects[i]);
      keptIds.push_back(ids[i]);
    } else {
      DestroyObjectAndFree(objects[i]);
    }
  }
  ObjectBase* trigger = MakeRuntimeObject();
  EXPECT_LT(GetInstanceIdMapBucketCount(), grownBuckets);
  EXPECT_EQ(ResolveHandle(trigger->GetInstanceId()), trigger);
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(ResolveHandle(keptIds[i]), kept[i]) << i;
  for (size_t i = 1; i < ids.size(); i += 64) ASSERT_EQ(ResolveHandle(ids[i]), nullptr) << i;
  EXPECT_TRUE(store_.loadRequests.empty());
  for (ObjectBase* object : kept) DestroyObjectAndFree(object);
  DestroyObjectAndFree(trigger);
}

// -1 and -2 mark the table's empty and erased buckets; as ids they find
// nothing and are never loaded, even when an erased bucket lies on their
// probe path (an id with the same start bucket as -2 lies on its path).
TEST_F(InstanceIdTableTest, TheTablesOwnKeysResolveToNothing) {
  bool placed = false;
  for (int attempt = 0; attempt < 3 && !placed; ++attempt) {
    const size_t mask = GetInstanceIdMapBucketCount() - 1;
    const size_t start = JenkinsIdHash()(kInstanceIdMapDeletedKey) & mask;
    InstanceId sameStart = 30000;
    while ((JenkinsIdHash()(sameStart) & mask) != start || FindObjectByIdLocked(sameStart) != nullptr) sameStart += 2;
    ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, sameStart});
    placed = GetInstanceIdMapBucketCount() - 1 == mask;  // else the insertion resized the table: again
    DestroyObjectAndFree(object);
  }
  ASSERT_TRUE(placed);
  for (InstanceId reserved : {kInstanceIdMapEmptyKey, kInstanceIdMapDeletedKey}) {
    EXPECT_EQ(ResolveHandle(reserved), nullptr) << reserved;
    EXPECT_EQ(FindObjectByIdLocked(reserved), nullptr) << reserved;
    EXPECT_FALSE(IsInstanceIdAvailable(reserved)) << reserved;
  }
  EXPECT_TRUE(store_.loadRequests.empty());
}

TEST(InstanceIdMap, StartsWithTheConfiguredBucketsAndSurvivesEraseAndReinsert) {
  InstanceIdMap map;
  EXPECT_EQ(map.bucket_count(), kInstanceIdMapInitialBuckets);
  ObjectBase* const marker = reinterpret_cast<ObjectBase*>(0x1000);
  constexpr int kCount = 100000;
  // Ids from -4 down: -1 and -2 are the table's own keys.
  for (int i = 2; i <= kCount; ++i) map.insert({-2 * i, marker});
  EXPECT_GT(map.bucket_count(), static_cast<size_t>(2 * kCount));  // grown: load stays below one half
  for (int i = 3; i <= kCount; i += 2) map.erase(-2 * i);
  for (int i = 3; i <= kCount; i += 4) map.insert({-2 * i, marker});
  for (int i = 2; i <= kCount; ++i) {
    const bool present = (i % 2 == 0) || ((i - 3) % 4 == 0);
    ASSERT_EQ(map.Find(-2 * i) != nullptr, present) << i;
  }
  // Existing entries are not replaced by a second insertion.
  ObjectBase* const other = reinterpret_cast<ObjectBase*>(0x2000);
  map.insert({-4, other});
  EXPECT_EQ(map.Find(-4), marker);
  // Erasing nearly everything lets the next insertion shrink the table, but
  // never below 32 buckets.
  map.clear_no_resize();
  map.insert({-6, marker});
  for (int i = 0; i < 1000; ++i) {
    map.insert({-100 - 2 * i, marker});
    map.erase(-100 - 2 * i);
  }
  EXPECT_GE(map.bucket_count(), 32u);
  EXPECT_EQ(map.Find(-6), marker);
  EXPECT_EQ(map.Find(kInstanceIdMapEmptyKey), nullptr);
  EXPECT_EQ(map.Find(kInstanceIdMapDeletedKey), nullptr);
}

TEST(CachedObjectRef, HoldsAPointerOrATaggedIdInOneWord) {
  EnsureObjectModel();
  static_assert(sizeof(CachedObjectRef) == 8);
  ObjectBase* object = ProduceObject(ProduceObjectRequest{kContentObjectClassId, 0});
  const InstanceId id = object->GetInstanceId();

  CachedObjectRef tagged = CachedObjectRef::FromInstanceId(id);
  EXPECT_FALSE(tagged.IsResolved());
  EXPECT_EQ(tagged.GetWord() & 1u, 1u);
  EXPECT_EQ(tagged.GetInstanceId(), id);  // negative ids survive the tag
  EXPECT_EQ(tagged.Peek(), nullptr);
  EXPECT_EQ(tagged.Resolve(), object);
  EXPECT_TRUE(tagged.IsResolved());  // the pointer was written back
  EXPECT_EQ(tagged.GetWord(), reinterpret_cast<uintptr_t>(object));
  EXPECT_EQ(tagged.GetInstanceId(), id);

  EXPECT_EQ(CachedObjectRef::FromInstanceId(0).Resolve(), nullptr);
  CachedObjectRef stored;
  StoreCachedObjectRefId(stored, 0);
  EXPECT_TRUE(stored.IsNullWord());
  StoreCachedObjectRefId(stored, id);
  EXPECT_EQ(CachedObjectRefId(stored), id);

  DestroyObjectAndFree(object);
  CachedObjectRef dangling = CachedObjectRef::FromInstanceId(id);
  EXPECT_EQ(dangling.Resolve(), nullptr);
  EXPECT_FALSE(dangling.IsResolved());  // keeps the id for a later attempt
}

}  // namespace

}  // namespace instance_id_table_tests
