// Which pass moves sound in 3D: a receiver or emitter whose entity, or an
// entity up its parent chain, has a rigid body follows it in the fixed step;
// the others in the frame's update. An emitter on a body gives the engine
// the body's velocity; one without a body the velocity of its movement over
// the frame.
#include <gtest/gtest.h>

#include <string>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundReceiverComponent.h"
#include "audio/engine/system/AudioSystemParts.h"
#include "audio/engine/channel/PlaybackHarness.h"
#include "core/time/FrameTimeManager.h"
#include "physics/PhysicsTestObjectModel.h"
#include "physics/PhysicsWorld.h"

namespace orrery::sound_update_pass_tests {
namespace {

using physics_test::LevelDescription;
using physics_test::Ref;
using sound_test::Hex;

// Where the rigid body goes relative to the entity that carries the sound component. kParent puts
// it on a second entity above, so a search of the component's own entity alone would miss it.
enum class BodyAt { kNone, kOwnEntity, kParent };

// Fixture that adds a physics world to the sound level and builds the entities the tests move.
// TearDown undoes SetUp in reverse: the sound level goes first, then the world.
class SoundWithBodies : public sound_test::SoundLevel {
 protected:
  void SetUp() override {
    physics_test::EnsurePhysicsLevelObjectModel();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    world_ = ProduceObjectOfClass<PhysicsWorld>();
    world_->Reset();
    world_->AfterLoad(kAfterLoadDefault);
    // The world takes its manager slot before the sound level is set up, so the slot is already
    // filled when a test loads bodies.
    SetManagerByIndex(kManagerSlotPhysics, world_);
    SoundLevel::SetUp();
  }
  void TearDown() override {
    SoundLevel::TearDown();
    // The slot is cleared before the world is destroyed, so it does not hold a pointer to a freed
    // object in between.
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world_);
  }
  // An entity at `position`, with a body on it, on its parent, or none;
  // returns the entity's transform.
  static int32_t Placed(LevelDescription& level, const char* name, const Vector3& position, BodyAt body) {
    if (body == BodyAt::kParent) {
      // The rig stands at the origin, so the child's position under it is also its world position
      // and all three cases start from the same point.
      const int32_t rig = level.Entity(std::string(name) + " rig", Vector3(0.0f, 0.0f, 0.0f));
      level.Body(rig);
      return level.Entity(name, position, Vector3::One(), rig);
    }
    const int32_t transform = level.Entity(name, position);
    if (body == BodyAt::kOwnEntity) level.Body(transform);
    return transform;
  }
  // Adds a sound asset and returns its local id for an emitter's clip reference. It is marked
  // threeD because the tests read the channel's 3D position and velocity.
  static int32_t Clip(LevelDescription& level) {
    const int32_t id = level.next();
    level.Other({{"localId", id},
                 {"class", "SoundAsset"},
                 {"fields", {{"name", "Hum"}, {"soundType", kClipTypeWave}, {"threeD", 1}, {"loadType", 0},
                             {"audioBytes", Hex(testing::Wave16(testing::Constant(48000, 8000), 1))}}}});
    return id;
  }
  TransformComponent* TransformAt(int32_t localId) { return Get<TransformComponent>(localId); }
  AudioChannel* Channel(AudioChannelHandle handle) {
    AudioChannel* channel = nullptr;
    // EXPECT rather than ASSERT, because gtest's fatal macros return without a value and need a
    // void function. The test goes on after a failure here.
    EXPECT_EQ(AudioCheckChannel(handle, &channel), kAudioOk);
    return channel;
  }
  static Vector3 Of(const float v[3]) { return Vector3(v[0], v[1], v[2]); }

