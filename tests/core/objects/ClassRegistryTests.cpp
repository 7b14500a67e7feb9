/*
 * Exercises the class registry and the class init table on instances that each test makes itself,
 * so nothing depends on the classes of the running program. Records are registered first, and
 * BuildDerivationTables then prepares the derivation queries; lookups by name or id work without
 * that step. The table takes plain function pointers, which carry no context, so the registration
 * functions and hooks used here work through the globals gTestRegistry and gHookCalls. Where a
 * problem should be reported, a ReportCapture is created before the call that causes it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistry.h"
#include "ReportCapture.h"

namespace class_registry_tests {

using namespace orrery;
using orrery::testing::ReportCapture;

namespace {

// A small tree: 0 root; 18 under 0; 2 under 18; 1 under 18; 7 under 2
// (abstract); 5 under 7; 9 under 0 (abstract).
void RegisterSmallTree(ClassRegistry& registry) {
  // The fields used here are id, parent id, name, size and, last, whether the class is abstract. A
  // parent id of -1 marks the root. Each parent is registered before its children.
  registry.RegisterClassRecord({0, -1, "ObjectBase", 32, nullptr, true});
  registry.RegisterClassRecord({18, 0, "ContentObjectBase", 32, nullptr, false});
  registry.RegisterClassRecord({2, 18, "ComponentBase", 40, nullptr, false});
  registry.RegisterClassRecord({1, 18, "EntityObject", 80, nullptr, false});
  registry.RegisterClassRecord({7, 2, "MiddleBase", 40, nullptr, true});
  registry.RegisterClassRecord({5, 7, "LeafComponent", 48, nullptr, false});
  registry.RegisterClassRecord({9, 0, "ManagerBase", 32, nullptr, true});
}

TEST(ClassRegistry, EveryClassDerivesFromItselfAndTheRoot) {
  ClassRegistry registry;
  RegisterSmallTree(registry);
  registry.BuildDerivationTables();
  for (const auto& [id, info] : registry.Classes()) {
    EXPECT_TRUE(registry.IsClassDerivedFrom(id, id)) << id;
    EXPECT_TRUE(registry.IsClassDerivedFrom(id, 0)) << id;
  }
}

TEST(ClassRegistry, DerivationFollowsParentLinksOnly) {
  ClassRegistry registry;
  RegisterSmallTree(registry);
  registry.BuildDerivationTables();
  struct Case {
    int32_t derived, base;
    bool expected;
  };
  // {5, 18} has to climb 5, 7, 2, 18, through an abstract class on the way. {9, 18} and {18, 9}
  // are siblings under the root. Id 3 lies inside the matrix but has no record, so it does not
  // even derive from 0.
  const Case cases[] = {{5, 7, true},   {5, 2, true},  {5, 18, true}, {2, 5, false}, {1, 2, false},
                        {9, 18, false}, {18, 9, false}, {0, 18, false}, {3, 0, false} /* not registered */};
  for (const Case& c : cases)
    EXPECT_EQ(registry.IsClassDerivedFrom(c.derived, c.base), c.expected) << c.derived << " from " << c.base;
  EXPECT_EQ(registry.GetClassCount(), 19);  // highest id + 1 when no count was set
  // Ids outside the matrix are refused rather than read out of bounds.
  EXPECT_FALSE(registry.IsClassDerivedFrom(-1, 0));
  EXPECT_FALSE(registry.IsClassDerivedFrom(500, 0));
}

TEST(ClassRegistry, CollectsDerivedClassesInAscendingIdWithOrWithoutAbstractOnes) {
  ClassRegistry registry;
  RegisterSmallTree(registry);
  registry.BuildDerivationTables();
  std::vector<int32_t> components;
  registry.CollectDerivedClassIds(2, components, true);
  // Leaving out the abstract class 7 does not cut off the branch below it: 5 is still found.
  EXPECT_EQ(components, (std::vector<int32_t>{2, 5}));  // 7 is abstract
  std::vector<int32_t> all;
  registry.CollectDerivedClassIds(0, all, false);
  EXPECT_EQ(all, (std::vector<int32_t>{0, 1, 2, 5, 7, 9, 18}));
  // Abstract classes count here, so the answer is 7 and not the highest concrete component, 5.
  EXPECT_EQ(registry.GetHighestComponentClassId(), 7);
}

