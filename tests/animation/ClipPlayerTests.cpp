// Clip players: curves bound to the transforms and fields of a small
// hierarchy, weighted results against blends worked by hand, playing,
// cross-fading, queueing, stopping and rewinding, the registry's passes,
// culling and activation, and stored players of both versions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "AnimationTestSupport.h"
#include "content/StoredValueCodec.h"
#include "content/ObjectStoreFileWriter.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipEvents.h"
#include "animation/playback/ClipPlayerComponent.h"
#include "animation/playback/ClipPlayerRegistry.h"
#include "animation/playback/CurveBinding.h"
#include "core/math/SharedMathHelpers.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/FrameManagersForTest.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/time/FakeRealtimeClock.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshRendererComponent.h"
#include "render/lighting/LightComponent.h"
#include "render/RendererScene.h"

namespace orrery::animation_test::clip_player_tests {
namespace {

// A camera pass's planes: a 20-unit box around x = centerX (z from 0 back to
// -100 and forward to 100), every layer.
CullingParameters BoxAround(float centerX) {
  CullingParameters params;
  params.planes[0] = {1, 0, 0, 10 - centerX};
  params.planes[1] = {-1, 0, 0, 10 + centerX};
  params.planes[2] = {0, 1, 0, 10};
  params.planes[3] = {0, -1, 0, 10};
  params.planes[4] = {0, 0, 1, 100};
  params.planes[5] = {0, 0, -1, 100};
  params.planeCount = 6;
  params.layerFilter = LayerMask::All();
  return params;
}

// Keys of straight segments: both slopes are the segment's.
Vector3Key LineKey(float time, Vector3 value, Vector3 slope) {
  Vector3Key key;
  key.time = time;
  key.value = value;
  key.inSlope = slope;
  key.outSlope = slope;
  return key;
}
QuaternionKey RotationKey(float time, Quaternion value) {
  QuaternionKey key;
  key.time = time;
  key.value = value;
  key.inSlope = Quaternion(0, 0, 0, 0);
  key.outSlope = Quaternion(0, 0, 0, 0);
  return key;
}

// A hierarchy "Body" > "Arm" > "Hand", plus "Leg" under Body; the player
// sits on Body.
class PlayerWorld {
 public:
  PlayerWorld() {
    body = Make("Body", nullptr);
    arm = Make("Arm", body);
    hand = Make("Hand", arm);
    leg = Make("Leg", body);
    player = testing::AttachNew<ClipPlayerComponent>(body->GetEntity());
    for (TransformComponent* t : transforms) t->GetEntity()->Activate();
  }
  ~PlayerWorld() {
    DetachAndFree(player);
    for (size_t i = transforms.size(); i-- > 0;) {
      EntityObject* entity = transforms[i]->GetEntity();
      DetachAndFree(transforms[i]);
      DestroyObjectAndFree(entity);
    }
    for (KeyframeClipAsset* clip : clips) DestroyObjectAndFree(clip);
  }
  PlayerWorld(const PlayerWorld&) = delete;
  PlayerWorld& operator=(const PlayerWorld&) = delete;

  TransformComponent* Make(const char* name, TransformComponent* parent) {
    EntityObject* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName(name);
    TransformComponent* transform = testing::AttachNew<TransformComponent>(entity);
    if (parent != nullptr) transform->SetParent(parent, 0);
    transforms.push_back(transform);
    return transform;
  }
  static void DetachAndFree(ComponentBase* component) {
    if (component == nullptr) return;
    if (EntityObject* entity = component->GetEntity()) {
      const int32_t index = entity->GetComponentIndex(component);
      if (index >= 0) entity->RemoveComponentAt(index);
    }
    DestroyObjectAndFree(component);
  }

  // A clip whose curves hold one value from 0 to `length`.
  KeyframeClipAsset* NewClip(const char* name, float length = 2.0f, int32_t wrap = kClipWrapLoop) {
    KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
    clip->SetName(name);
    clip->SetWrapMode(wrap);
    clips.push_back(clip);
    clipLength = length;
    return clip;
  }
  void AddPosition(KeyframeClipAsset* clip, const char* path, Vector3 from, Vector3 to) {
    Vector3CurveBinding binding;
    binding.path = path;
    const Vector3 slope = (to - from) * (1.0f / clipLength);
    binding.curve.AddKey(LineKey(0.0f, from, slope));
    binding.curve.AddKey(LineKey(clipLength, to, slope));
    clip->PositionCurves().push_back(std::move(binding));
    clip->MarkChanged();
  }
  void AddRotation(KeyframeClipAsset* clip, const char* path, Quaternion from, Quaternion to) {
    QuaternionCurveBinding binding;
    binding.path = path;
    binding.curve.AddKey(RotationKey(0.0f, from));
    binding.curve.AddKey(RotationKey(clipLength, to));
    clip->RotationCurves().push_back(std::move(binding));
    clip->MarkChanged();
  }
  void AddScale(KeyframeClipAsset* clip, const char* path, Vector3 value) {
    Vector3CurveBinding binding;
    binding.path = path;
    binding.curve.AddKey(LineKey(0.0f, value, Vector3(0, 0, 0)));
    binding.curve.AddKey(LineKey(clipLength, value, Vector3(0, 0, 0)));
    clip->ScaleCurves().push_back(std::move(binding));
    clip->MarkChanged();
  }
  void Give(KeyframeClipAsset* clip) { player->AddClip(clip, clip->GetName(), ClipPlayerComponent::kNoFirstFrame,
                                                       ClipPlayerComponent::kNoLastFrame, false); }

  std::vector<TransformComponent*> transforms;
  std::vector<KeyframeClipAsset*> clips;
  TransformComponent* body = nullptr;
  TransformComponent* arm = nullptr;
  TransformComponent* hand = nullptr;
  TransformComponent* leg = nullptr;
  ClipPlayerComponent* player = nullptr;
  float clipLength = 2.0f;
};

// The frame clock the playback states read when they start: the tests move
// it to the times they update at.
class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    managers.Install();
    managers.time->Update();
    start = managers.time->GetActiveTime();
  }
  void TearDown() override { managers.Remove(); }
  // Moves the frame clock to `seconds` after the start (in steps below the
  // longest frame) and returns the frame time.
  double At(double seconds) {
    const double target = start + seconds;
    while (managers.time->GetActiveTime() < target - 1e-9) {
      clock.Advance(std::min(0.125, target - managers.time->GetActiveTime()));
      managers.time->Update();
    }
    return managers.time->GetActiveTime();
  }

  testing::FakeRealtimeClock clock;
  testing::FrameManagersForTest managers;
  double start = 0.0;
};

// Sets a state's weight and layer and enables it.
void Drive(AnimationPlaybackState* state, float weight, int32_t layer, int32_t blendMode = 0) {
  ASSERT_NE(state, nullptr);
  state->SetEnabled(true);
  state->SetWeightNow(weight, false);
  state->SetLayer(layer);
  state->SetBlendMode(blendMode);
}

