// A clip built in C# poses the script's own hierarchy at chosen times
// (tests/animation/managed/ClipSamplingScripts.cs): the clip's wrap mode
// picks the time outside its range, a curve on a missing child changes
// nothing and a null target raises before anything changes.
#include <gtest/gtest.h>

#include <string>

#include "core/transform/TransformComponent.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::test {
namespace {

TEST(ClipPosingFromScripts, TheClipsWrapModePicksTheTimeAndMissingPathsAreSkipped) {
  ScriptTestWorld::Ensure();
  EntityObject* body = ScriptTestWorld::MakeEntity("Body");
  EntityObject* arm = ScriptTestWorld::MakeEntity("Arm");
  auto* armTransform = static_cast<TransformComponent*>(arm->FindComponentOfClass(TransformComponent::kClassId));
  armTransform->SetParent(static_cast<TransformComponent*>(body->FindComponentOfClass(TransformComponent::kClassId)),
                          0);
  armTransform->SetLocalPosition(Vector3(9, 1, 0));
  ScriptBehaviourComponent* poser = ScriptTestWorld::AddBehaviour(body, "ClipPoser");
  ScriptTestWorld::Take();

  ScriptTestWorld::CallOn(poser, "Pose");
  // x = 2t on [0, 1]: 0.25 -> 0.5; once clamps 3 to 1 -> 2; loop takes
  // 1.25 to 0.25 -> 0.5; ping-pong takes it back to 0.75 -> 1.5.
  EXPECT_EQ(ScriptTestWorld::Take(),
            "at 0.25 x 0.5 scales 1 1|once at 3 x 2|loop at 1.25 x 0.5|ping-pong at 1.25 x 1.5|"
            "null target NullReferenceException|after x 1.5");
  ScriptTestWorld::Destroy(body);
}

}  // namespace
}  // namespace orrery::test