TEST(ClassRegistry, NameLookupsAreExactOrIgnoreAsciiCase) {
  ClassRegistry registry;
  RegisterSmallTree(registry);
  EXPECT_EQ(registry.FindClassIdByName("EntityObject"), 1);
  EXPECT_EQ(registry.FindClassIdByName("entityobject"), -1);
  EXPECT_EQ(registry.FindClassIdByName(""), -1);
  EXPECT_EQ(registry.FindClassIdByName("Missing"), -1);
  EXPECT_EQ(registry.FindClassIdByNameIgnoringCase("entityOBJECT"), 1);
  EXPECT_EQ(registry.FindClassIdByNameIgnoringCase("Missing"), -1);
  EXPECT_EQ(registry.GetClassNameById(2), "ComponentBase");
  // An unknown id gives an empty name, while an unknown name gives -1, because 0 is a real class
  // id.
  EXPECT_TRUE(registry.GetClassNameById(77).Empty());
  EXPECT_EQ(registry.GetParentClassId(5), 7);
  EXPECT_EQ(registry.GetParentClassId(0), 0);
}

TEST(ClassRegistry, SecondRecordForAnIdKeepsTheFirst) {
  ClassRegistry registry;
  registry.RegisterClassRecord({0, -1, "ObjectBase", 32, nullptr, true});
  registry.RegisterClassRecord({0, -1, "Other", 64, nullptr, false});
  // The later record is dropped as a whole: name and size stay those of the first, and the second
  // name cannot be looked up either.
  EXPECT_EQ(registry.GetClassNameById(0), "ObjectBase");
  EXPECT_EQ(registry.FindClassInfo(0)->size, 32);
  EXPECT_EQ(registry.FindClassIdByName("Other"), -1);
}

TEST(ClassRegistry, ClassCountBelowTheHighestIdIsReportedAndKept) {
  ReportCapture capture;
  ClassRegistry registry;
  RegisterSmallTree(registry);
  // A count of 10 leaves room for ids 0 to 9 only, so 18 has no place in the matrix. The count is
  // not raised to fit; classes inside the range, such as 5 under 2, still answer correctly.
  registry.SetClassCount(10);
  registry.BuildDerivationTables();
  EXPECT_EQ(capture.Count(), 1u);
  EXPECT_EQ(capture.Reports()[0].flags, kReportOutOfMemory);
  EXPECT_EQ(registry.GetClassCount(), 10);
  EXPECT_TRUE(registry.IsClassDerivedFrom(5, 2));
  EXPECT_FALSE(registry.IsClassDerivedFrom(18, 0));  // 18 lies outside the matrix
}

// Registration functions that register their parent first, as every class's
// own function does, against a registry of the test's own.
ClassRegistry* gTestRegistry = nullptr;
void RegisterRoot() { gTestRegistry->RegisterClassRecord({0, -1, "Root", 8, nullptr, true}); }
void RegisterMiddle() {
  // Registers the parent only when it has no record yet, so the order in which the table reaches
  // the classes does not matter.
  if (gTestRegistry->FindClassInfo(0) == nullptr) RegisterRoot();
  gTestRegistry->RegisterClassRecord({3, 0, "Middle", 8, nullptr, false});
}
void RegisterLeaf() {
  if (gTestRegistry->FindClassInfo(3) == nullptr) RegisterMiddle();
  gTestRegistry->RegisterClassRecord({1, 3, "Leaf", 8, nullptr, false});
}