// ---- Binding -------------------------------------------------------------

TEST(CurveBinding, KeyHashIsElfOfPathXorElfOfAttributeXorClass) {
  EXPECT_EQ(ComputeCurveKeyHash("Arm", "node.position", 4), ElfHash("Arm") ^ ElfHash("node.position") ^ 4u);
  EXPECT_EQ(ComputeCurveKeyHash("a", "a", 0), 2u);  // 0 marks empty entries
  EXPECT_EQ(ComputeCurveKeyHash("", "", 1), 2u);    // 1 marks deleted ones
  EXPECT_EQ(ComputeCurveKeyHash("", "", 3), 3u);
}

TEST(CurveBinding, CurvesBindByPathAndProperty) {
  PlayerWorld world;
  KeyframeClipAsset* clip = world.NewClip("Wave");
  world.AddRotation(clip, "Arm", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1));
  world.AddPosition(clip, "Arm/Hand", Vector3(1, 2, 3), Vector3(1, 2, 3));
  world.AddScale(clip, "Leg", Vector3(2, 2, 2));
  world.AddPosition(clip, "", Vector3(5, 0, 0), Vector3(5, 0, 0));
  world.AddPosition(clip, "Arm/Nothing", Vector3(9, 9, 9), Vector3(9, 9, 9));  // no such transform
  world.AddPosition(clip, "Arm/..", Vector3(9, 9, 9), Vector3(9, 9, 9));       // climbs: refused
  world.AddPosition(clip, "/Body", Vector3(9, 9, 9), Vector3(9, 9, 9));        // from the roots: refused
  world.Give(clip);
  world.player->PlayNamed("Wave", 0);
  world.player->Sample();

  const auto& targets = world.player->GetBoundTargets();
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0].kind, kTargetRotation);
  EXPECT_EQ(targets[0].target, world.arm);
  EXPECT_EQ(targets[1].kind, kTargetPosition);
  EXPECT_EQ(targets[1].target, world.hand);
  // Rotation, position and scale lists in turn.
  EXPECT_EQ(targets[2].kind, kTargetPosition);
  EXPECT_EQ(targets[2].target, world.body);
  EXPECT_EQ(targets[3].kind, kTargetScale);
  EXPECT_EQ(targets[3].target, world.leg);
  EXPECT_EQ(world.player->GetTransformChangeMask(), 1u | 2u | 8u);
  // Body is animated itself, so it is the only topmost animated transform.
  EXPECT_EQ(world.player->GetAnimatedTransforms(), std::vector<TransformComponent*>{world.body});

  EXPECT_EQ(world.hand->GetLocalPosition(), Vector3(1, 2, 3));
  EXPECT_EQ(world.leg->GetLocalScale(), Vector3(2, 2, 2));
  EXPECT_EQ(world.body->GetLocalPosition(), Vector3(5, 0, 0));
  EXPECT_EQ(world.arm->GetLocalPosition(), Vector3(0, 0, 0));
}

// Two clips on one path share a target, each state driven by its own
// clip's curve; keys that reach one value through different classes are
// merged into the first; within a clip the first curve of a key drives it.
TEST(CurveBinding, DuplicatesShareOneTargetAndTheFirstCurveWins) {
  PlayerWorld world;
  KeyframeClipAsset* a = world.NewClip("A");
  world.AddPosition(a, "Arm", Vector3(1, 0, 0), Vector3(1, 0, 0));
  world.AddPosition(a, "Arm", Vector3(7, 7, 7), Vector3(7, 7, 7));  // a second curve of the same key
  KeyframeCurve on;
  on.AddKey(FloatCurveKey::Init(0.0f, 1.0f));
  on.AddKey(FloatCurveKey::Init(2.0f, 1.0f));
  KeyframeCurve off;
  off.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
  off.AddKey(FloatCurveKey::Init(2.0f, 0.0f));
  // The player's switch through its own class and through its base class.
  a->SetCurve("", ClipPlayerComponent::kClassId, 0, "enabled", &on);
  a->SetCurve("", 8, 0, "enabled", &off);
  KeyframeClipAsset* b = world.NewClip("B");
  world.AddPosition(b, "Arm", Vector3(3, 0, 0), Vector3(3, 0, 0));
  world.Give(a);
  world.Give(b);
  Drive(world.player->FindState("A"), 0.5f, 0);
  Drive(world.player->FindState("B"), 0.5f, 0);
  world.player->Sample();

  const auto& targets = world.player->GetBoundTargets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].kind, kTargetPosition);
  EXPECT_EQ(targets[1].kind, kTargetBool);
  // 0.5 x 1 + 0.5 x 3: the second curve of A on Arm drives nothing.
  EXPECT_FLOAT_EQ(world.arm->GetLocalPosition().x, 2.0f);
  // The first key of the switch drives it.
  EXPECT_TRUE(world.player->IsEnabled());
}

// A float field of a component, found through its class's stored layout,
// blended like any other target; a field name the class lacks binds
// nothing.
TEST(CurveBinding, FloatFieldsOfComponentsBlendByWeight) {
  PlayerWorld world;
  auto* lamp = testing::AttachNew<LightComponent>(world.leg->GetEntity());
  lamp->SetIntensity(9.0f);
  KeyframeCurve low;
  low.AddKey(FloatCurveKey::Init(0.0f, 1.0f));
  low.AddKey(FloatCurveKey::Init(2.0f, 1.0f));
  KeyframeCurve high;
  high.AddKey(FloatCurveKey::Init(0.0f, 3.0f));
  high.AddKey(FloatCurveKey::Init(2.0f, 3.0f));
  KeyframeClipAsset* a = world.NewClip("A");
  a->SetCurve("Leg", LightComponent::kClassId, 0, "intensity", &low);
  a->SetCurve("Leg", LightComponent::kClassId, 0, "noSuchField", &low);
  KeyframeClipAsset* b = world.NewClip("B");
  b->SetCurve("Leg", LightComponent::kClassId, 0, "intensity", &high);
  world.Give(a);
  world.Give(b);
  Drive(world.player->FindState("A"), 0.75f, 0);
  Drive(world.player->FindState("B"), 0.25f, 0);
  world.player->Sample();
  ASSERT_EQ(world.player->GetBoundTargets().size(), 1u);
  EXPECT_EQ(world.player->GetBoundTargets()[0].kind, kTargetFloat);
  EXPECT_FLOAT_EQ(lamp->GetIntensity(), 0.75f * 1.0f + 0.25f * 3.0f);
  PlayerWorld::DetachAndFree(lamp);
}

struct MaterialAttributeCase {
  const char* name;
  const char* attribute;
  bool bound;
  int32_t kind;
  int32_t materialIndex;
  int32_t component;
};

class MaterialAttributes : public ::testing::TestWithParam<MaterialAttributeCase> {};

