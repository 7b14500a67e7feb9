// A clip built in C# poses the script's own hierarchy at chosen times
// (tests/animation/managed/ClipSamplingScripts.cs): the clip's wrap mode
// picks the time outside its range, a curve on a missing child changes
// nothing and a null target raises before anything changes.
#include <gtest/gtest.h>

#include <string>

#include "animation/clips/KeyframeClipAsset.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::test::clip_sampling_runtime_tests {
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

// Sampling reaches script fields the way a playing clip does: the fields of
// the behaviour running the curve's script, not those of another behaviour
// with fields of the same names (FieldGlow and OtherGlow of
// ClipPlayerScripts.cs).
TEST(ClipPosingFromScripts, SamplingWritesTheFieldsOfTheCurvesScript) {
  ScriptTestWorld::Ensure();
  EntityObject* body = ScriptTestWorld::MakeEntity("Body");
  EntityObject* arm = ScriptTestWorld::MakeEntity("Arm");
  static_cast<TransformComponent*>(arm->FindComponentOfClass(TransformComponent::kClassId))
      ->SetParent(static_cast<TransformComponent*>(body->FindComponentOfClass(TransformComponent::kClassId)), 0);
  ScriptBehaviourComponent* glow = ScriptTestWorld::AddBehaviour(arm, "FieldGlow");
  ScriptBehaviourComponent* other = ScriptTestWorld::AddBehaviour(arm, "OtherGlow");
  ASSERT_NE(glow, nullptr);
  ASSERT_NE(other, nullptr);
  ScriptTestWorld::Take();
  const InstanceId script = glow->ResolveScriptAsset()->GetInstanceId();
  KeyframeCurve rising;  // brightness = t on [0, 2]
  rising.AddKey(FloatCurveKey{0.0f, 0.0f, 1.0f, 1.0f});
  rising.AddKey(FloatCurveKey{2.0f, 2.0f, 1.0f, 1.0f});
  KeyframeCurve on;
  on.AddKey(FloatCurveKey::Init(0.0f, 1.0f));
  on.AddKey(FloatCurveKey::Init(2.0f, 1.0f));
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  clip->SetName("Glow");
  clip->SetCurve("Arm", ScriptBehaviourComponent::kClassId, script, "brightness", &rising);
  clip->SetCurve("Arm", ScriptBehaviourComponent::kClassId, script, "lit", &on);
  clip->SetCurve("Arm", ScriptBehaviourComponent::kClassId, script, "missing", &on);

  // Looping, 2.5 is 0.5 into the clip.
  KeyframeClipAsset::SampleOntoObject(body, *clip, 2.5f, kClipWrapLoop);
  ScriptTestWorld::CallOn(glow, "Report");
  ScriptTestWorld::CallOn(other, "Report");
  EXPECT_EQ(ScriptTestWorld::Take(), "FieldGlow 0.5 True 0 none|OtherGlow 0 False 0 none");
  DestroyObjectAndFree(clip);
  ScriptTestWorld::Destroy(body);
}

}  // namespace
}  // namespace orrery::test::clip_sampling_runtime_tests