TEST(ClassRegistry, ChildRegisteredBeforeItsParentStillGetsItsParent) {
  ClassRegistry registry;
  gTestRegistry = &registry;
  ClassInitTable table;
  table.Add(0, &RegisterRoot, nullptr, nullptr, nullptr);
  table.Add(1, &RegisterLeaf, nullptr, nullptr, nullptr);  // runs before its parent's entry
  table.Add(3, &RegisterMiddle, nullptr, nullptr, nullptr);
  // Entry 0 registers the root. Entry 1 finds no class 3 and registers it before its own record.
  // Entry 3 then registers class 3 again, which changes nothing because the registry keeps the
  // first record for an id.
  table.RunRegistrations();
  registry.BuildDerivationTables();
  ASSERT_NE(registry.FindClassInfo(1), nullptr);
  ASSERT_NE(registry.FindClassInfo(1)->parent, nullptr);
  EXPECT_EQ(registry.FindClassInfo(1)->parent->classId, 3);
  EXPECT_TRUE(registry.IsClassDerivedFrom(1, 0));
  // The registry is a local of this test, so the global must not go on pointing to it.
  gTestRegistry = nullptr;
}

// Each hook appends its own number, so the vector shows both which hooks ran and in what order.
std::vector<int> gHookCalls;
void HookA() { gHookCalls.push_back(1); }
void HookB() { gHookCalls.push_back(2); }
void HookC() { gHookCalls.push_back(3); }

TEST(ClassInitTable, WalksInAscendingIdSkippingHolesAndNullHooks) {
  ClassInitTable table;
  // After the id come the registration, init, post-device and cleanup functions. The ids are added
  // out of order on purpose. Init runs 3 (HookA) and 12 (HookC), giving {1, 3}; post-device has
  // only 7, giving {2}; cleanup runs 7 (HookB) and 12 (HookA), giving {2, 1}. Cleanup also goes
  // upwards, not in reverse.
  table.Add(12, nullptr, &HookC, nullptr, &HookA);
  table.Add(3, &HookA, &HookA, nullptr, nullptr);
  table.Add(7, &HookB, nullptr, &HookB, &HookB);
  EXPECT_EQ(table.Size(), 13u);
  EXPECT_EQ(table.CountNonEmptyEntries(), 3u);
  EXPECT_TRUE(table.GetEntry(5).IsEmpty());
  // An id past the end yields an empty entry instead of reading outside the table, whose size is
  // 12 + 1 = 13.
  EXPECT_TRUE(table.GetEntry(500).IsEmpty());
  gHookCalls.clear();
  table.RunInitHooks();
  EXPECT_EQ(gHookCalls, (std::vector<int>{1, 3}));
  gHookCalls.clear();
  table.RunPostDeviceHooks();
  EXPECT_EQ(gHookCalls, (std::vector<int>{2}));
  gHookCalls.clear();
  table.RunCleanupHooks();
  EXPECT_EQ(gHookCalls, (std::vector<int>{2, 1}));
}

TEST(ClassInitTable, SecondEntryForAnIdIsReportedAndReplacesTheFirst) {
  ReportCapture capture;
  ClassInitTable table;
  table.Add(4, &HookA, nullptr, nullptr, nullptr);
  table.Add(4, &HookB, nullptr, nullptr, nullptr);
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_NE(capture.Reports()[0].text.find("4"), std::string::npos);
  EXPECT_EQ(capture.Reports()[0].flags, kReportOutOfMemory);
  // The last entry wins here, the opposite of ClassRegistry, where the first record for an id is
  // kept.
  EXPECT_EQ(table.GetEntry(4).registration, &HookB);
}

TEST(ClassInitTable, RefusesIdsBeyondTheStoredRange) {
  ReportCapture capture;
  ClassInitTable table;
  // 0x10000 is one more than sixteen bits can hold. The entry is refused with a report, and the
  // table does not grow.
  table.Add(0x10000, &HookA, nullptr, nullptr, nullptr);
  EXPECT_EQ(capture.Count(), 1u);
  EXPECT_EQ(table.Size(), 0u);
}

}  // namespace

}  // namespace class_registry_tests