TEST_P(MaterialAttributes, BindTheKindComponentAndMaterial) {
  const MaterialAttributeCase& c = GetParam();
  PlayerWorld world;
  const PropertyBinding binding = GetCurveBindingContext().BindProperty(kBindMaterialClassId, world.body, c.attribute);
  EXPECT_EQ(binding.bound, c.bound);
  if (!c.bound) return;
  EXPECT_EQ(binding.kind, c.kind);
  EXPECT_EQ(binding.materialIndex, c.materialIndex);
  EXPECT_EQ(binding.component, c.component);
}

INSTANTIATE_TEST_SUITE_P(
    CurveBinding, MaterialAttributes,
    ::testing::Values(MaterialAttributeCase{"Float", "_Glow", true, kTargetMaterialFloat, 0, 0},
                      MaterialAttributeCase{"SecondMaterialX", "[1]._Tint.x", true, kTargetMaterialVectorComponent, 1, 0},
                      MaterialAttributeCase{"Alpha", "_Color.a", true, kTargetMaterialVectorComponent, 0, 3},
                      MaterialAttributeCase{"Green", "_Color.g", true, kTargetMaterialVectorComponent, 0, 1},
                      MaterialAttributeCase{"Red", "_Color.r", true, kTargetMaterialVectorComponent, 0, 0},
                      MaterialAttributeCase{"TextureRotation", "_Main.rotation", true, kTargetMaterialTextureFloat, 0, 0},
                      MaterialAttributeCase{"OffsetX", "_Main.offset.x", true, kTargetMaterialTextureTransform, 0, 2},
                      MaterialAttributeCase{"OffsetY", "_Main.offset.y", true, kTargetMaterialTextureTransform, 0, 3},
                      MaterialAttributeCase{"ScaleX", "_Main.scale.x", true, kTargetMaterialTextureTransform, 0, 0},
                      MaterialAttributeCase{"ScaleY", "_Main.scale.y", true, kTargetMaterialTextureTransform, 0, 1},
                      MaterialAttributeCase{"BracketWithoutDot", "[1]", false, 0, 0, 0},
                      MaterialAttributeCase{"UnknownSuffix", "_Color.q", false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<MaterialAttributeCase>& info) { return std::string(info.param.name); });

// ---- Blending --------------------------------------------------------------

struct BlendCase {
  const char* name;
  int32_t layerA;
  float weightA;
  int32_t layerB;
  float weightB;
  float expectedX;  // A holds x = 10, B holds x = 20
};

class LayerBlends : public ::testing::TestWithParam<BlendCase> {};

TEST_P(LayerBlends, MatchTheBlendWorkedByHand) {
  const BlendCase& c = GetParam();
  PlayerWorld world;
  KeyframeClipAsset* a = world.NewClip("A");
  world.AddPosition(a, "Arm", Vector3(10, 1, 0), Vector3(10, 1, 0));
  KeyframeClipAsset* b = world.NewClip("B");
  world.AddPosition(b, "Arm", Vector3(20, 1, 0), Vector3(20, 1, 0));
  world.Give(a);
  world.Give(b);
  Drive(world.player->FindState("A"), c.weightA, c.layerA);
  Drive(world.player->FindState("B"), c.weightB, c.layerB);
  world.player->Sample();
  EXPECT_NEAR(world.arm->GetLocalPosition().x, c.expectedX, 1e-4f);
  EXPECT_NEAR(world.arm->GetLocalPosition().y, 1.0f, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(
    ClipPlayer, LayerBlends,
    ::testing::Values(BlendCase{"HigherLayerTakesAll", 1, 1.0f, 0, 1.0f, 10.0f},
                      BlendCase{"HigherLayerQuarter", 1, 0.25f, 0, 1.0f, 0.25f * 10 + 0.75f * 20},
                      BlendCase{"SameLayerNormalised", 0, 1.0f, 0, 3.0f, 0.25f * 10 + 0.75f * 20},
                      BlendCase{"SameLayerUnderOne", 0, 0.2f, 0, 0.2f, 15.0f},
                      BlendCase{"LoneStateAppliesFully", 0, 0.3f, 0, 0.0f, 10.0f},
                      BlendCase{"LowerLayerGetsTheRest", 0, 0.5f, 2, 0.6f, 0.25f * 10 + 0.75f * 20}),
    [](const ::testing::TestParamInfo<BlendCase>& info) { return std::string(info.param.name); });

// [layer 2 eligible, layer 1 without a curve for the target, layer 1
// eligible]: the two eligible states form one group.
TEST(ClipPlayer, AStateWithoutTheCurveDoesNotSplitItsLayer) {
  PlayerWorld world;
  KeyframeClipAsset* a = world.NewClip("A");
  world.AddPosition(a, "Arm", Vector3(10, 0, 0), Vector3(10, 0, 0));
  KeyframeClipAsset* b = world.NewClip("B");
  world.AddPosition(b, "Leg", Vector3(1, 0, 0), Vector3(1, 0, 0));
  KeyframeClipAsset* c = world.NewClip("C");
  world.AddPosition(c, "Arm", Vector3(20, 0, 0), Vector3(20, 0, 0));
  world.Give(a);
  world.Give(b);
  world.Give(c);
  Drive(world.player->FindState("A"), 0.5f, 2);
  Drive(world.player->FindState("B"), 1.0f, 1);
  Drive(world.player->FindState("C"), 0.5f, 1);
  world.player->Sample();
  // One group of sum 1: 0.5 x 10 + 0.5 x 20.
  EXPECT_NEAR(world.arm->GetLocalPosition().x, 15.0f, 1e-4f);
}

TEST(ClipPlayer, RotationsBlendOnTheShortestArcAndAreNormalised) {
  PlayerWorld world;
  const float s = std::sqrt(0.5f);
  KeyframeClipAsset* a = world.NewClip("A");
  world.AddRotation(a, "Arm", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1));
  KeyframeClipAsset* b = world.NewClip("B");
  // 90 degrees about y, stored with the negative sign.
  world.AddRotation(b, "Arm", Quaternion(0, -s, 0, -s), Quaternion(0, -s, 0, -s));
  world.Give(a);
  world.Give(b);
  Drive(world.player->FindState("A"), 0.5f, 0);
  Drive(world.player->FindState("B"), 0.5f, 0);
  world.player->Sample();
  // Halfway: 45 degrees about y.
  const Quaternion q = world.arm->GetLocalRotation();
  const float sign = q.w < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(sign * q.y, std::sin(3.14159265f / 8), 1e-4f);
  EXPECT_NEAR(sign * q.w, std::cos(3.14159265f / 8), 1e-4f);
}

TEST(ClipPlayer, AdditiveStatesAddTheirChangeAndActAtMostWithWeightOne) {
  PlayerWorld world;
  KeyframeClipAsset* base = world.NewClip("Base");
  world.AddPosition(base, "Arm", Vector3(10, 0, 0), Vector3(10, 0, 0));
  KeyframeClipAsset* lift = world.NewClip("Lift");
  world.AddPosition(lift, "Arm", Vector3(0, 0, 0), Vector3(0, 4, 0));  // +2 at t = 1
  world.Give(base);
  world.Give(lift);
  Drive(world.player->FindState("Base"), 1.0f, 0);
  Drive(world.player->FindState("Lift"), 2.0f, 0, AnimationPlaybackState::kBlendAdditive);
  world.player->FindState("Lift")->SetTime(1.0f);
  world.player->Sample();
  EXPECT_NEAR(world.arm->GetLocalPosition().x, 10.0f, 1e-4f);
  EXPECT_NEAR(world.arm->GetLocalPosition().y, 2.0f, 1e-4f);
}

TEST(ClipPlayer, ACurveWithOneKeyDrivesNothing) {
  PlayerWorld world;
  KeyframeClipAsset* clip = world.NewClip("A");
  Vector3CurveBinding binding;
  binding.path = "Arm";
  binding.curve.AddKey(LineKey(0.0f, Vector3(4, 4, 4), Vector3(0, 0, 0)));
  clip->PositionCurves().push_back(std::move(binding));
  clip->MarkChanged();
  world.arm->SetLocalPosition(Vector3(1, 1, 1));
  world.Give(clip);
  world.player->PlayNamed("A", 0);
  world.player->Sample();
  EXPECT_EQ(world.arm->GetLocalPosition(), Vector3(1, 1, 1));
}

// ---- Playing -------------------------------------------------------------

TEST_F(PlayTest, PlaysCrossFadesStopsAndRewinds) {
  PlayerWorld world;
  KeyframeClipAsset* walk = world.NewClip("Walk");
  world.AddPosition(walk, "Arm", Vector3(0, 0, 0), Vector3(2, 0, 0));  // x = t
  KeyframeClipAsset* run = world.NewClip("Run");
  world.AddPosition(run, "Arm", Vector3(10, 0, 0), Vector3(10, 0, 0));
  world.Give(walk);
  world.Give(run);
  ClipPlayerComponent& p = *world.player;
  EXPECT_EQ(p.GetStateCount(), 2);
  EXPECT_TRUE(p.PlayNamed("Walk", 0));
  EXPECT_TRUE(p.IsPlayingNamed("Walk"));
  EXPECT_FALSE(p.IsPlayingNamed("Run"));
  p.UpdateStates(At(0.5));
  EXPECT_NEAR(world.arm->GetLocalPosition().x, 0.5f, 1e-4f);

  // A one-second cross-fade: halfway, half of each.
  p.CrossFadeNamed("Run", 1.0f, 0);
  p.UpdateStates(At(1.0));
  EXPECT_NEAR(world.arm->GetLocalPosition().x, 0.5f * 1.0f + 0.5f * 10.0f, 1e-3f);
  // Walk reaches weight 0 and stops (its last pose is applied once more in
  // that update); afterwards Run alone.
  p.UpdateStates(At(1.5));
  p.UpdateStates(At(1.75));
  p.UpdateStates(At(2.0));
  EXPECT_FALSE(p.IsPlayingNamed("Walk"));
  EXPECT_NEAR(world.arm->GetLocalPosition().x, 10.0f, 1e-4f);

  // A cross-fade of length 0 stops the others at once, weight 0; Walk
  // starts again from its beginning.
  p.CrossFadeNamed("Walk", 0.0f, 0);
  EXPECT_FALSE(p.IsPlayingNamed("Run"));
  EXPECT_EQ(p.FindState("Run")->GetWeight(), 0.0f);
  p.UpdateStates(At(2.5));
  EXPECT_NEAR(world.arm->GetLocalPosition().x, 0.5f, 1e-4f);

  p.RewindNamed("Walk");
  EXPECT_EQ(p.FindState("Walk")->GetTime(), 0.0);
  p.StopAll();
  EXPECT_FALSE(p.IsPlaying());
}

TEST_F(PlayTest, AQueuedPlayStartsWhenThePlayingClipHasTheFadeLeft) {
  PlayerWorld world;
  KeyframeClipAsset* walk = world.NewClip("Walk", 2.0f, kClipWrapOnce);
  world.AddPosition(walk, "Arm", Vector3(0, 0, 0), Vector3(2, 0, 0));
  KeyframeClipAsset* wave = world.NewClip("Wave", 2.0f, kClipWrapOnce);
  world.AddPosition(wave, "Arm", Vector3(10, 0, 0), Vector3(10, 0, 0));
  world.Give(walk);
  world.Give(wave);
  ClipPlayerComponent& p = *world.player;
  p.PlayNamed("Walk", 0);
  AnimationPlaybackState* copy = p.EnqueuePlayNamed("Wave", 0.5f, 0, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(p.GetStateCount(), 3);
  p.UpdateStates(At(1.4));
  EXPECT_FALSE(copy->IsEnabled());
  p.UpdateStates(At(1.5));
  EXPECT_TRUE(copy->IsEnabled());
  EXPECT_TRUE(p.IsPlayingNamed("Wave"));  // through its copy
  p.UpdateStates(At(1.75));
  // Walk at 1.75 fading out (weight 0.5), the copy fading in (0.5).
  EXPECT_NEAR(world.arm->GetLocalPosition().x, 0.5f * 1.75f + 0.5f * 10.0f, 1e-2f);

  // With nothing playing, a queued play starts on the next update.
  p.StopAll();
  AnimationPlaybackState* second = p.EnqueuePlayNamed("Walk", 0.0f, 0, 0);
  ASSERT_NE(second, nullptr);
  p.UpdateStates(At(2.0));
  EXPECT_TRUE(second->IsEnabled());
}

TEST_F(PlayTest, StoppingAQueuedNameDropsItsEntryButKeepsTheCopy) {
  PlayerWorld world;
  KeyframeClipAsset* walk = world.NewClip("Walk", 2.0f, kClipWrapOnce);
  world.AddPosition(walk, "Arm", Vector3(0, 0, 0), Vector3(2, 0, 0));
  world.Give(walk);
  ClipPlayerComponent& p = *world.player;
  p.PlayNamed("Walk", 0);
  AnimationPlaybackState* copy = p.EnqueuePlayNamed("Walk", 0.5f, 0, 0);
  ASSERT_NE(copy, nullptr);
  p.StopNamed("Walk");
  EXPECT_EQ(p.GetStateCount(), 2);
  p.UpdateStates(At(1.8));
  EXPECT_FALSE(copy->IsEnabled());
}

TEST_F(PlayTest, APlayOnceClipIsAppliedAtItsEndPoseWhenItStops) {
  PlayerWorld world;
  KeyframeClipAsset* clip = world.NewClip("Once", 2.0f, kClipWrapOnce);
  world.AddPosition(clip, "Arm", Vector3(0, 0, 0), Vector3(2, 0, 0));
  world.Give(clip);
  ClipPlayerComponent& p = *world.player;
  p.PlayNamed("Once", 4);
  p.UpdateStates(At(1.0));
  EXPECT_NEAR(world.arm->GetLocalPosition().x, 1.0f, 1e-4f);
  p.UpdateStates(At(5.0));
  EXPECT_FALSE(p.IsPlaying());
  EXPECT_NEAR(world.arm->GetLocalPosition().x, 2.0f, 1e-4f);
  world.arm->SetLocalPosition(Vector3(7, 0, 0));
  p.UpdateStates(At(6.0));
  EXPECT_EQ(world.arm->GetLocalPosition().x, 7.0f);  // no longer animated
}

// ---- Clip events whose methods change the player ---------------------------

// What an event's method does to the player, called through the walk's
// dispatch in place of a script.
struct EventEdit {
  const char* name;
  // Runs inside the first call of the "Walk" state's event at 0.5.
  std::function<void(ClipPlayerComponent&, PlayerWorld&)> edit;
  // What the states fired in each update ("state:event", in order), and the
  // names of the states left.
  std::vector<std::string> expected;
  std::vector<std::string> statesLeft;
};

void PrintTo(const EventEdit& c, std::ostream* os) { *os << c.name; }

struct EventEditLog {
  std::vector<std::string> fired;
  std::function<void()> onWalkEvent;
};
EventEditLog* gEditLog = nullptr;

bool RecordAndEdit(const ClipEventRecord& event, AnimationPlaybackState& state, ComponentBase*) {
  if (gEditLog == nullptr) return true;
  const std::string name = state.GetName().CStr();
  gEditLog->fired.push_back(name + ":" + event.functionName.CStr());
  if (name == "Walk" && gEditLog->onWalkEvent) {
    auto edit = std::move(gEditLog->onWalkEvent);
    gEditLog->onWalkEvent = nullptr;
    edit();
  }
  return true;
}

class EventEditTest : public PlayTest, public ::testing::WithParamInterface<EventEdit> {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    gEditLog = &log;
    SetClipEventDispatch(&RecordAndEdit);
  }
  void TearDown() override {
    SetClipEventDispatch(nullptr);
    gEditLog = nullptr;
    PlayTest::TearDown();
  }
  std::string Take() {
    std::string text;
    for (const std::string& entry : log.fired) text += (text.empty() ? "" : " ") + entry;
    log.fired.clear();
    return text;
  }
  EventEditLog log;
};

// A clip of the world with one event at each given time, named by the
// clip's name and the time.
KeyframeClipAsset* ClipWithEventsAt(PlayerWorld& world, const char* name, std::vector<float> times) {
  KeyframeClipAsset* clip = world.NewClip(name);
  world.AddPosition(clip, "Arm", Vector3(0, 0, 0), Vector3(2, 0, 0));
  for (float time : times) {
    ClipEventRecord event;
    event.time = time;
    event.functionName = std::string(name) + "@" + std::to_string(time).substr(0, 3);
    clip->AddEvent(event);
  }
  return clip;
}

// Walk (layer 0) and Run (layer 1) play together, each with events at 0.5
// and 1.5; Walk's first event changes the player while Walk's walk is
// running. The states dropped by the change are freed only after the pass
// (the sanitizer build checks that nothing touches them afterwards), the
// other states are all updated in that same pass, and no event of any clip
// keeps the dropped state's mark.
TEST_P(EventEditTest, ThePassGoesOnSoundly) {
  const EventEdit& c = GetParam();
  PlayerWorld world;
  KeyframeClipAsset* walk = ClipWithEventsAt(world, "Walk", {0.5f, 1.5f});
  KeyframeClipAsset* run = ClipWithEventsAt(world, "Run", {0.5f, 1.5f});
  world.Give(walk);
  world.Give(run);
  ClipPlayerComponent& p = *world.player;
  ASSERT_TRUE(p.PlayNamed("Walk", 0));
  p.FindState("Run")->SetLayer(1);
  p.BlendNamed("Run", 1.0f, 0.0f);
  log.onWalkEvent = [&] { c.edit(p, world); };
  std::vector<std::string> fired;
  for (double t : {0.75, 1.75, 2.75}) {
    p.UpdateStates(At(t));
    fired.push_back(Take());
    for (KeyframeClipAsset* clip : world.clips) {
      for (const ClipEventRecord& event : clip->GetEvents()) EXPECT_EQ(event.firingState, nullptr);
    }
  }
  EXPECT_EQ(fired, c.expected);
  std::vector<std::string> left;
  for (int32_t i = 0; i < p.GetStateCount(); ++i) left.push_back(p.GetStateAt(i)->GetName().CStr());
  EXPECT_EQ(left, c.statesLeft);
}

KeyframeClipAsset* ClipNamed(PlayerWorld& world, const char* name) {
  for (KeyframeClipAsset* clip : world.clips) {
    if (clip->GetName() == std::string_view(name)) return clip;
  }
  return nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EventEditTest,
    ::testing::Values(
        EventEdit{"DropsItsOwnClip",
                  [](ClipPlayerComponent& p, PlayerWorld& world) { p.RemoveClip(ClipNamed(world, "Walk")); },
                  {"Walk:Walk@0.5 Run:Run@0.5", "Run:Run@1.5", "Run:Run@0.5"},
                  {"Run"}},
        EventEdit{"DropsItsOwnClipByName", [](ClipPlayerComponent& p, PlayerWorld&) { p.RemoveClipNamed("Walk"); },
                  {"Walk:Walk@0.5 Run:Run@0.5", "Run:Run@1.5", "Run:Run@0.5"},
                  {"Run"}},
        // Another clip added under the firing state's name replaces it
        // with a new state, stopped until played; played at once here, it
        // starts from its beginning on the next update.
        EventEdit{"ReplacesItsOwnClip",
                  [](ClipPlayerComponent& p, PlayerWorld& world) {
                    KeyframeClipAsset* other = ClipWithEventsAt(world, "Walk", {0.25f});
                    p.AddClip(other, "Walk", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame,
                              false);
                    p.PlayNamed("Walk", 0);
                  },
                  {"Walk:Walk@0.5 Run:Run@0.5", "Run:Run@1.5 Walk:Walk@0.2", "Run:Run@0.5"},
                  {"Run", "Walk"}},
        // Dropped and added again: the same clip under a new state, which
        // walks its events from the start.
        EventEdit{"DropsAndAddsItsOwnClipAgain",
                  [](ClipPlayerComponent& p, PlayerWorld& world) {
                    KeyframeClipAsset* walk = ClipNamed(world, "Walk");
                    p.RemoveClip(walk);
                    p.AddClip(walk, "Walk", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame,
                              false);
                    p.PlayNamed("Walk", 0);
                  },
                  {"Walk:Walk@0.5 Run:Run@0.5", "Run:Run@1.5 Walk:Walk@0.5", "Run:Run@0.5 Walk:Walk@1.5"},
                  {"Run", "Walk"}},
        // The state after it in the pass dropped: not updated any more.
        EventEdit{"DropsTheOtherClip",
                  [](ClipPlayerComponent& p, PlayerWorld& world) { p.RemoveClip(ClipNamed(world, "Run")); },
                  {"Walk:Walk@0.5", "Walk:Walk@1.5", "Walk:Walk@0.5"},
                  {"Walk"}},
        // Everything dropped at once.
        EventEdit{"DropsEveryClip",
                  [](ClipPlayerComponent& p, PlayerWorld& world) {
                    p.RemoveClip(ClipNamed(world, "Run"));
                    p.RemoveClip(ClipNamed(world, "Walk"));
                  },
                  {"Walk:Walk@0.5", "", ""},
                  {}}),
    [](const ::testing::TestParamInfo<EventEdit>& info) { return std::string(info.param.name); });

TEST(ClipPlayer, NamesWithoutAStateAreReportedAndChangeNothing) {
  PlayerWorld world;
  KeyframeClipAsset* clip = world.NewClip("Walk");
  world.AddPosition(clip, "Arm", Vector3(0, 0, 0), Vector3(2, 0, 0));
  world.Give(clip);
  ClipPlayerComponent& p = *world.player;
  ErrorCapture errors;
  EXPECT_TRUE(p.PlayNamed("Jump", 0));
  p.BlendNamed("Jump", 1.0f, 0.2f);
  EXPECT_EQ(p.EnqueuePlayNamed("Jump", 0.0f, 0, 0), nullptr);
  EXPECT_EQ(p.FindState("Jump"), nullptr);  // a lookup alone reports nothing
  EXPECT_EQ(errors.CountContaining("'Jump'"), 3u) << errors.All();
  EXPECT_FALSE(p.IsPlaying());
  EXPECT_EQ(p.GetStateCount(), 1);
}

TEST(ClipPlayer, AddingUnderANewNameMakesANewClipAndTheSameNameReusesIt) {
  PlayerWorld world;
  KeyframeClipAsset* clip = world.NewClip("Walk");
  world.AddPosition(clip, "Arm", Vector3(0, 0, 0), Vector3(2, 0, 0));
  world.Give(clip);
  EXPECT_EQ(world.player->GetClips()[0].instanceId, clip->GetInstanceId());
  world.player->AddClip(clip, "Stroll", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame, false);
  ASSERT_EQ(world.player->GetClipCount(), 2);
  const InstanceId copy = world.player->GetClips()[1].instanceId;
  EXPECT_NE(copy, clip->GetInstanceId());
  auto* stroll = ObjectCast<KeyframeClipAsset>(ResolveHandle(copy));
  ASSERT_NE(stroll, nullptr);
  world.clips.push_back(stroll);
  EXPECT_STREQ(stroll->GetName(), "Stroll");
  EXPECT_EQ(stroll->PositionCurves().size(), 1u);
  world.player->RemoveClipNamed("Stroll");
  EXPECT_EQ(world.player->GetClipCount(), 1);
  world.player->RemoveClip(clip);
  EXPECT_EQ(world.player->GetClipCount(), 0);
  EXPECT_EQ(world.player->GetStateCount(), 0);
}

TEST(ClipPlayer, DestroyingABoundObjectClearsTheBindingsAndTheNextApplyBindsAgain) {
  PlayerWorld world;
  KeyframeClipAsset* clip = world.NewClip("Walk");
  world.AddPosition(clip, "Arm/Hand", Vector3(3, 0, 0), Vector3(3, 0, 0));
  world.AddPosition(clip, "Leg", Vector3(4, 0, 0), Vector3(4, 0, 0));
  world.Give(clip);
  world.player->PlayNamed("Walk", 0);
  world.player->Sample();
  ASSERT_EQ(world.player->GetBoundTargets().size(), 2u);
  // The hand goes away.
  EntityObject* handEntity = world.hand->GetEntity();
  world.transforms.erase(std::find(world.transforms.begin(), world.transforms.end(), world.hand));
  PlayerWorld::DetachAndFree(world.hand);
  DestroyObjectAndFree(handEntity);
  EXPECT_TRUE(world.player->GetBoundTargets().empty());
  world.player->Sample();
  ASSERT_EQ(world.player->GetBoundTargets().size(), 1u);
  EXPECT_EQ(world.player->GetBoundTargets()[0].target, world.leg);
}

// ---- Clips the player cannot use -----------------------------------------------

TEST(ClipPlayer, MissingAndWrongClassClipsAreSkippedWithOneReportEach) {
  PlayerWorld world;
  KeyframeClipAsset* good = world.NewClip("Walk");
  world.AddPosition(good, "Arm", Vector3(1, 0, 0), Vector3(1, 0, 0));
  KeyframeClipAsset* rig = world.NewClip("Rig");
  rig->SetAnimationType(KeyframeClipAsset::kRigAnimationType);
  auto& clips = const_cast<LabeledVector<ObjectRef>&>(world.player->GetClips());
  clips.push_back(ObjectRef(good->GetInstanceId()));
  clips.push_back(ObjectRef(-123456));                          // missing
  clips.push_back(ObjectRef(world.arm->GetInstanceId()));       // a transform, not a clip
  clips.push_back(ObjectRef(rig->GetInstanceId()));             // not playable by a clip player
  ErrorCapture errors;
  EXPECT_EQ(world.player->GetStateCount(), 1);
  // Missing and wrong-class references are errors; a clip of the other kind
  // is a warning (not captured here), each once.
  EXPECT_EQ(errors.Count(), 2u) << errors.All();
  EXPECT_TRUE(errors.Contains("-123456")) << errors.All();
  // Building again reports nothing more.
  for (int i = 0; i < 2; ++i) {
    world.player->RemoveClip(good);
    world.player->AddClip(good, "Walk", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame, false);
    EXPECT_EQ(world.player->GetStateCount(), 1);
  }
  EXPECT_EQ(errors.Count(), 2u) << errors.All();
}

// ---- The registry -------------------------------------------------------------

class RegistryTest : public PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    previous = GetManagerByIndex(kManagerSlotClipPlayers);
    registry = ProduceObjectOfClass<ClipPlayerRegistry>();
    SetManagerByIndex(kManagerSlotClipPlayers, registry);
    SetRuntimePlaying(true);
  }
  void TearDown() override {
    SetRuntimePlaying(false);
    SetManagerByIndex(kManagerSlotClipPlayers, previous);
    DestroyObjectAndFree(registry);
    PlayTest::TearDown();
  }
  // One frame of `seconds` as the frame tick runs it: the fixed steps with
  // their pass, then the per-frame pass. Returns the fixed steps run.
  int Frame(double seconds) {
    clock.Advance(seconds);
    managers.time->Update();
    int steps = 0;
    while (managers.time->StepFixed()) {
      registry->Update();
      ++steps;
    }
    registry->Update();
    return steps;
  }

  ManagerBase* previous = nullptr;
  ClipPlayerRegistry* registry = nullptr;
};

