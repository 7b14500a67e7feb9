// Sampling a clip straight onto an entity's hierarchy: transform and field
// curves against values worked by hand, the wrap mode deciding the time
// sampled outside the clip's range, and curves that bind nothing leaving
// everything as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AnimationTestSupport.h"
#include "animation/curves/KeyframeCurve.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "render/lighting/LightComponent.h"

namespace orrery::animation_test::keyframe_clip_sampling_tests {
namespace {

constexpr float kTolerance = 1e-5f;

Vector3Key LineKey(float time, Vector3 value, Vector3 slope) {
  Vector3Key key;
  key.time = time;
  key.value = value;
  key.inSlope = slope;
  key.outSlope = slope;
  return key;
}
QuaternionKey FlatRotationKey(float time, Quaternion value) {
  QuaternionKey key;
  key.time = time;
  key.value = value;
  key.inSlope = Quaternion(0, 0, 0, 0);
  key.outSlope = Quaternion(0, 0, 0, 0);
  return key;
}

// "Rig" > "Arm" > "Hand", a second child "Tail" under Rig, and a lamp on
// Hand. The clip moves Arm from (0,0,0) to (2,4,-6) along a line over 2
// seconds, turns Hand from identity to 90 degrees about y with flat
// slopes, and takes the lamp's intensity from 1 to 5 along a line.
class SampleWorld {
 public:
  SampleWorld() {
    rig = Make("Rig", nullptr);
    arm = Make("Arm", rig);
    hand = Make("Hand", arm);
    tail = Make("Tail", rig);
    lamp = testing::AttachNew<LightComponent>(hand->GetEntity());
    lamp->SetIntensity(0.5f);
    arm->SetLocalPosition(Vector3(7, 7, 7));
    tail->SetLocalPosition(Vector3(-1, 3, 2));
    clip = ProduceObjectOfClass<KeyframeClipAsset>();
    clip->SetName("Wave");

    Vector3CurveBinding position;
    position.path = "Arm";
    position.curve.AddKey(LineKey(0.0f, Vector3(0, 0, 0), Vector3(1, 2, -3)));
    position.curve.AddKey(LineKey(2.0f, Vector3(2, 4, -6), Vector3(1, 2, -3)));
    clip->PositionCurves().push_back(std::move(position));

    QuaternionCurveBinding rotation;
    rotation.path = "Arm/Hand";
    const float half = std::sqrt(0.5f);
    rotation.curve.AddKey(FlatRotationKey(0.0f, Quaternion(0, 0, 0, 1)));
    rotation.curve.AddKey(FlatRotationKey(2.0f, Quaternion(0, half, 0, half)));
    clip->RotationCurves().push_back(std::move(rotation));

    KeyframeCurve intensity;
    intensity.AddKey(FloatCurveKey{0.0f, 1.0f, 2.0f, 2.0f});
    intensity.AddKey(FloatCurveKey{2.0f, 5.0f, 2.0f, 2.0f});
    clip->SetCurve("Arm/Hand", LightComponent::kClassId, 0, "intensity", &intensity);
    clip->MarkChanged();
  }
  ~SampleWorld() {
    Free(lamp);
    for (size_t i = transforms.size(); i-- > 0;) {
      EntityObject* entity = transforms[i]->GetEntity();
      Free(transforms[i]);
      DestroyObjectAndFree(entity);
    }
    DestroyObjectAndFree(clip);
  }
  SampleWorld(const SampleWorld&) = delete;
  SampleWorld& operator=(const SampleWorld&) = delete;

  TransformComponent* Make(const char* name, TransformComponent* parent) {
    EntityObject* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName(name);
    TransformComponent* transform = testing::AttachNew<TransformComponent>(entity);
    if (parent != nullptr) transform->SetParent(parent, 0);
    transforms.push_back(transform);
    return transform;
  }
  static void Free(ComponentBase* component) {
    if (EntityObject* entity = component->GetEntity()) {
      const int32_t index = entity->GetComponentIndex(component);
      if (index >= 0) entity->RemoveComponentAt(index);
    }
    DestroyObjectAndFree(component);
  }
  void Sample(float time, int32_t wrapMode = kClipWrapOnce) {
    KeyframeClipAsset::SampleOntoObject(rig->GetEntity(), *clip, time, wrapMode);
  }

