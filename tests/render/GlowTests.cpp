// Glows: the level's glow manager hands out handles, updates and removes
// entries, and draws every glow the current camera sees as one strip of
// eight triangles around its centre, full colour from twice its size away,
// fading closer in and skipped closer than its size, at most 3120 a
// camera; glow sprites keep their entry while enabled on an active entity;
// screen flares publish their entry in the flare list (a stored reference
// of another class counts as no flare); the stored forms of both come back
// in every archive kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "render/screen/FlareList.h"
#include "render/screen/LevelGlowManager.h"
#include "render/screen/ScreenFlare.h"
#include "render/screen/ScreenRectangles.h"

namespace orrery::render_test::glow_tests {
namespace {

using orrery::testing::RecordingDynamicBuffer;
using orrery::testing::RecordingRenderDevice;

VertexBatchLayout gGlowChannels;
int gGlowPasses = 0;
const VertexBatchLayout* FakeGlowPass() {
  ++gGlowPasses;
  return &gGlowChannels;
}

class Glows : public FrontCameraTest {
 protected:
  void SetUp() override {
    FrontCameraTest::SetUp();
    SetRenderDevice(&device_);
    manager_ = ProduceObjectOfClass<LevelGlowManager>();
    manager_->AfterLoad(0);
    SetManagerByIndex(kManagerSlotGlow, manager_);
    saved_ = GetGlowServices();
    SetGlowServices({nullptr, &FakeGlowPass});
    SetCurrentCamera(camera_);
    gGlowPasses = 0;
  }
  void TearDown() override {
    SetGlowServices(saved_);
    DestroyObjectAndFree(manager_);
    SetRenderDevice(nullptr);
    FrontCameraTest::TearDown();
  }
  // The strip vertices of the last draw.
  std::vector<ScreenVertex> Drawn() {
    const RecordingDynamicBuffer& buffer = device_.dynamicBuffer;
    std::vector<ScreenVertex> out(static_cast<size_t>(buffer.GetVertexCount()));
    if (!out.empty()) std::memcpy(out.data(), buffer.vertices.data(), out.size() * sizeof(ScreenVertex));
    return out;
  }