// The player counts its updates through a float curve on a switch it
// doesn't have; instead the animated x position tells the time it saw.
TEST_F(RegistryTest, PlayersAnimateOncePerFrameOrOncePerFixedStep) {
  PlayerWorld world;
  KeyframeClipAsset* clip = world.NewClip("Walk", 100.0f);
  world.AddPosition(clip, "Arm", Vector3(0, 0, 0), Vector3(100, 0, 0));  // x = t
  world.Give(clip);
  ClipPlayerComponent& p = *world.player;
  EXPECT_TRUE(p.PlayNamed("Walk", 0));
  EXPECT_TRUE(p.IsInRegistry());
  EXPECT_EQ(registry->FrameCount(), 1u);
  Frame(0.1);
  Frame(0.1);
  const float afterFirst = world.arm->GetLocalPosition().x;
  EXPECT_GT(afterFirst, 0.0f);

  // Animated with physics: only in the fixed steps.
  p.SetAnimatePhysics(true);
  EXPECT_EQ(registry->FixedCount(), 1u);
  EXPECT_EQ(registry->FrameCount(), 0u);
  const float fixedDelta = managers.time->GetFixedDelta();
  // A frame shorter than a fixed step may run no step: nothing moves then.
  world.arm->SetLocalPosition(Vector3(-1, 0, 0));
  int steps = Frame(fixedDelta * 0.25);
  if (steps == 0) {
    EXPECT_EQ(world.arm->GetLocalPosition().x, -1.0f);
  }
  steps = Frame(fixedDelta * 3.0);
  EXPECT_GE(steps, 2);
  EXPECT_NEAR(world.arm->GetLocalPosition().x, static_cast<float>(managers.time->GetFixedStep().time), 1e-2f);
}

