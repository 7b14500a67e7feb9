// What a pose driver tells its entity during its passes, heard by a
// component of the character like the ones content puts there: the goal
// message once per layer that asks for a goal pass (goals set there are in
// the pose of that frame), the root-motion message that hands the motion
// to whoever moves the character its own way, the payload a rigid body or
// character mover takes, and the catch-up of a driver that came into view
// in a frame where no time passed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "animation/AnimationTestSupport.h"
#include "animation/driver/PoseDriverControls.h"
#include "animation/driver/PoseDriverFixture.h"
#include "animation/driver/PoseDriverMessages.h"
#include "animation/driver/PoseDriverRegistry.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/RootMotionMessage.h"
#include "core/objects/RuntimePlayState.h"
#include "mesh/MeshRendererComponent.h"
#include "script/EngineScriptContract.h"

namespace orrery::pose_driver_message_tests {
namespace {

using driver_test::Character;
using driver_test::RunFrame;
using driver_test::SharedAssets;
using C = PoseDriverControls;

constexpr float kDt = 1.0f / 30.0f;

// A component that hears the driver's messages: it records the script
// messages ("goals 0", "root motion"), counts the payloads a body would
// take, and runs what the test gives it.
class PoseListener : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(PoseListener, ComponentBase, 204)
  ORRERY_DECLARE_TRANSFER(PoseListener)
 public:
  PoseListener(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  uint32_t GetEventMask() const override { return mask; }
  void SetMask(uint32_t value) {
    mask = value;
    if (EntityObject* entity = GetEntity()) entity->UpdateEventMask();
  }

  static void InitClass() {
    RegisterMessageHandler(kClassId, kPoseGoalsMessage, &OnGoals, kMessageArgumentInt);
    RegisterMessageHandler(kClassId, kPoseRootMotionScriptMessage, &OnRootMotion, kMessageArgumentNone);
    RegisterMessageHandler(kClassId, kRootMotionMessage, &OnBodyMotion, kMessageArgumentRootMotion);
  }
  static int32_t OnGoals(ObjectBase* receiver, int32_t, MessageArgument* argument) {
    auto* self = static_cast<PoseListener*>(receiver);
    self->heard.push_back("goals " + std::to_string(argument->GetInt()));
    if (self->onGoals) self->onGoals(argument->GetInt());
    return 1;
  }
  static int32_t OnRootMotion(ObjectBase* receiver, int32_t, MessageArgument*) {
    auto* self = static_cast<PoseListener*>(receiver);
    self->heard.push_back("root motion");
    if (self->onRootMotion) self->onRootMotion();
    return 1;
  }
  static int32_t OnBodyMotion(ObjectBase* receiver, int32_t, MessageArgument* argument) {
    auto* self = static_cast<PoseListener*>(receiver);
    ++self->bodyMotions;
    if (self->onBodyMotion) self->onBodyMotion(*reinterpret_cast<RootMotionRecord*>(argument->value));
    return 1;
  }

  uint32_t mask = 0;
  std::vector<std::string> heard;
  int bodyMotions = 0;
  std::function<void(int32_t)> onGoals;
  std::function<void()> onRootMotion;
  std::function<void(RootMotionRecord&)> onBodyMotion;
};

template <class TransferFunction>
void PoseListener::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}
ORRERY_IMPLEMENT_TRANSFER(PoseListener)
void PoseListener::RegisterClass() { RegisterConcreteClass<PoseListener>(); }

// Added before the test environment starts the object model.
const bool kListenerEntryAdded = [] {
  GetClassInitTable().Add(static_cast<uint32_t>(PoseListener::kClassId), &PoseListener::RegisterClass,
                          &PoseListener::InitClass, nullptr, nullptr);
  return true;
}();

// A listener on the character's own entity.
PoseListener* Listen(Character& c, uint32_t mask) {
  (void)kListenerEntryAdded;
  auto* listener = testing::AttachNew<PoseListener>(c.Joint(0)->GetEntity());
  listener->SetMask(mask);
  return listener;
}

// The graph gains layers after its first, each on the same gait machine
// with its own copy of the clips, whose goal pass is on or off as given.
void SetLayers(SharedAssets& assets, const std::vector<uint8_t>& goalPasses) {
  GraphBuilder g(assets.graph->GetGraphAllocator());
  StateGraphConstant* constant = assets.graph->MutableGraph();
  std::vector<LayerConstant*> layers;
  const HumanPoseMask all = HumanPoseMask::All();
  for (size_t l = 0; l < goalPasses.size(); ++l) {
    LayerConstant* layer = g.New<LayerConstant>();
    layer->humanMask[0] = all.words[0];
    layer->humanMask[1] = all.words[1];
    layer->nameId = NameCrc32(("layer " + std::to_string(l)).c_str());
    layer->ikPass = goalPasses[l];
    layers.push_back(layer);
    if (l > 0) {
      for (KeyframeClipAsset* clip : {assets.clips[0], assets.clips[1]})
        assets.graph->Clips().push_back(ObjectRef(clip->GetInstanceId()));
    }
  }
  g.Fill(constant->layers, layers);
  assets.graph->AfterLoad(0);
}

Vector3 WorldOf(const Character& c, int joint) { return c.Joint(joint)->GetWorldPosition(); }
float Distance(const Vector3& a, const Vector3& b) {
  const Vector3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}
bool SameVectorApprox(const Vector3& a, const Vector3& b) { return Distance(a, b) < 1e-5f; }

// --- The goal message ---------------------------------------------------------

TEST(PoseDriverGoalMessage, AGoalSetInTheMessageIsInThePoseOfThatFrameAndItsWeightIsThenCleared) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  Character reference(assets, Vector3(0, 0, 0));
  PoseListener* listener = Listen(c, kPoseGoalsEventBit);
  for (int frame = 0; frame < 3; ++frame) RunFrame({c.driver, reference.driver}, kDt);
  // The hand of the first arm reaches for a point a third of the way up
  // to the shoulder and a little forward of where the gait puts it (the
  // elbow bends), set anew for every goal pass as scripts do.
  Vector3 target;
  listener->onGoals = [&](int32_t) {
    const Vector3 hand = WorldOf(c, HumanTestRig::kHand1);
    target = hand + (WorldOf(c, HumanTestRig::kUpperArm1) - hand) * 0.35f + Vector3(0.0f, 0.0f, 0.08f);
    C::SetGoalPosition(*c.driver, 2, target);
    C::SetGoalPositionWeight(*c.driver, 2, 1.0f);
  };
  for (int frame = 0; frame < 4; ++frame) {
    listener->heard.clear();
    RunFrame({c.driver, reference.driver}, kDt);
    EXPECT_EQ(listener->heard, std::vector<std::string>{"goals 0"}) << frame;
    EXPECT_LT(Distance(WorldOf(c, HumanTestRig::kHand1), target), 2e-3f) << frame;
    // The character without the goal swings the same hand elsewhere.
    EXPECT_GT(Distance(WorldOf(reference, HumanTestRig::kHand1), target), 0.1f) << frame;
    EXPECT_EQ(C::GetGoalPositionWeight(*c.driver, 2), 0.0f) << frame;
  }
}

