// The physics bindings from C# (tests/script/managed/PhysicsBindingTests.cs)
// against a physics world in its manager slot, stepped here by its fixed
// step (the fixed behaviours first, as the frame tick does): bodies pushed
// and read, colliders sized and queried, materials changed and bouncing,
// casts and overlaps answered, settings and ignored pairs, contacts
// delivered to a behaviour, and bad input refused.
#include <gtest/gtest.h>

#include <string>

#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "physics/PhysicsWorld.h"
#include "bindings/PhysicsContactObjects.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::physics_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

class PhysicsBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    if (GetPhysicsWorld() == nullptr) {
      auto* world = ProduceObjectOfClass<PhysicsWorld>();
      world->Reset();
      world->AfterLoad(kAfterLoadDefault);
      SetManagerByIndex(kManagerSlotPhysics, world);
    }
    InstallContactScriptObjects();
    ScriptTestRuntime::ClearReports();
  }

  static std::string Check(const char* name) { return TextOf(CallTestStatic("PhysicsBindingTests", name)); }

  // Fixed steps of the world as the frame tick makes them.
  static void Steps(int count) {
    for (int i = 0; i < count; ++i) {
      GetFixedUpdateRegistry()->Run();
      GetPhysicsWorld()->FixedStep();
    }
  }
};

TEST_F(PhysicsBinding, BodiesArePushedAndReadAndConstantForcesAct) {
  EXPECT_EQ(Check("Bodies"), "ok");
  Steps(25);
  EXPECT_EQ(Check("BodiesAfterSteps"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(PhysicsBinding, CollidersAreSizedAndQueried) {
  EXPECT_EQ(Check("Colliders"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(PhysicsBinding, AMeshColliderFromAScriptsMeshIsStruckWithItsTextureCoordinates) {
  EXPECT_EQ(Check("MeshHit"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(PhysicsBinding, AWheelOverAFloorStandsOnItAndGivesItsGroundHit) {
  EXPECT_EQ(Check("WheelOverFloor"), "ok");
  Steps(60);
  EXPECT_EQ(Check("WheelOverFloorAfterSteps"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(PhysicsBinding, MaterialsAreChangedAndCopiedForTheirCollider) {
  EXPECT_EQ(Check("Materials"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(PhysicsBinding, ABouncyMaterialBouncesAndADeadOneRests) {
  EXPECT_EQ(Check("DropOnFloor"), "ok");
  // 2 m to fall: about 0.64 s to land; 0.4 s more to be back up or at rest.
  Steps(52);
  EXPECT_EQ(Check("BouncedOnFloor"), "ok");
}

TEST_F(PhysicsBinding, CastsAndOverlapsAreAnswered) {
  EXPECT_EQ(Check("Queries"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(PhysicsBinding, WorldSettingsAreChanged) {
  EXPECT_EQ(Check("Settings"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(PhysicsBinding, IgnoredLayersAndPairsFallThrough) {
  EXPECT_EQ(Check("IgnoredPairs"), "ok");
  Steps(40);
  EXPECT_EQ(Check("IgnoredPairsAfterSteps"), "ok");
}

TEST_F(PhysicsBinding, ACollisionReachesTheBehaviourWithItsContacts) {
  ScriptTestWorld::Asset("ContactWatcher");
  EXPECT_EQ(Check("ContactScene"), "ok");
  ScriptTestWorld::Take();
  Steps(30);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "began with Landing body=none points=some normal=(0.0,1.0,0.0) this=mine other=Landing");
}

// --- Bad input, one kind per test ---

TEST_F(PhysicsBinding, ValuesThatAreNotNumbersAreRefusedBeforeAnythingChanges) {
  EXPECT_EQ(Check("NotNumbers"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(PhysicsBinding, DirectionsOfNoLengthOrNotNumbersCastNothingWithOneWarningEach) {
  EXPECT_EQ(Check("DirectionsThatPointNowhere"), "ok");
  // Three directions times eight casts, one cast from a NaN origin and one
  // sweep of a body that is gone.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("nothing was cast").size(), 26u);
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 26u);
}

TEST_F(PhysicsBinding, LayersOutsideTheThirtyTwoAreReportedOnceEachAndChangeNothing) {
  EXPECT_EQ(Check("LayersOutOfRange"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 3u);
}

TEST_F(PhysicsBinding, ResultArraysShorterThanTheHitsTakeTheNearest) {
  EXPECT_EQ(Check("ShortArrays"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(PhysicsBinding, ResultArraysThatAreMissingAreRefused) {
  EXPECT_EQ(Check("MissingArrays"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

}  // namespace
}  // namespace orrery::physics_binding_runtime_tests