TEST_F(RegistryTest, ActivationAndCullingDecideMembership) {
  PlayerWorld world;
  KeyframeClipAsset* clip = world.NewClip("Walk");
  world.AddPosition(clip, "Arm", Vector3(0, 0, 0), Vector3(2, 0, 0));
  world.Give(clip);
  ClipPlayerComponent& p = *world.player;
  p.PlayNamed("Walk", 0);
  ASSERT_TRUE(p.IsInRegistry());
  // The entity leaves the active state: unlinked and stopped.
  world.body->GetEntity()->Deactivate(0);
  EXPECT_FALSE(p.IsInRegistry());
  EXPECT_FALSE(p.IsPlaying());
  world.body->GetEntity()->Activate();
  EXPECT_TRUE(p.IsInRegistry());

  // Culling by renderers without any renderer: never visible, detached.
  p.SetCullingType(ClipPlayerComponent::kCullByRenderers);
  EXPECT_FALSE(p.IsInRegistry());
  EXPECT_EQ(p.GetObservedRendererCount(), 0);
  // Back to always: attached again.
  p.SetCullingType(ClipPlayerComponent::kCullNever);
  EXPECT_TRUE(p.IsInRegistry());

  // Bounds culling through the renderer scene's camera passes: seen by a
  // pass whose planes hold the bounds, then not seen by one looking away.
  p.SetUserBounds(CenterExtentBox(Vector3(0, 1, 0), Vector3(1, 1, 1)));
  EXPECT_EQ(p.GetCullingType(), ClipPlayerComponent::kCullByUserBounds);
  EXPECT_TRUE(p.IsBoundsCulled());
  EXPECT_FALSE(p.IsInRegistry());
  RendererScene& scene = GetRendererScene();
  CullingParameters seeing = BoxAround(0.0f);
  CullingParameters away = BoxAround(500.0f);
  scene.BeginCamera();
  scene.CullAll(seeing, nullptr, nullptr, nullptr);
  scene.EndCamera();
  EXPECT_TRUE(p.IsInRegistry());
  scene.BeginCamera();  // seen by the last camera: stays
  EXPECT_TRUE(p.IsInRegistry());
  scene.CullAll(away, nullptr, nullptr, nullptr);
  scene.EndCamera();
  scene.BeginCamera();  // not seen since: leaves
  EXPECT_FALSE(p.IsInRegistry());
  scene.CullAll(away, nullptr, nullptr, nullptr);
  scene.EndCamera();
  // A pass whose layer filter leaves out the entity's layer does not see it.
  CullingParameters otherLayers = seeing;
  otherLayers.layerFilter = LayerMask(~(1u << world.body->GetEntity()->GetLayer()));
  scene.BeginCamera();
  scene.CullAll(otherLayers, nullptr, nullptr, nullptr);
  scene.EndCamera();
  EXPECT_FALSE(p.IsInRegistry());
  p.SetCullingType(ClipPlayerComponent::kCullNever);
  EXPECT_FALSE(p.IsBoundsCulled());
  EXPECT_EQ(p.GetLocalBounds().extent, Vector3(0, 0, 0));
}