TEST(PoseDriverGoalMessage, AGoalSetBeforeTheAdvanceIsOverwrittenButOneSetInTheMessageIsNot) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  PoseListener* listener = Listen(c, kPoseGoalsEventBit);
  RunFrame({c.driver}, kDt);
  const Vector3 target = WorldOf(c, HumanTestRig::kFoot1) + Vector3(0.0f, 0.2f, 0.05f);
  // As a script's frame method would: before the advance pass.
  C::SetGoalPosition(*c.driver, 0, target);
  C::SetGoalPositionWeight(*c.driver, 0, 1.0f);
  RunFrame({c.driver}, kDt);
  EXPECT_GT(Distance(WorldOf(c, HumanTestRig::kFoot1), target), 0.05f);
  listener->onGoals = [&](int32_t) {
    C::SetGoalPosition(*c.driver, 0, target);
    C::SetGoalPositionWeight(*c.driver, 0, 1.0f);
  };
  RunFrame({c.driver}, kDt);
  EXPECT_LT(Distance(WorldOf(c, HumanTestRig::kFoot1), target), 0.01f);
}

struct LayerCase {
  const char* name;
  std::vector<uint8_t> goalPasses;
  uint32_t mask;
  std::vector<std::string> heard;
};

class PoseDriverGoalLayers : public ::testing::TestWithParam<LayerCase> {};