  std::vector<TransformComponent*> transforms;
  TransformComponent* rig = nullptr;
  TransformComponent* arm = nullptr;
  TransformComponent* hand = nullptr;
  TransformComponent* tail = nullptr;
  LightComponent* lamp = nullptr;
  KeyframeClipAsset* clip = nullptr;
};

void ExpectVector(const Vector3& actual, const Vector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, kTolerance);
  EXPECT_NEAR(actual.y, expected.y, kTolerance);
  EXPECT_NEAR(actual.z, expected.z, kTolerance);
}
void ExpectRotation(const Quaternion& actual, const Quaternion& expected) {
  EXPECT_NEAR(actual.x, expected.x, kTolerance);
  EXPECT_NEAR(actual.y, expected.y, kTolerance);
  EXPECT_NEAR(actual.z, expected.z, kTolerance);
  EXPECT_NEAR(actual.w, expected.w, kTolerance);
}

// With flat slopes the rotation's components follow s = 3u^2 - 2u^3 of
// u = t / 2 from identity towards (0, sin 45, 0, cos 45); the sum is then
// normalised. Half-way that is exactly a turn of 45 degrees.
struct SampleCase {
  const char* name;
  float time;
  Vector3 armPosition;
  Quaternion handRotation;
  float intensity;
};

class SampledPose : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampledPose, MatchesTheValuesWorkedByHand) {
  SampleWorld world;
  const SampleCase& c = GetParam();
  world.Sample(c.time);
  ExpectVector(world.arm->GetLocalPosition(), c.armPosition);
  ExpectRotation(world.hand->GetLocalRotation(), c.handRotation);
  EXPECT_NEAR(world.lamp->GetIntensity(), c.intensity, kTolerance);
  // Nothing the clip does not name moves.
  ExpectVector(world.tail->GetLocalPosition(), Vector3(-1, 3, 2));
  ExpectVector(world.hand->GetLocalPosition(), Vector3(0, 0, 0));
  ExpectVector(world.rig->GetLocalPosition(), Vector3(0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Times, SampledPose,
    ::testing::Values(SampleCase{"Start", 0.0f, Vector3(0, 0, 0), Quaternion(0, 0, 0, 1), 1.0f},
                      SampleCase{"Quarter", 0.5f, Vector3(0.5f, 1, -1.5f), Quaternion(0, 0.1150159f, 0, 0.9933637f),
                                 2.0f},
                      SampleCase{"Middle", 1.0f, Vector3(1, 2, -3), Quaternion(0, 0.3826834f, 0, 0.9238795f), 3.0f},
                      SampleCase{"ThreeQuarters", 1.5f, Vector3(1.5f, 3, -4.5f),
                                 Quaternion(0, 0.6210857f, 0, 0.7837427f), 4.0f},
                      SampleCase{"End", 2.0f, Vector3(2, 4, -6), Quaternion(0, 0.7071068f, 0, 0.7071068f), 5.0f}),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

// The world position follows from the sampled local values: the hand sits
// at the arm's sampled position.
TEST(ClipSampling, ChildrenFollowTheSampledParent) {
  SampleWorld world;
  world.rig->SetLocalPosition(Vector3(10, 0, 0));
  world.Sample(1.0f);
  ExpectVector(world.hand->GetWorldPosition(), Vector3(11, 2, -3));
}

// Outside the clip's range [0, 2] the wrap mode picks the time; the arm's x
// shows it (x = t / 2 * 2 = t).
struct WrapCase {
  const char* name;
  int32_t wrapMode;
  float time;
  float sampledTime;
};

class SampleWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(SampleWrap, TheWrapModeDecidesTheTimeSampled) {
  SampleWorld world;
  const WrapCase& c = GetParam();
  world.Sample(c.time, c.wrapMode);
  EXPECT_NEAR(world.arm->GetLocalPosition().x, c.sampledTime, kTolerance);
  EXPECT_NEAR(world.lamp->GetIntensity(), 1.0f + 2.0f * c.sampledTime, 1e-4f);
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Modes, SampleWrap,
    ::testing::Values(WrapCase{"OnceClampsPastTheEnd", kClipWrapOnce, 2.5f, 2.0f},
                      WrapCase{"OnceClampsBeforeTheStart", kClipWrapOnce, -0.5f, 0.0f},
                      WrapCase{"ClampForeverClampsPastTheEnd", kClipWrapClampForever, 7.25f, 2.0f},
                      WrapCase{"LoopRepeatsPastTheEnd", kClipWrapLoop, 2.5f, 0.5f},
                      WrapCase{"LoopRepeatsManyTimes", kClipWrapLoop, 9.0f, 1.0f},
                      WrapCase{"LoopRepeatsBeforeTheStart", kClipWrapLoop, -0.5f, 1.5f},
                      WrapCase{"PingPongRunsBackPastTheEnd", kClipWrapPingPong, 2.5f, 1.5f},
                      WrapCase{"PingPongRunsForwardAgain", kClipWrapPingPong, 4.5f, 0.5f},
                      WrapCase{"InsideTheRangeEveryModeKeepsTheTime", kClipWrapLoop, 1.25f, 1.25f},
                      // Any other mode keeps the time; the curves themselves
                      // hold their end values.
                      WrapCase{"DefaultModeLeavesTheCurvesToClamp", kClipWrapDefault, 3.0f, 2.0f},
                      WrapCase{"InfiniteTimeWithLoopClamps", kClipWrapLoop, kInfinity, 2.0f},
                      WrapCase{"NotANumberSamplesTheStart", kClipWrapPingPong,
                               std::numeric_limits<float>::quiet_NaN(), 0.0f}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// Curves whose path leads nowhere (a missing child, a climb out of the
// hierarchy, a rooted path), whose component is missing or whose property
// does not exist bind nothing and change nothing; the curves that do bind
// are still written. A curve of a single key is not applied.
TEST(ClipSampling, CurvesThatBindNothingChangeNothing) {
  SampleWorld world;
  const Vector3 far(9, 9, 9);
  for (const char* path : {"Arm/Missing", "../Rig", "/Rig/Tail", "Tail/Arm"}) {
    Vector3CurveBinding stray;
    stray.path = path;
    stray.curve.AddKey(LineKey(0.0f, far, Vector3(0, 0, 0)));
    stray.curve.AddKey(LineKey(2.0f, far, Vector3(0, 0, 0)));
    world.clip->PositionCurves().push_back(std::move(stray));
  }
  Vector3CurveBinding single;
  single.path = "Tail";
  single.curve.AddKey(LineKey(0.0f, far, Vector3(0, 0, 0)));
  world.clip->ScaleCurves().push_back(std::move(single));
  KeyframeCurve level;
  level.AddKey(FloatCurveKey::Init(0.0f, 8.0f));
  level.AddKey(FloatCurveKey::Init(2.0f, 8.0f));
  world.clip->SetCurve("Arm/Hand", LightComponent::kClassId, 0, "noSuchField", &level);
  world.clip->SetCurve("Tail", LightComponent::kClassId, 0, "intensity", &level);
  world.clip->SetCurve("Missing", LightComponent::kClassId, 0, "intensity", &level);
  world.clip->SetCurve("Arm/Hand", 114, 0, "intensity", &level);
  world.clip->MarkChanged();
  ErrorCapture errors;

  world.Sample(1.0f);

  for (TransformComponent* t : world.transforms) {
    EXPECT_NE(t->GetLocalPosition().x, far.x);
    ExpectVector(t->GetLocalScale(), Vector3(1, 1, 1));
  }
  ExpectVector(world.tail->GetLocalPosition(), Vector3(-1, 3, 2));
  ExpectVector(world.arm->GetLocalPosition(), Vector3(1, 2, -3));
  EXPECT_NEAR(world.lamp->GetIntensity(), 3.0f, kTolerance);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
}

// An entity without a transform, or none at all, is left alone.
TEST(ClipSampling, NoTargetOrNoTransformDoesNothing) {
  SampleWorld world;
  KeyframeClipAsset::SampleOntoObject(nullptr, *world.clip, 1.0f, kClipWrapOnce);
  EntityObject* bare = ProduceObjectOfClass<EntityObject>();
  KeyframeClipAsset::SampleOntoObject(bare, *world.clip, 1.0f, kClipWrapOnce);
  DestroyObjectAndFree(bare);
  ExpectVector(world.arm->GetLocalPosition(), Vector3(7, 7, 7));
  EXPECT_NEAR(world.lamp->GetIntensity(), 0.5f, kTolerance);
}

}  // namespace
}  // namespace orrery::animation_test::keyframe_clip_sampling_tests