// Culling by renderers: the renderers of the hierarchy are observed; the
// player animates only while one of them is seen, catches up at once when
// one becomes visible, and a destroyed renderer is dropped.
TEST_F(RegistryTest, RenderersOfTheHierarchyDecideWhetherThePlayerAnimates) {
  PlayerWorld world;
  auto* handRenderer = testing::AttachNew<MeshRendererComponent>(world.hand->GetEntity());
  auto* legRenderer = testing::AttachNew<MeshRendererComponent>(world.leg->GetEntity());
  KeyframeClipAsset* clip = world.NewClip("Walk", 100.0f);
  world.AddPosition(clip, "Arm", Vector3(0, 0, 0), Vector3(100, 0, 0));  // x = t
  world.Give(clip);
  ClipPlayerComponent& p = *world.player;
  p.PlayNamed("Walk", 0);
  p.SetCullingType(ClipPlayerComponent::kCullByRenderers);
  EXPECT_EQ(p.GetObservedRendererCount(), 2);
  EXPECT_FALSE(p.IsInRegistry());
  world.arm->SetLocalPosition(Vector3(-1, 0, 0));
  Frame(0.25);
  EXPECT_EQ(world.arm->GetLocalPosition().x, -1.0f);  // unseen: not animated

  // Seen: linked, and its pose catches up before the next pass.
  handRenderer->GetNode().NotifyBecameVisible();
  EXPECT_TRUE(p.IsInRegistry());
  EXPECT_GT(world.arm->GetLocalPosition().x, 0.0f);
  // The other renderer going unseen changes nothing; the seen one going
  // away leaves none seen.
  legRenderer->GetNode().NotifyBecameInvisible();
  EXPECT_TRUE(p.IsInRegistry());
  PlayerWorld::DetachAndFree(handRenderer);
  EXPECT_EQ(p.GetObservedRendererCount(), 1);
  EXPECT_FALSE(p.IsInRegistry());
  PlayerWorld::DetachAndFree(legRenderer);
  EXPECT_EQ(p.GetObservedRendererCount(), 0);
}