TEST_P(PoseDriverGoalLayers, EachLayerThatAsksGetsOneMessageInLayerOrder) {
  const LayerCase& param = GetParam();
  SharedAssets assets;
  SetLayers(assets, param.goalPasses);
  Character c(assets, Vector3(0, 0, 0));
  Character other(assets, Vector3(3, 0, 0));
  ASSERT_TRUE(c.driver->IsInitialised());
  ASSERT_EQ(c.driver->GetLayerCount(), param.goalPasses.size());
  PoseListener* listener = Listen(c, param.mask);
  PoseListener* bystander = Listen(other, kPoseGoalsEventBit);
  bystander->SetMask(0);
  // The goal messages heard since the last call.
  auto goals = [&] {
    std::vector<std::string> heard;
    for (const std::string& h : listener->heard)
      if (h.rfind("goals", 0) == 0) heard.push_back(h);
    listener->heard.clear();
    return heard;
  };
  // Only the advance: no goal message.
  PoseDriverComponent::UpdateDrivers(&c.driver, 1, kDt, true, false);
  EXPECT_TRUE(goals().empty());
  PoseDriverComponent::UpdateDrivers(&c.driver, 1, kDt, false, true);
  EXPECT_EQ(goals(), param.heard);
  RunFrame({c.driver, other.driver}, kDt);
  EXPECT_EQ(goals(), param.heard);
  EXPECT_TRUE(bystander->heard.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Layers, PoseDriverGoalLayers,
    ::testing::Values(LayerCase{"OneLayer", {1}, kPoseGoalsEventBit, {"goals 0"}},
                      LayerCase{"ThreeLayersTheMiddleOneWithoutGoals", {1, 0, 1}, kPoseGoalsEventBit,
                                {"goals 0", "goals 2"}},
                      LayerCase{"NoLayerAsks", {0, 0}, kPoseGoalsEventBit, {}},
                      LayerCase{"NoHandlerOnTheEntity", {1, 1}, 0, {}},
                      LayerCase{"OnlyTheRootMotionHandler", {1}, kPoseRootMotionEventBit, {}}),
    [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

TEST(PoseDriverGoalMessage, GenericAndCulledDriversGetNoGoalMessage) {
  SharedAssets human;
  SharedAssets generic(false);
  Character culled(human, Vector3(0, 0, 0));
  Character bobbing(generic, Vector3(2, 0, 0));
  culled.driver->SetCullingMode(PoseDriverComponent::kCullByRenderers);
  ASSERT_FALSE(culled.driver->IsVisible());
  PoseListener* a = Listen(culled, kPoseGoalsEventBit);
  PoseListener* b = Listen(bobbing, kPoseGoalsEventBit);
  for (int frame = 0; frame < 3; ++frame) RunFrame({culled.driver, bobbing.driver}, kDt);
  EXPECT_TRUE(a->heard.empty());
  EXPECT_TRUE(b->heard.empty());
}

TEST(PoseDriverGoalMessage, ADriverTornDownFromAnotherCharactersMessageIsLeftOutOfTheRestOfThePass) {
  SharedAssets assets;
  Character first(assets, Vector3(0, 0, 0));
  Character second(assets, Vector3(2, 0, 0));
  PoseListener* listener = Listen(first, kPoseGoalsEventBit);
  PoseListener* victim = Listen(second, kPoseGoalsEventBit);
  RunFrame({first.driver, second.driver}, kDt);
  listener->onGoals = [&](int32_t) {
    // A script takes the other character's graph away, then gives it one
    // again: its rig records are new and not evaluated yet.
    second.driver->SetStateGraph(nullptr);
    second.driver->SetStateGraph(assets.graph.get());
    second.driver->SetSkeletonMap(assets.map.get());
    C::SetGoalPositionWeight(*second.driver, 2, 1.0f);
  };
  victim->heard.clear();
  RunFrame({first.driver, second.driver}, kDt);
  EXPECT_TRUE(second.driver->IsInitialised());
  EXPECT_TRUE(victim->heard.empty());
  // It runs again from the next frame on.
  listener->onGoals = nullptr;
  victim->heard.clear();
  RunFrame({first.driver, second.driver}, kDt);
  EXPECT_EQ(victim->heard, std::vector<std::string>{"goals 0"});
}

// --- Root motion ----------------------------------------------------------------

TEST(PoseDriverRootMotionMessage, AHandlerMovesTheCharacterItsOwnWayAndTheNextAdvanceStartsThere) {
  SharedAssets assets;
  Character scripted(assets, Vector3(0, 0, 0));
  Character builtIn(assets, Vector3(0, 0, 0));
  PoseListener* listener = Listen(scripted, kPoseRootMotionEventBit);
  PoseListener* body = Listen(builtIn, 0);
  // The handler moves the character sideways by twice the motion's length
  // and turns it a quarter turn once.
  int calls = 0;
  listener->onRootMotion = [&] {
    ++calls;
    TransformComponent* t = scripted.Joint(0);
    const Vector3 step = scripted.driver->GetRootMotionPosition();
    const float length = std::sqrt(step.x * step.x + step.z * step.z);
    t->SetWorldPosition(t->GetWorldPosition() + Vector3(2.0f * length, 0, 0));
    if (calls == 10) t->SetLocalRotation(Quaternion(0, 0.7071068f, 0, 0.7071068f));
  };
  for (int frame = 0; frame < 20; ++frame) RunFrame({scripted.driver, builtIn.driver}, kDt);
  EXPECT_EQ(calls, 20);
  const Vector3 moved = builtIn.Joint(0)->GetWorldPosition();
  const Vector3 own = scripted.Joint(0)->GetWorldPosition();
  // Built in: forward along z. The handler's way: along x only, twice as
  // far; the driver never pulled it back.
  EXPECT_GT(moved.z, 0.3f);
  EXPECT_NEAR(own.z, 0.0f, 1e-5f);
  EXPECT_NEAR(own.x, 2.0f * moved.z, 0.05f * moved.z);
  // The rig sees the character where the handler put it, turned: the
  // motion of the last advance is along the new forward (+x).
  EXPECT_TRUE(SameVectorApprox(scripted.driver->GetRootPosition(), own));
  EXPECT_GT(scripted.driver->GetRootMotionPosition().x, 0.0f);
  EXPECT_NEAR(scripted.driver->GetRootMotionPosition().z, 0.0f, 1e-4f);
  // The entity without the handler had the payload offered (no one took
  // it); the one with the handler was never offered it.
  EXPECT_EQ(body->bodyMotions, 20);
  EXPECT_TRUE(body->heard.empty());
  EXPECT_EQ(listener->bodyMotions, 0);
  EXPECT_EQ(listener->heard, std::vector<std::string>(20, "root motion"));
}

TEST(PoseDriverRootMotionMessage, TheHandlerIsCalledEvenWhenTheDriverDoesNotApplyRootMotion) {
  SharedAssets assets;
  Character c(assets, Vector3(1, 0, 1));
  c.driver->SetApplyRootMotion(false);
  PoseListener* listener = Listen(c, kPoseRootMotionEventBit);
  for (int frame = 0; frame < 5; ++frame) RunFrame({c.driver}, kDt);
  EXPECT_EQ(listener->heard.size(), 5u);
  EXPECT_TRUE(c.Joint(0)->GetWorldPosition() == Vector3(1, 0, 1));
}

TEST(PoseDriverRootMotionMessage, ABodyThatTakesThePayloadMovesTheCharacterInsteadOfTheDriver) {
  SharedAssets assets;
  Character taken(assets, Vector3(0, 0, 0));
  Character left(assets, Vector3(5, 0, 0));
  PoseListener* body = Listen(taken, 0);
  PoseListener* ignoring = Listen(left, 0);
  std::vector<RootMotionRecord> records;
  body->onBodyMotion = [&](RootMotionRecord& record) {
    records.push_back(record);
    // A body that moves half as far, and says so.
    TransformComponent* t = taken.Joint(0);
    t->SetWorldPosition(t->GetWorldPosition() + record.displacement * 0.5f);
    record.handled = 1;
  };
  for (int frame = 0; frame < 15; ++frame) RunFrame({taken.driver, left.driver}, kDt);
  ASSERT_EQ(records.size(), 15u);
  EXPECT_EQ(ignoring->bodyMotions, 15);
  float total = 0.0f;
  for (const RootMotionRecord& r : records) {
    total += r.displacement.z;
    EXPECT_EQ(r.handled, 0);
    EXPECT_NEAR(r.targetRotation.w, 1.0f, 1e-5f);
    EXPECT_GE(r.gravityWeight, 0.0f);
  }
  EXPECT_NEAR(taken.Joint(0)->GetWorldPosition().z, 0.5f * total, 1e-4f);
  EXPECT_NEAR(left.Joint(0)->GetWorldPosition().z, total, 1e-3f);
  // Without applying root motion the payload is not sent.
  taken.driver->SetApplyRootMotion(false);
  RunFrame({taken.driver}, kDt);
  EXPECT_EQ(records.size(), 15u);
}

// --- Catching up -------------------------------------------------------------------

class PlayingRuntime {
 public:
  explicit PlayingRuntime(bool playing) : was_(IsRuntimePlaying()) { SetRuntimePlaying(playing); }
  ~PlayingRuntime() { SetRuntimePlaying(was_); }

 private:
  bool was_;
};

TEST(PoseDriverCatchUp, ACharacterComingIntoViewWhileNoTimePassesIsPosedOnceAndAdvancedTheNextTime) {
  const PlayingRuntime playing(true);
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  auto* boot = testing::AttachNew<MeshRendererComponent>(c.Joint(HumanTestRig::kFoot1)->GetEntity());
  c.driver->SetCullingMode(PoseDriverComponent::kCullByRenderers);
  c.driver->AttachToManager();
  PoseDriverRegistry& registry = *GetPoseDriverRegistry();
  TransformComponent* knee = c.Joint(HumanTestRig::kLowerLeg1);
  const Quaternion rest = knee->GetLocalRotation();
  // Time runs while it is out of view: it advances, unposed.
  for (int frame = 0; frame < 6; ++frame) {
    registry.AdvanceFrame(kDt);
    registry.EvaluateFrame(kDt);
  }
  EXPECT_TRUE(knee->GetLocalRotation() == rest);
  const Vector3 at = c.Joint(0)->GetWorldPosition();
  // Time stops, and a camera sees the boot: the next frame's passes of no
  // time pose it where its graph is, without advancing it.
  boot->GetNode().NotifyBecameVisible();
  registry.AdvanceFrame(0.0f);
  registry.EvaluateFrame(0.0f);
  const Quaternion posed = knee->GetLocalRotation();
  EXPECT_FALSE(posed == rest);
  EXPECT_TRUE(c.Joint(0)->GetWorldPosition() == at);
  // Once posed, frames of no time leave it alone.
  c.SetSpeed(1.0f);
  registry.EvaluateFrame(0.0f);
  EXPECT_TRUE(knee->GetLocalRotation() == posed);
  // Out of view and back in while time still stands: caught up again, now
  // with an advance of no time first, which takes the new speed (the run's
  // knee at the same point of the stride).
  boot->GetNode().NotifyBecameInvisible();
  boot->GetNode().NotifyBecameVisible();
  registry.EvaluateFrame(0.0f);
  EXPECT_FALSE(knee->GetLocalRotation() == posed);
  c.driver->DetachFromManager();
  Character::Detach(boot);
}

TEST(PoseDriverCatchUp, ARendererComingIntoViewWhileTheRuntimeDoesNotPlayCatchesNothingUp) {
  const PlayingRuntime stopped(false);
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  auto* boot = testing::AttachNew<MeshRendererComponent>(c.Joint(HumanTestRig::kFoot1)->GetEntity());
  c.driver->SetCullingMode(PoseDriverComponent::kCullByRenderers);
  c.driver->AttachToManager();
  TransformComponent* knee = c.Joint(HumanTestRig::kLowerLeg1);
  const Quaternion rest = knee->GetLocalRotation();
  boot->GetNode().NotifyBecameVisible();
  EXPECT_TRUE(c.driver->IsVisible());
  GetPoseDriverRegistry()->EvaluateFrame(0.0f);
  EXPECT_TRUE(knee->GetLocalRotation() == rest);
  c.driver->DetachFromManager();
  Character::Detach(boot);
}

}  // namespace
}  // namespace orrery::pose_driver_message_tests