  PhysicsWorld* world_ = nullptr;
};

struct PassCase {
  const char* name;
  BodyAt body;
};

class ReceiverPass : public SoundWithBodies, public ::testing::WithParamInterface<PassCase> {};

TEST_P(ReceiverPass, TheListenerMovesInThePassOfItsEntity) {
  // Both body cases expect the same pass: a body on the parent counts as much as one on the entity
  // itself.
  const bool fixed = GetParam().body != BodyAt::kNone;
  LevelDescription level;
  const int32_t camera = Placed(level, "Camera", Vector3(1.0f, 2.0f, 3.0f), GetParam().body);
  const int32_t receiver = level.Component(camera, SoundReceiverComponent::kClassId, "SoundReceiverComponent", {{"enabled", 1}});
  Load(level);
  ASSERT_EQ(manager_->GetFirstReceiver(), Get<SoundReceiverComponent>(receiver));
  // Both passes run once before the first check, so the starting position has reached the listener
  // whichever pass moves it.
  manager_->Update();
  manager_->FixedUpdate();
  // Held by reference: the later checks read the same listener again after each pass without
  // fetching it anew.
  const AudioListener& listener = manager_->GetSystem()->GetListener(0);
  const Vector3 start(1.0f, 2.0f, 3.0f);
  EXPECT_EQ(Vector3(listener.position.x, listener.position.y, listener.position.z), start);

  const Vector3 moved(-4.0f, 0.5f, 7.0f);
  TransformAt(camera)->SetWorldPosition(moved);
  // The frame's update runs alone here to tell the cases apart: without a body the listener is
  // already at (-4, 0.5, 7), with one it is still at (1, 2, 3).
  manager_->Update();
  const Vector3 afterFrame(listener.position.x, listener.position.y, listener.position.z);
  EXPECT_EQ(afterFrame, fixed ? start : moved);
  // After the fixed step both kinds stand at the new position. Without a body this also shows that
  // the fixed step does not put the listener back.
  manager_->FixedUpdate();
  EXPECT_EQ(Vector3(listener.position.x, listener.position.y, listener.position.z), moved);
}

INSTANTIATE_TEST_SUITE_P(Bodies, ReceiverPass,
                         ::testing::Values(PassCase{"NoBody", BodyAt::kNone}, PassCase{"BodyOnItsEntity", BodyAt::kOwnEntity},
                                           PassCase{"BodyOnAParent", BodyAt::kParent}),
                         [](const auto& info) { return std::string(info.param.name); });

class EmitterPass : public SoundWithBodies, public ::testing::WithParamInterface<PassCase> {};

TEST_P(EmitterPass, ThePositionReachesTheChannelInThePassOfItsEntity) {
  const bool fixed = GetParam().body != BodyAt::kNone;
  LevelDescription level;
  const int32_t clip = Clip(level);
  const int32_t source = Placed(level, "Source", Vector3(0.0f, 0.0f, 5.0f), GetParam().body);
  // The emitter loops so that its channel stays in use through the passes that follow; the test
  // keeps a raw channel pointer across them.
  const int32_t emitter = level.Component(source, SoundEmitterComponent::kClassId, "SoundEmitterComponent",
                                          {{"clip", Ref(clip)}, {"enabled", 1}, {"loop", 1}});
  Load(level);
  manager_->Update();
  manager_->FixedUpdate();
  SoundEmitterComponent* e = Get<SoundEmitterComponent>(emitter);
  ASSERT_TRUE(e->IsPlaying());
  AudioChannel* channel = Channel(e->GetChannel());
  ASSERT_NE(channel, nullptr);
  const Vector3 moved(2.0f, -1.0f, 9.0f);
  TransformAt(source)->SetWorldPosition(moved);
  manager_->Update();
  // Comparing the equality with !fixed checks both directions: without a body the position must
  // have arrived, and with one it must not have arrived yet.
  EXPECT_EQ(Of(channel->position3d) == moved, !fixed);
  manager_->FixedUpdate();
  EXPECT_EQ(Of(channel->position3d), moved);
}

INSTANTIATE_TEST_SUITE_P(Bodies, EmitterPass,
                         ::testing::Values(PassCase{"NoBody", BodyAt::kNone}, PassCase{"BodyOnItsEntity", BodyAt::kOwnEntity},
                                           PassCase{"BodyOnAParent", BodyAt::kParent}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundWithBodies, AnEmitterOnABodyGivesTheBodysVelocityNotItsMovement) {
  LevelDescription level;
  const int32_t clip = Clip(level);
  const int32_t source = Placed(level, "Falling", Vector3(0.0f, 10.0f, 0.0f), BodyAt::kOwnEntity);
  const int32_t emitter = level.Component(source, SoundEmitterComponent::kClassId, "SoundEmitterComponent",
                                          {{"clip", Ref(clip)}, {"enabled", 1}, {"loop", 1}});
  Load(level);
  manager_->Update();  // the scheduled play starts
  SoundEmitterComponent* e = Get<SoundEmitterComponent>(emitter);
  ASSERT_TRUE(e->IsPlaying());
  auto* rigid = dynamic_cast<RigidBodyComponent*>(e->GetEntity()->FindComponentOfClass(RigidBodyComponent::kClassId));
  ASSERT_NE(rigid, nullptr);
  const Vector3 velocity(1.5f, -9.0f, 0.25f);
  rigid->SetVelocity(velocity);
  // Confirms that the body returns exactly the velocity it was given, so a mismatch at the end can
  // only arise between the body and the channel.
  ASSERT_EQ(rigid->GetVelocity(), velocity);
  // A jump that as movement would be a speed of 3 x the frame rate.
  TransformAt(source)->SetWorldPosition(Vector3(3.0f, 10.0f, 0.0f));
  // Only the fixed step runs after the jump. The channel must then hold (1.5, -9, 0.25) and no
  // trace of the 3 units moved along x.
  manager_->FixedUpdate();
  EXPECT_EQ(Of(Channel(e->GetChannel())->velocity3d), velocity);
}

TEST_F(SoundWithBodies, AnEmitterWithoutABodyGivesItsMovementOverTheFrame) {
  LevelDescription level;
  const int32_t clip = Clip(level);
  const int32_t source = Placed(level, "Carried", Vector3(0.0f, 1.0f, 2.0f), BodyAt::kNone);
  const int32_t emitter = level.Component(source, SoundEmitterComponent::kClassId, "SoundEmitterComponent",
                                          {{"clip", Ref(clip)}, {"enabled", 1}, {"loop", 1}});
  Load(level);
  // This update starts the sound and also fixes the position from which the next update measures
  // the movement.
  manager_->Update();
  SoundEmitterComponent* e = Get<SoundEmitterComponent>(emitter);
  ASSERT_TRUE(e->IsPlaying());
  const Vector3 step(0.5f, 0.0f, -0.25f);
  TransformAt(source)->SetWorldPosition(Vector3(0.0f, 1.0f, 2.0f) + step);
  manager_->Update();
  FrameTimeManager* time = GetFrameTimeManager();
  // Without a time manager the expectation falls back on the default rate. With an inverse delta
  // of 50, for example, the step (0.5, 0, -0.25) would give the velocity (25, 0, -12.5).
  const float inverseDelta = time != nullptr ? time->GetFrame().inverseDelta : FrameTimeManager::kDefaultInverseDelta;
  const Vector3 got = Of(Channel(e->GetChannel())->velocity3d);
  EXPECT_FLOAT_EQ(got.x, step.x * inverseDelta);
  EXPECT_FLOAT_EQ(got.y, 0.0f);
  EXPECT_FLOAT_EQ(got.z, step.z * inverseDelta);
}

}  // namespace
}  // namespace orrery::sound_update_pass_tests