TEST_F(RegistryTest, APlayerDisabledByAnEarlierOneIsSkippedInThatPass) {
  PlayerWorld first;
  PlayerWorld second;
  KeyframeClipAsset* a = first.NewClip("A", 100.0f);
  first.AddPosition(a, "Arm", Vector3(0, 0, 0), Vector3(100, 0, 0));
  first.Give(a);
  KeyframeClipAsset* b = second.NewClip("B", 100.0f);
  second.AddPosition(b, "Arm", Vector3(0, 0, 0), Vector3(100, 0, 0));
  second.Give(b);
  first.player->PlayNamed("A", 0);
  second.player->PlayNamed("B", 0);
  // The first player's curve switches the second one off: a bool curve on
  // another entity is outside its hierarchy, so do it by hand the way an
  // event handler would, from inside the first update.
  ASSERT_EQ(registry->FrameCount(), 2u);
  second.arm->SetLocalPosition(Vector3(-5, 0, 0));
  second.player->SetEnabled(false);
  Frame(0.5);
  EXPECT_EQ(second.arm->GetLocalPosition().x, -5.0f);
  EXPECT_FALSE(second.player->IsInRegistry());
  second.player->SetEnabled(true);
  Frame(0.5);
  EXPECT_GT(second.arm->GetLocalPosition().x, 0.0f);
}

}  // namespace
}  // namespace orrery::animation_test::clip_player_tests