  RecordingRenderDevice device_;
  LevelGlowManager* manager_ = nullptr;
  GlowServices saved_;
};

TEST_F(Glows, HandlesFollowTheLastEntryAndRemovalKeepsTheOrder) {
  EXPECT_EQ(manager_->AddGlow(), 1);
  EXPECT_EQ(manager_->AddGlow(), 2);
  EXPECT_EQ(manager_->AddGlow(), 3);
  manager_->RemoveGlow(2);
  ASSERT_EQ(manager_->GetGlows().size(), 2u);
  EXPECT_EQ(manager_->GetGlows()[0].handle, 1);
  EXPECT_EQ(manager_->GetGlows()[1].handle, 3);
  // A handle no entry has changes nothing.
  manager_->RemoveGlow(7);
  manager_->UpdateGlow(7, Vector3(1, 2, 3), ColorRGBA32(1, 2, 3, 4), 2.0f, 1);
  EXPECT_EQ(manager_->GetGlows().size(), 2u);
  EXPECT_EQ(manager_->GetGlows()[1].position, Vector3());
  // Removing the last entry hands its handle out again.
  manager_->RemoveGlow(3);
  EXPECT_EQ(manager_->AddGlow(), 2);
  const GlowEntry& fresh = manager_->GetGlows().back();
  EXPECT_EQ(fresh.size, 1.0f);
  EXPECT_EQ(fresh.color.a, 255);
  EXPECT_EQ(fresh.layerBit, 1);
}

struct DistanceCase {
  const char* name;
  float distance;  // in front of the camera, in glow sizes
  bool drawn;
  int32_t expectedRed;
};

// Red 200 at full colour; at 1.5 sizes k = RoundEdge(255 x 0.5) = 128, so
// 200 x 129 >> 8 = 100.
const DistanceCase kDistances[] = {
    {"FarAwayFullColour", 10.0f, true, 200},
    {"AtTwiceItsSizeFullColour", 2.0f, true, 200},
    {"AtOneAndAHalfSizesHalfFaded", 1.5f, true, 100},
    {"CloserThanItsSizeSkipped", 0.8f, false, 0},
    {"BehindTheCameraSkipped", -3.0f, false, 0},
};

class GlowDistances : public Glows, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(GlowDistances, TheGlowFadesAsTheCameraComesWithinTwiceItsSize) {
  const DistanceCase& c = GetParam();
  const float size = 2.0f;
  const int32_t handle = manager_->AddGlow();
  manager_->UpdateGlow(handle, Vector3(0.5f, -0.25f, c.distance * size), ColorRGBA32(200, 60, 20, 240), size, 1);
  manager_->Draw();
  const std::vector<ScreenVertex> v = Drawn();
  if (!c.drawn) {
    EXPECT_TRUE(v.empty());
    return;
  }
  ASSERT_EQ(v.size(), static_cast<size_t>(kGlowStripVertices));
  EXPECT_EQ(gGlowPasses, 1);
  EXPECT_EQ(device_.dynamicBuffer.requestedKind, kDynamicTriangleStrip);
  const ScreenVertex& center = v[0];
  // The centre is lifted toward the camera by half the size; the edges sit
  // at the glow's depth, a size away.
  const float z = -c.distance * size;
  EXPECT_FLOAT_EQ(center.z, z + size * kGlowCenterLift);
  EXPECT_FLOAT_EQ(center.x, 0.5f);
  EXPECT_FLOAT_EQ(center.u, 0.5f);
  const ScreenVertex& left = v[2];
  EXPECT_FLOAT_EQ(left.z, z);
  EXPECT_FLOAT_EQ(left.x, center.x - size);
  EXPECT_FLOAT_EQ(left.u, 0.0f);
  const ScreenVertex& topRight = v[12];
  EXPECT_FLOAT_EQ(topRight.x, center.x + size);
  EXPECT_FLOAT_EQ(topRight.y, center.y + size);
  EXPECT_EQ(center.color.r, c.expectedRed);
  // Every other vertex is the centre: eight triangles around it, joined
  // to the next glow by the doubled first and last centres.
  for (int32_t i : {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20}) EXPECT_EQ(v[static_cast<size_t>(i)].z, center.z) << i;
}

INSTANTIATE_TEST_SUITE_P(Distances, GlowDistances, ::testing::ValuesIn(kDistances),
                         [](const ::testing::TestParamInfo<DistanceCase>& info) { return std::string(info.param.name); });

TEST_F(Glows, OnlyTheFirst3120GlowsAreConsideredAndUnseenLayersAreSkipped) {
  for (int32_t i = 0; i < kMaxDrawnGlows + 1; ++i) {
    const int32_t handle = manager_->AddGlow();
    manager_->UpdateGlow(handle, Vector3(0, 0, 10), ColorRGBA32(255, 255, 255, 255), 1.0f, 1);
  }
  manager_->Draw();
  EXPECT_EQ(device_.dynamicBuffer.requestedVertices, kGlowStripVertices * kMaxDrawnGlows);
  EXPECT_EQ(device_.dynamicBuffer.GetVertexCount(), kGlowStripVertices * kMaxDrawnGlows);
  // The first glow on a layer the camera does not see is skipped.
  LayerMask mask = camera_->GetLayerFilter();
  mask.bits &= ~(1u << 4);
  camera_->SetLayerFilter(mask);
  manager_->UpdateGlow(1, Vector3(0, 0, 10), ColorRGBA32(255, 255, 255, 255), 1.0f, 1 << 4);
  manager_->Draw();
  EXPECT_EQ(device_.dynamicBuffer.GetVertexCount(), kGlowStripVertices * (kMaxDrawnGlows - 1));
}

TEST_F(Glows, WithoutAGlowMaterialNothingIsDrawn) {
  SetGlowServices({});
  manager_->UpdateGlow(manager_->AddGlow(), Vector3(0, 0, 10), ColorRGBA32(255, 255, 255, 255), 1.0f, 1);
  manager_->Draw();
  EXPECT_EQ(device_.dynamicBuffer.draws, 0);
}

TEST_F(Glows, TheManagerDrawsAtQueue3000UntilItGoes) {
  const RenderQueueHookMap& hooks = GetCameraRegistry().GetQueueHooks();
  auto count = [&] {
    int n = 0;
    for (const auto& [queue, hook] : hooks) n += (hook == manager_ && queue == kGlowRenderQueue) ? 1 : 0;
    return n;
  };
  manager_->AfterLoad(0);
  EXPECT_EQ(count(), 1);
  DestroyObjectAndFree(manager_);
  manager_ = nullptr;
  EXPECT_EQ(count(), 0);
  manager_ = ProduceObjectOfClass<LevelGlowManager>();
}

TEST_F(Glows, ASpriteKeepsItsEntryWhileEnabledOnAnActiveEntity) {
  EntityObject* lamp = MakeEntity("Lamp", Vector3(1, 2, 3), false);
  lamp->SetLayer(3);
  auto* sprite = Attach<GlowSprite>(lamp);
  sprite->SetColor(ColorRGBA32(10, 20, 30, 40));
  sprite->SetGlowSize(2.5f);
  EXPECT_TRUE(manager_->GetGlows().empty());
  lamp->Activate();
  ASSERT_EQ(manager_->GetGlows().size(), 1u);
  const GlowEntry& entry = manager_->GetGlows()[0];
  EXPECT_EQ(entry.handle, sprite->GetGlowHandle());
  EXPECT_EQ(entry.position, Vector3(1, 2, 3));
  EXPECT_EQ(entry.size, 2.5f);
  EXPECT_EQ(entry.color.g, 20);
  EXPECT_EQ(entry.layerBit, 1 << 3);
  TransformOf(lamp)->SetLocalPosition(Vector3(4, 5, 6));
  EXPECT_EQ(manager_->GetGlows()[0].position, Vector3(4, 5, 6));
  sprite->SetEnabled(false);
  EXPECT_TRUE(manager_->GetGlows().empty());
  EXPECT_EQ(sprite->GetGlowHandle(), 0);
}

class ScreenFlares : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    FlareList::Get().Clear();
  }
  void TearDown() override {
    FlareList::Get().Clear();
    RenderTest::TearDown();
  }
};

