// Shadow maps, cascades and casters without a device: map sizes, split
// distances, which renderers a directional light's caster volume keeps
// (counted), which cascade each caster is drawn into, and the stable fit's
// whole-texel steps as the camera moves.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "render/RendererScene.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/camera/TransientRenderNode.h"
#include "render/lighting/LightManager.h"
#include "render/loop/RenderLoopServices.h"
#include "render/shadows/ShadowCasters.h"
#include "render/shadows/ShadowMaps.h"
#include "render/shadows/ShadowServices.h"

namespace orrery::render_test::shadow_tests {
namespace {

// --- Split distances ---

struct SplitCase {
  const char* name;
  int32_t count;
  // Four cascades have five borders, counting the start and the end of the range. With fewer
  // cascades the rest stays zero and is not compared.
  float distances[5];
};
// Lets GoogleTest name the case in its messages instead of printing its bytes.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class CascadeSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CascadeSplits, DivideTheShadowRangeAtTheFixedRatios) {
  const SplitCase& c = GetParam();
  float distances[5] = {};
  float ratios[5] = {};
  // The range from 2 to 102 is 100 long, so a split distance minus 2 reads as a percentage: 27 is
  // 25 percent of the way.
  ComputeCascadeSplits(2.0f, 102.0f, c.count, distances, ratios);
  // Runs to count inclusive, since count cascades have count + 1 borders.
  for (int32_t i = 0; i <= c.count; ++i) EXPECT_NEAR(distances[i], c.distances[i], 1e-3f) << "split " << i;
  EXPECT_EQ(ratios[0], 0.0f);
  EXPECT_EQ(ratios[c.count], 1.0f);
}

// Four cascades split at 6.7, 20 and 46.7 percent. The ratios are these rounded values and not
// exact fifteenths: 1/15 would give 8.667, which is off from 8.7 by more than the tolerance of
// 0.001.
INSTANTIATE_TEST_SUITE_P(Counts, CascadeSplits,
                         ::testing::Values(SplitCase{"One", 1, {2, 102}},
                                           SplitCase{"Two", 2, {2, 27, 102}},
                                           SplitCase{"Four", 4, {2, 8.7f, 22, 48.7f, 102}}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// --- Map sizes ---

class ShadowMapSizes : public FrontCameraTest {
 protected:
  // The capabilities belong to the whole process, so the real values are saved before they are
  // overwritten. The 256 MB bring in the low-memory caps of 2048 for a directional light and 1024
  // for a spot light, while the texture limits of 8192 lie above all expected sizes and do not
  // interfere.
  void SetUp() override {
    FrontCameraTest::SetUp();
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    savedCaps_[0] = caps.videoMemoryMB;
    savedCaps_[1] = static_cast<float>(caps.maxTextureSize);
    savedCaps_[2] = static_cast<float>(caps.maxCubeMapSize);
    caps.videoMemoryMB = 256.0f;
    caps.maxTextureSize = 8192;
    caps.maxCubeMapSize = 8192;
  }
  // Puts the saved limits back before the base class tears down. They pass through floats, which
  // hold whole numbers of this size exactly.
  void TearDown() override {
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    caps.videoMemoryMB = savedCaps_[0];
    caps.maxTextureSize = static_cast<int32_t>(savedCaps_[1]);
    caps.maxCubeMapSize = static_cast<int32_t>(savedCaps_[2]);
    FrontCameraTest::TearDown();
  }
  float savedCaps_[3] = {};
};

TEST_F(ShadowMapSizes, FollowTheViewportTheLightsRectangleAndTheResolution) {
  EntityObject* entity = MakeEntity("Lamp", Vector3(0, 0, 5), false);
  auto* light = Attach<LightComponent>(entity);
  entity->Activate();
  LightCullContext context;
  context.viewportWidth = 768.0f;
  context.viewportHeight = 512.0f;
  // rect is the light's rectangle as a fraction of the viewport, and sizeShift halves the map once
  // for each step: 2048 with a shift of 3 gives 2048 >> 3 = 256.
  struct Case {
    int32_t type;
    Rect rect;
    int32_t sizeShift;
    int32_t expected;
  };
  const Case cases[] = {
      // 768 x 1.9 = 1459 -> 2048, capped at 2048 with little video memory.
      {kLightDirectional, Rect(), 0, 2048},
      {kLightDirectional, Rect(), 1, 1024},
      // Resolution 0 divides by 8 before the minimum applies.
      {kLightDirectional, Rect(), 3, 256},
      // Half the screen wide: 2 x 384 = 768 -> 1024 (the low cap).
      {kLightSpot, Rect(0, 0, 0.5f, 0.25f), 0, 1024},
      {kLightSpot, Rect(0, 0, 0.1f, 0.1f), 0, 256},
      // A tiny light still gets 16 x 16.
      {kLightSpot, Rect(0, 0, 0.001f, 0.001f), 3, 16},
      {kLightPoint, Rect(0, 0, 0.5f, 0.5f), 0, 512},
      {kLightPoint, Rect(0, 0, 0.001f, 0.001f), 0, 16},
  };
  // Sizes round up to a power of two, taken from the longer side. For the spot light a tenth of
  // the screen wide, 2 × 76.8 = 153.6 becomes 256. A point light gets half the size of a spot
  // light of the same width, 512 against 1024 at half the screen.
  for (const Case& c : cases) {
    light->SetType(c.type);
    light->SetScreenRect(c.rect);
    context.sizeShift = c.sizeShift;
    EXPECT_EQ(GetShadowMapSize(*light, context), c.expected) << "type " << c.type << " shift " << c.sizeShift;
  }
  // A viewport or rectangle of any size (content and scripts shape them)
  // stays within the caps.
  context.viewportWidth = 3.0e38f;
  // A NaN fails every ordered comparison, and turning a NaN or too large a float into an integer
  // is undefined in C++. The size therefore has to be bounded while it is still a float, and the
  // result must be the ordinary cap.
  context.viewportHeight = std::nanf("");
  context.sizeShift = 0;
  light->SetType(kLightDirectional);
  EXPECT_EQ(GetShadowMapSize(*light, context), 2048);
  light->SetType(kLightSpot);
  // 1e30 times the width of 3e38 overflows a float to infinity, so this covers an infinite width
  // as well.
  light->SetScreenRect(Rect(0, 0, 1e30f, 1e30f));
  EXPECT_EQ(GetShadowMapSize(*light, context), 1024);
}

// --- Keywords ---

std::map<std::string, bool>& KeywordStates() {
  // A map keeps its keys sorted, so the keywords read back from it come in alphabetical order
  // whatever order they were set in.
  static std::map<std::string, bool> states;
  return states;
}
// Keeps the last state of each keyword. One that was switched off stays in the map as false, which
// lets the test count how many were touched.
void RecordKeyword(const char* name, bool on) { KeywordStates()[name] = on; }
// Reports the stable fit as the quality setting. The directional cases expect
// SHADE_CASCADE_SPHERES under it.
int32_t StableFit() { return 1; }

struct KeywordCase {
  const char* name;
  int32_t lightType;
  int32_t shadowType;
  bool screenSpace;
  bool softAllowed;
  // Must be in alphabetical order, because it is compared with a list read from a sorted map.
  std::vector<std::string> on;
};
void PrintTo(const KeywordCase& c, std::ostream* out) { *out << c.name; }

class ShadowKeywords : public ::testing::TestWithParam<KeywordCase> {
 protected:
  // The services are process-wide tables of function pointers. Each is built from an empty one
  // with a single hook filled in, and the keyword record is emptied so that it reflects this test
  // alone.
  void SetUp() override {
    ShadowServices shadows;
    shadows.setKeyword = &RecordKeyword;
    SetShadowServices(shadows);
    LightServices lights;
    lights.qualityShadowProjection = &StableFit;
    SetLightServices(lights);
    KeywordStates().clear();
  }
  void TearDown() override {
    SetShadowServices(ShadowServices{});
    SetLightServices(LightServices{});
  }
  static std::vector<std::string> OnNow() {
    std::vector<std::string> on;
    for (const auto& [name, state] : KeywordStates())
      if (state) on.push_back(name);
    return on;
  }
};

TEST_P(ShadowKeywords, SelectTheReceiversVariantAndResetToNoShadows) {
  const KeywordCase& c = GetParam();
  SetShadowKeywords(c.lightType, c.shadowType, c.screenSpace, c.softAllowed);
  // Compares the whole set of keywords that are on, so one left on by mistake fails as surely as a
  // missing one. SHADE_NEVER must be off here.
  EXPECT_EQ(OnNow(), c.on);
  ResetShadowKeywords();
  EXPECT_EQ(OnNow(), std::vector<std::string>{"SHADE_NEVER"});
  // Between them the two calls must have set every shadow keyword at least once. One that neither
  // touched could keep the state an earlier light gave it.
  EXPECT_EQ(KeywordStates().size(), static_cast<size_t>(kShadowKeywordCount));
}

// With soft shadows not allowed, a soft light must end up with the same keywords as a hard one:
// SHADE_FILTER is missing from that case.
INSTANTIATE_TEST_SUITE_P(
    Lights, ShadowKeywords,
    ::testing::Values(
        KeywordCase{"CollectedSun", kLightDirectional, kShadowsHard, true, true,
                    {"SHADE_CASCADE_SPHERES", "SHADE_GATHERED"}},
        KeywordCase{"SoftCollectedSun", kLightDirectional, kShadowsSoft, true, true,
                    {"SHADE_CASCADE_SPHERES", "SHADE_FILTER", "SHADE_GATHERED"}},
        KeywordCase{"SoftSunWhereSoftIsNotAllowed", kLightDirectional, kShadowsSoft, true, false,
                    {"SHADE_CASCADE_SPHERES", "SHADE_GATHERED"}},
        KeywordCase{"SpotMap", kLightSpot, kShadowsHard, false, true, {"SHADE_PROJECTED"}},
        KeywordCase{"SoftSpotMap", kLightSpot, kShadowsSoft, false, true, {"SHADE_FILTER", "SHADE_PROJECTED"}},
        KeywordCase{"PointCube", kLightPoint, kShadowsHard, false, true, {"SHADE_SPHERE"}}),
    [](const ::testing::TestParamInfo<KeywordCase>& info) { return info.param.name; });

// --- Casters of a directional light ---

ObjectBase* ResolveAny(InstanceId id) {
  // The address of the static is used as a token for "some material". It is not an ObjectBase and
  // must not be dereferenced; callers may only compare it with null. An id of 0 still resolves to
  // nothing.
  static int sentinel;
  return id != 0 ? reinterpret_cast<ObjectBase*>(&sentinel) : nullptr;
}
bool AlwaysCasts(ObjectBase*) { return true; }
int32_t Quality2Cascades() { return 2; }
int32_t QualityStableFit() { return 1; }
int32_t QualityCloseFit() { return 0; }
float QualityShadowDistance50() { return 50.0f; }

class DirectionalCasters : public FrontCameraTest {
 protected:
  // Works on a copy of the loop services and replaces two hooks, so the others keep working, and
  // TearDown puts the saved set back. With no default material, a renderer without a material of
  // its own has nothing to cast with.
  void SetUp() override {
    FrontCameraTest::SetUp();
    savedLoop_ = GetRenderLoopServices();
    RenderLoopServices loop = savedLoop_;
    loop.resolveMaterial = &ResolveAny;
    loop.defaultMaterial = nullptr;
    SetRenderLoopServices(loop);
    ShadowServices shadows;
    shadows.hasShadowCasterPass = &AlwaysCasts;
    shadows.qualityShadowCascades = &Quality2Cascades;
    SetShadowServices(shadows);
    LightServices lights;
    lights.qualityShadowDistance = &QualityShadowDistance50;
    lights.qualityShadowProjection = &QualityCloseFit;
    SetLightServices(lights);
    // The sun shines straight down (+z of the light turned to -y).
    EntityObject* sun = MakeEntity("Sun", Vector3(), false);
    // A quarter turn about x: the sine and cosine of 45 degrees are both 0.7071.
    TransformOf(sun)->SetLocalRotation(Quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f));
    light_ = Attach<LightComponent>(sun);
    light_->SetType(kLightDirectional);
    light_->SetShadowType(kShadowsHard);
    sun->Activate();
  }
  void TearDown() override {
    SetRenderLoopServices(savedLoop_);
    SetShadowServices(ShadowServices{});
    SetLightServices(LightServices{});
    FrontCameraTest::TearDown();
  }

  // Uses the renderer's own instance id as its material. ResolveAny accepts any id but 0, so that
  // is enough to give the renderer a caster pass.
  TestRenderer* Caster(const char* name, const Vector3& position, float halfSize = 0.5f) {
    TestRenderer* renderer = MakeRenderer(name, position, halfSize);
    renderer->SetSingleMaterialSlot();
    renderer->SetMaterialAt(0, ObjectRef(renderer->GetInstanceId()));
    return renderer;
  }

  // Rebuilds context_, casters_ and passes_ from the current camera and light, and resets bounds,
  // so it can be called again after a change. Tests that cull, draw or fit cascades afterwards
  // depend on what it leaves in these members.
  std::vector<std::string> Collect(MinMaxBox& bounds) {
    BuildLightCullContext(*camera_, camera_->GetPosition(), context_);
    casters_.Clear();
    passes_.Clear();
    bounds.InitEmpty();
    CollectShadowCasters(*light_, bounds, casters_, passes_, context_, true);
    std::vector<std::string> names;
    for (const ShadowCaster& caster : casters_) {
      // A caster knows its node but not its entity, so the name is found by comparing node
      // addresses. The names come out in the order of the caster list.
      for (EntityObject* entity : entities_) {
        auto* renderer = entity->FindComponentOfClass(TestRenderer::kClassId);
        if (renderer != nullptr && &static_cast<TestRenderer*>(renderer)->GetNode() == caster.node) {
          names.push_back(entity->GetName());
        }
      }
    }
    return names;
  }

  RenderLoopServices savedLoop_;
  LightComponent* light_ = nullptr;
  LightCullContext context_;
  ShadowCasterList casters_{kLabelDefault};
  ShadowCasterPassList passes_{kLabelDefault};
};

TEST_F(DirectionalCasters, CastersThatCanShadowTheViewAreKeptAndTheRestCulled) {
  // The camera looks along +z from the origin, 90 degrees wide, near 1;
  // shadows reach 50.
  Caster("in view", Vector3(0, 0, 20));
  // Above the view: its shadow falls into it.
  Caster("above the view", Vector3(0, 40, 20));
  // Below the view, behind the camera and beyond the shadow distance:
  // nothing it throws can be seen.
  Caster("below the view", Vector3(0, -40, 20));
  // The light shines straight down, so a shadow keeps the x and z of its caster. One at z -20 or z
  // 80 can never fall between the camera and the shadow distance of 50.
  Caster("behind the camera", Vector3(0, 0, -20));
  Caster("beyond the shadow distance", Vector3(0, 0, 80));
  TestRenderer* off = Caster("casts no shadow", Vector3(0, 0, 10));
  // This renderer and the lightmapped one stand at z 10 in plain view. Position would keep them,
  // so it is the flag and the lightmap index that must exclude them.
  off->GetNode().castShadows = 0;
  TestRenderer* lightmapped = Caster("lightmapped", Vector3(2, 0, 10));
  lightmapped->GetNode().SetLightmapIndex(3);
  // Made without Caster, so it has no material for the caster pass to come from.
  MakeRenderer("without a caster pass", Vector3(-2, 0, 10));

  MinMaxBox bounds;
  const std::vector<std::string> names = Collect(bounds);
  EXPECT_EQ(names, (std::vector<std::string>{"in view", "above the view"}));
  // One pass for each of the two casters.
  EXPECT_EQ(passes_.Size(), 2u);
  // Only the caster inside the view grows the casters' bounds.
  ASSERT_TRUE(bounds.IsValid());
  // The caster in view covers y -0.5 to 0.5. Had the one at y 40 been included, the upper limit
  // would be 40.5 and the depth range of the map would be stretched for nothing.
  EXPECT_NEAR(bounds.min.y, -0.5f, 1e-4f);
  EXPECT_NEAR(bounds.max.y, 0.5f, 1e-4f);
}

TEST_F(DirectionalCasters, ALightOnNoLayerOfTheCameraHasNoCasters) {
  Caster("in view", Vector3(0, 0, 20));
  // An empty filter leaves the light no layer in common with the camera, so even a caster in plain
  // view is not collected.
  light_->SetLayerFilter(LayerMask{0});
  MinMaxBox bounds;
  EXPECT_TRUE(Collect(bounds).empty());
}

TEST_F(DirectionalCasters, WithOneCascadeAndCloseFitEveryCasterKeepsMaskOne) {
  Caster("near", Vector3(0, -1, 4));
  Caster("far", Vector3(0, -5, 40));
  MinMaxBox bounds;
  Collect(bounds);
  ASSERT_EQ(casters_.Size(), 2u);
  ShadowCascade cascades[1];
  // Marks the cascade as usable without running the fit, as the test is about the masks alone.
  cascades[0].fitted = 1;
  CullCascadeCasters(casters_, cascades, 1, Matrix4x4::Identity(), Vector3(0, -1, 0), context_);
  // Bit k of the mask stands for cascade k. With a single cascade both casters get bit 0, whether
  // they stand at z 4 or z 40.
  for (const ShadowCaster& caster : casters_) EXPECT_EQ(caster.cascadeMask, 1u);
}

// Each cascade draws the casters of its mask; the frame statistics count
// every caster drawn while they are collected, and nothing otherwise.
TEST_F(DirectionalCasters, DrawnCastersAreCountedInTheFrameStatistics) {
  Caster("near", Vector3(0, -1, 4));
  Caster("far", Vector3(0, -5, 40));
  Caster("both", Vector3(1, -3, 20));
  MinMaxBox bounds;
  Collect(bounds);
  ASSERT_EQ(casters_.Size(), 3u);
  testing::RecordingRenderDevice device;
  SetRenderDevice(&device);
  // Sets the masks by hand: the first caster goes to cascade 0, the second to cascade 1, and the
  // third, with 1 | 2 = 3, to both.
  casters_[0].cascadeMask = 1;
  casters_[1].cascadeMask = 2;
  casters_[2].cascadeMask = 3;
  const Vector3 down(0, -1, 0);
  device.ResetFrameStats();
  // Starts the collecting of statistics; draws before this or after EndFrameTiming leave the
  // counters as they are.
  device.BeginFrameTiming();
  EXPECT_EQ(DrawShadowCasters(down, 0, casters_, passes_), 2);
  EXPECT_EQ(DrawShadowCasters(down, 1, casters_, passes_), 2);
  EXPECT_EQ(DrawShadowCasters(down, 2, casters_, passes_), 0);
  // Two casters in cascade 0 and two in cascade 1 make 4: the one in both cascades is drawn twice
  // and counts twice.
  EXPECT_EQ(device.GetFrameStats().counters.shadowCasters, 4);
  device.EndFrameTiming();
  // The caster is still drawn and the return value still 2, but the counter below must stay at 4.
  EXPECT_EQ(DrawShadowCasters(down, 0, casters_, passes_), 2);
  EXPECT_EQ(device.GetFrameStats().counters.shadowCasters, 4);
  device.ResetFrameStats();
  EXPECT_EQ(device.GetFrameStats().counters.shadowCasters, 0);
  // The device is a local variable, so the global pointer to it has to be cleared before the test
  // returns.
  SetRenderDevice(nullptr);
}

// The scripts' shadow callback runs once per map with the light, before the
// casters are collected: a node it submits to the camera casts into the map
// and is gone once the map is drawn.
struct ShadowCallbackLog {
  // The callback is a plain function that receives the light alone. The camera and the material it
  // needs, and what it saw, go through this record.
  std::vector<LightComponent*> lights;
  CameraComponent* camera = nullptr;
  ObjectBase* material = nullptr;
  uint32_t transientsAfterSubmit = 0;
};
ShadowCallbackLog& CallbackLog() {
  static ShadowCallbackLog log;
  return log;
}
// Needs log.camera to be set beforehand. The node's box around (1, 0, 15) lies in view and its
// shadow flag is on, so it must count as a caster.
void SubmitCasterFromScript(LightComponent& light) {
  ShadowCallbackLog& log = CallbackLog();
  log.lights.push_back(&light);
  Matrix4x4 world;
  world.SetTranslate(Vector3(1, 0, 15));
  SubmitRenderNode(new TransientRenderNode(world, nullptr, CenterExtentBox(Vector3(), Vector3(0.5f, 0.5f, 0.5f)),
                                           log.material, 0, true, true, 0),
                   log.camera);
  log.transientsAfterSubmit = log.camera->GetTransientNodes().Size();
}
// Its address serves as a render target that the test can recognise. Nothing may read through the
// pointer.
char gFakeTarget;
ObjectBase* FakeTarget(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return reinterpret_cast<ObjectBase*>(&gFakeTarget);
}
bool FakeCreate(ObjectBase*) { return true; }

TEST_F(DirectionalCasters, TheScriptCallbackRunsBeforeTheCastersAndItsNodesGoAfterTheMap) {
  testing::RecordingRenderDevice device;
  SetRenderDevice(&device);
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const float savedVideo = caps.videoMemoryMB;
  const int32_t savedMaxTexture = caps.maxTextureSize;
  caps.videoMemoryMB = 256.0f;
  caps.maxTextureSize = 4096;
  // Starts from the fixture's services and not from an empty set, which would lose the caster pass
  // hook and leave the map without casters.
  ShadowServices services = GetShadowServices();
  services.getTemporaryTarget = &FakeTarget;
  services.createTarget = &FakeCreate;
  services.scriptShadowCallback = &SubmitCasterFromScript;
  SetShadowServices(services);
  // The record is static, so lights logged by an earlier run have to be dropped before the count
  // is checked.
  CallbackLog() = ShadowCallbackLog{};
  CallbackLog().camera = camera_;
  // Any object that is not null will do as the material here, so an entity is used.
  CallbackLog().material = MakeEntity("material");
  Caster("in view", Vector3(0, 0, 20));

  BuildLightCullContext(*camera_, camera_->GetPosition(), context_);
  MinMaxBox receivers;
  receivers.min = Vector3(-5, -1, 5);
  receivers.max = Vector3(5, 1, 30);
  Matrix4x4 matrices[4];
  ShadowRenderRecord record;
  // Taken before the map is drawn, so the later checks measure the callback's node against
  // whatever the camera already held.
  const uint32_t before = camera_->GetTransientNodes().Size();
  ObjectBase* map = RenderShadowMapTexture(context_, receivers, true, *light_, matrices, &record);
  EXPECT_EQ(map, reinterpret_cast<ObjectBase*>(&gFakeTarget));
  // The fixture's quality setting asks for two cascades, yet the callback runs once: it belongs to
  // the map and not to the cascade.
  ASSERT_EQ(CallbackLog().lights.size(), 1u);
  EXPECT_EQ(CallbackLog().lights[0], light_);
  EXPECT_EQ(CallbackLog().transientsAfterSubmit, before + 1);
  // The scene's caster and the one the callback submitted.
  EXPECT_EQ(record.casterCount, 2);
  // The submitted node was there during the callback, at before + 1, and must be gone again.
  // Otherwise the camera's own drawing would show an object meant for the shadow map alone.
  EXPECT_EQ(camera_->GetTransientNodes().Size(), before);

  SetShadowServices(ShadowServices{});
  caps.videoMemoryMB = savedVideo;
  caps.maxTextureSize = savedMaxTexture;
  SetRenderDevice(nullptr);
}

TEST_F(DirectionalCasters, TwoCascadesTakeTheNearAndTheFarCastersByDistance) {
  // Changes the projection in a copy of the current services, so the shadow distance of 50 stays
  // in force.
  LightServices lights = GetLightServices();
  lights.qualityShadowProjection = &QualityStableFit;
  SetLightServices(lights);
  Caster("near", Vector3(0, -1, 4));
  // Two cascades split at a quarter of the range. From the near distance 1 to 50 that is 1 + 0.25
  // × 49 = 13.25, well clear of casters at z 4 and z 38.
  Caster("far", Vector3(0, -5, 38));
  MinMaxBox bounds;
  Collect(bounds);
  ASSERT_EQ(casters_.Size(), 2u);
  Matrix4x4 matrices[4];
  // Sets the cascade count and the split distances in context_, which FitDirectionalCascade reads
  // next; the order cannot be changed.
  SetupShadowCascades(context_, *light_, matrices);
  ASSERT_EQ(context_.cascadeCount, 2);
  MinMaxBox receivers;
  receivers.min = Vector3(-50, -6, 0);
  receivers.max = Vector3(50, -5, 50);
  ShadowCascade cascades[2];
  for (int32_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(FitDirectionalCascade(receivers, context_, k, 512, 512, receivers, *light_, cascades[k])) << k;
  }
  EXPECT_LT(cascades[0].farDistance, cascades[1].farDistance);
  Vector3 right, up, forward;
  GetLightAxes(*light_, right, up, forward);
  Matrix4x4 rotation = Matrix4x4::Identity();
  // Rows made of the light's axes turn world positions into light space, where the casters are
  // compared with the fitted cascades.
  rotation.SetRows(right, up, forward);
  CullCascadeCasters(casters_, cascades, 2, rotation, forward, context_);
  // The masks are exact: 1 and 2 mean that each caster is drawn in one cascade, with no second
  // draw in the other.
  EXPECT_EQ(casters_[0].cascadeMask, 1u) << "near caster";
  EXPECT_EQ(casters_[1].cascadeMask, 2u) << "far caster";
}

TEST_F(DirectionalCasters, TheStableFitMovesInWholeTexelsAsTheCameraMoves) {
  LightServices lights = GetLightServices();
  lights.qualityShadowProjection = &QualityStableFit;
  SetLightServices(lights);
  // A slanted sun, so that both light axes see the camera move.
  TransformOf(light_->GetEntity())->SetLocalRotation(Quaternion(0.35f, 0.2f, 0.1f, 0.91f));
  // The light has to be told that its transform was changed, or it could go on with the direction
  // it had before.
  light_->OnTransformChanged();
  MinMaxBox receivers;
  receivers.min = Vector3(-50, -6, -10);
  receivers.max = Vector3(50, -5, 60);
  constexpr int32_t kCell = 512;
  double firstFraction[2] = {};
  float firstRadius = 0.0f;
  for (int32_t step = 0; step < 5; ++step) {
    // Moves the camera by small uneven amounts that are not chosen to match a texel, so a fit that
    // simply followed the camera would shift the map by part of a texel.
    TransformOf(cameraEntity_)->SetLocalPosition(Vector3(0.0137f * step, 0.0071f * step, 0.0093f * step));
    // The context holds the camera's state and has to be rebuilt after each move.
    BuildLightCullContext(*camera_, camera_->GetPosition(), context_);
    Matrix4x4 matrices[4];
    SetupShadowCascades(context_, *light_, matrices);
    ShadowCascade cascade;
    ASSERT_TRUE(FitDirectionalCascade(receivers, context_, 0, kCell, kCell, receivers, *light_, cascade));
    if (step == 0) firstRadius = cascade.sphereRadius;
    // The radius sets how much of the world a texel covers. If it changed, texels would change
    // size and shadow edges would crawl even with whole-texel steps.
    EXPECT_NEAR(cascade.sphereRadius, firstRadius, 1e-3f * firstRadius);
    // A fixed world point lands on the same place within its texel.
    const Vector3 point(3.0f, -5.0f, 20.0f);
    // Turns the 0 to 1 texture coordinate into texels. The whole part may change from step to
    // step; the part after the point must not.
    const float u = cascade.textureMatrix.MultiplyPoint3(point).x * kCell;
    const float v = cascade.textureMatrix.MultiplyPoint3(point).y * kCell;
    const double fraction[2] = {u - std::floor(u), v - std::floor(v)};
    if (step == 0) {
      firstFraction[0] = fraction[0];
      firstFraction[1] = fraction[1];
    }
    for (int32_t axis = 0; axis < 2; ++axis) {
      const double difference = std::fabs(fraction[axis] - firstFraction[axis]);
      // Measures the distance around the texel, since fractions wrap: 0.995 and 0.005 differ by
      // 0.99 but lie 0.01 apart, which is within the limit of 0.02.
      EXPECT_LT(std::min(difference, 1.0 - difference), 0.02) << "step " << step << " axis " << axis;
    }
  }
}

TEST_F(DirectionalCasters, AnOrthographicCameraUsesOneCascade) {
  // Must come before the context is built, which takes its data from the camera.
  camera_->SetOrthographic(true);
  BuildLightCullContext(*camera_, camera_->GetPosition(), context_);
  Matrix4x4 matrices[4];
  SetupShadowCascades(context_, *light_, matrices);
  // Holds although the fixture's quality setting asks for two cascades.
  EXPECT_EQ(context_.cascadeCount, 1);
  // The single cascade ends at the shadow distance itself, so it covers the whole range.
  EXPECT_EQ(context_.splitDistances[1], context_.shadowDistance);
}

}  // namespace
}  // namespace orrery::render_test::shadow_tests