namespace orrery::animation_test::clip_player_tests {
namespace {

// ---- Stored players --------------------------------------------------------------

using PlayerPtr = std::unique_ptr<ClipPlayerComponent, ObjectDestroyer>;

PlayerPtr ReadPlayerFile(const std::vector<uint8_t>& bytes) {
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize) {
    blocks.push_back(bytes.data() + offset);
  }
  ObjectStoreFile file;
  if (!file.OpenFromMemory("player test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0)) {
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(1, 0, false, false, stored, converted, object)) return nullptr;
  return PlayerPtr(ObjectCast<ClipPlayerComponent>(object));
}

PlayerPtr NewPlayer() {
  auto* player = ProduceObjectOfClass<ClipPlayerComponent>();
  player->Reset();
  return PlayerPtr(player);
}

TEST(ClipPlayerStoredForm, TheCurrentVersionReadsBackInEveryKind) {
  for (StoredKind kind : kAllStoredKinds) {
    SCOPED_TRACE(StoredKindName(kind));
    PlayerPtr player = NewPlayer();
    player->SetWrapMode(kClipWrapPingPong);
    player->SetPlayAutomatically(false);
    player->SetAnimatePhysics(true);
    player->SetUserBounds(CenterExtentBox(Vector3(1, 2, 3), Vector3(4, 5, 6)));
    const std::vector<uint8_t> file = test::WriteStoredObjectFile(*player, kind, "notAPlayerField", 0);
    PlayerPtr read = ReadPlayerFile(file);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetWrapMode(), kClipWrapPingPong);
    EXPECT_FALSE(read->GetPlayAutomatically());
    EXPECT_TRUE(read->GetAnimatePhysics());
    EXPECT_EQ(read->GetCullingType(), ClipPlayerComponent::kCullByUserBounds);
    EXPECT_EQ(read->GetLocalBounds().center, Vector3(1, 2, 3));
    EXPECT_EQ(read->GetLocalBounds().extent, Vector3(4, 5, 6));
  }
}

// Version 2 kept a cull-when-unseen switch before the play-on-start byte.
std::vector<uint8_t> WriteVersion2File(ClipPlayerComponent& player, int oldSwitch, bool withCullingType) {
  FieldLayoutNode current;
  BuildObjectFieldLayout(player, current, test::kStoredFileFlags);
  const std::vector<uint8_t> native = test::StoredObjectBytes(player);
  ContentJson fields;
  size_t consumed = 0;
  StoredValueDecoder decoder(false, nullptr, 0);
  EXPECT_TRUE(decoder.DecodeObject(current, native.data(), native.size(), fields, consumed)) << decoder.Error().CStr();
  fields[kPlayerFormerCullField] = oldSwitch;
  if (!withCullingType) fields.erase(kPlayerCullingTypeField);

  FieldLayoutNode old;
  old.typeName = current.typeName;
  old.fieldName = current.fieldName;
  old.metaFlags = current.metaFlags;
  old.version = 2;
  for (size_t i = 0; i < current.ChildCount(); ++i) {
    const FieldLayoutNode& child = current.Child(i);
    if (child.fieldName.View() == kPlayerPlayAutomaticallyField) {
      FieldLayoutNode* extra = old.AddChild();
      extra->fieldName = kPlayerFormerCullField;
      extra->typeName = kUInt8TypeName;
      extra->byteSize = 1;
    }
    if (!withCullingType && child.fieldName.View() == kPlayerCullingTypeField) continue;
    *old.AddChild() = child;
  }
  ObjectStoreWriteEntry entry;
  entry.localId = 1;
  entry.classId = static_cast<uint16_t>(ClipPlayerComponent::kClassId);
  entry.typeId = ClipPlayerComponent::kClassId;
  StoredValueEncoder encoder(false, nullptr);
  EXPECT_TRUE(encoder.EncodeObject(old, fields, entry.bytes)) << encoder.Error().CStr();
  ObjectStoreFileWriter writer;
  writer.SetLayout(entry.typeId, old);
  writer.AddObject(std::move(entry));
  std::vector<uint8_t> out;
  LabeledString error;
  EXPECT_TRUE(writer.Write(ObjectStoreWriteSettings{}, out, error)) << error.CStr();
  return out;
}

TEST(ClipPlayerStoredForm, VersionTwoReadsItsCullSwitchAsCullingType) {
  struct Case {
    int oldSwitch;
    bool withCullingType;
    int32_t storedCullingType;
    int32_t expected;
  };
  const Case cases[] = {{1, false, 0, ClipPlayerComponent::kCullByRenderers},
                        {0, false, 0, ClipPlayerComponent::kCullNever},
                        {1, true, ClipPlayerComponent::kCullByUserBounds, ClipPlayerComponent::kCullByUserBounds}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "switch " << c.oldSwitch << " culling stored " << c.withCullingType);
    PlayerPtr player = NewPlayer();
    player->SetWrapMode(kClipWrapLoop);
    if (c.storedCullingType == ClipPlayerComponent::kCullByUserBounds) {
      player->SetUserBounds(CenterExtentBox(Vector3(0, 0, 0), Vector3(1, 1, 1)));
    }
    PlayerPtr read = ReadPlayerFile(WriteVersion2File(*player, c.oldSwitch, c.withCullingType));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetCullingType(), c.expected);
    EXPECT_EQ(read->GetWrapMode(), kClipWrapLoop);
  }
}

}  // namespace
}  // namespace orrery::animation_test::clip_player_tests