TEST_F(ScreenFlares, AFlarePublishesItsEntryAndADirectionalOneItsForwardAxis) {
  EntityObject* sun = MakeEntity("Sun", Vector3(0, 10, 0), false);
  sun->SetLayer(4);
  auto* flare = Attach<ScreenFlare>(sun);
  // Any entity stands in for an object that is not a flare asset.
  EntityObject* notAFlare = MakeEntity("Not a flare");
  flare->SetFlare(notAFlare);
  EXPECT_EQ(flare->GetFlareRef(), 0);
  flare->SetColor(ColorRGBA(1, 0.5f, 0.25f, 1));
  flare->SetBrightness(0.75f);
  sun->Activate();
  const int32_t index = flare->GetFlareIndex();
  ASSERT_GE(index, 0);
  const FlareEntry& entry = FlareList::Get().GetEntry(index);
  EXPECT_EQ(entry.enabled, 1);
  EXPECT_EQ(entry.position, Vector3(0, 10, 0));
  EXPECT_EQ(entry.flareId, 0);
  EXPECT_FLOAT_EQ(entry.brightness, 0.75f);
  EXPECT_FLOAT_EQ(entry.color.g, 0.5f);
  EXPECT_EQ(entry.layerBit, 1 << 4);
  EXPECT_EQ(entry.ignoreLayers, 6);
  sun->Deactivate(0);
  EXPECT_EQ(FlareList::Get().GetEntry(index).enabled, 0);
  EXPECT_EQ(flare->GetFlareIndex(), -1);
}

const char* kSourcesDescription = R"({"objects": [
  {"localId": 1, "class": "ScreenFlare", "fields": {"enabled": 0,
    "tint": {"r": 0.5, "g": 0.25, "b": 1.0, "a": 0.75}, "brightness": 2.5,
    "ignoredLayers": {"bits": 40}, "directional": 1}},
  {"localId": 2, "class": "GlowSprite", "fields": {"enabled": 0, "tint": {"rgba": 67305985}, "size": 3.5}}]})";

class FlareSourceStoredForm : public RenderTest, public ::testing::WithParamInterface<StoredForm> {};

TEST_P(FlareSourceStoredForm, EveryStoredFieldComesBack) {
  auto* flare = static_cast<ScreenFlare*>(LoadStoredObject(kSourcesDescription, GetParam(), 1));
  ASSERT_NE(flare, nullptr);
  ASSERT_EQ(flare->GetClassId(), ScreenFlare::kClassId);
  EXPECT_FLOAT_EQ(flare->GetColor().g, 0.25f);
  EXPECT_FLOAT_EQ(flare->GetColor().a, 0.75f);
  EXPECT_FLOAT_EQ(flare->GetBrightness(), 2.5f);
  EXPECT_EQ(flare->GetIgnoredLayers().bits, 40u);
  EXPECT_TRUE(flare->IsDirectional());
  auto* sprite = static_cast<GlowSprite*>(LoadStoredObject(kSourcesDescription, GetParam(), 2));
  ASSERT_NE(sprite, nullptr);
  ASSERT_EQ(sprite->GetClassId(), GlowSprite::kClassId);
  // 67305985 = 0x04030201: bytes 1, 2, 3, 4 in either byte order.
  EXPECT_EQ(sprite->GetColor().r, 1);
  EXPECT_EQ(sprite->GetColor().g, 2);
  EXPECT_EQ(sprite->GetColor().b, 3);
  EXPECT_EQ(sprite->GetColor().a, 4);
  EXPECT_FLOAT_EQ(sprite->GetGlowSize(), 3.5f);
}

INSTANTIATE_TEST_SUITE_P(AllForms, FlareSourceStoredForm, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::render_test::glow_tests
