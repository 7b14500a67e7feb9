#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "core/math/RotationConversions.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LightManager.h"

namespace orrery::render_test::forward_light_set_tests {
namespace {

// Hand-computed SH basis factors: 1/(2 sqrt(pi)), sqrt(3)/(2 sqrt(pi)),
// 3 sqrt(5)/(4 sqrt(pi)), sqrt(15)/(4 sqrt(pi)), sqrt(15)/(2 sqrt(pi)).
constexpr float kY0 = 0.28209479f;
constexpr float kY1 = 0.48860251f;
constexpr float kY6 = 0.94617470f;
constexpr float kY8 = 0.54627421f;
constexpr float kY4 = 1.09254843f;

// The nine real SH basis functions at a unit direction, in the order and
// with the signs the lighting shaders read them (y, z, x for band 1; xy,
// yz, 3z^2 - 1, xz, x^2 - y^2 for band 2), written out here rather than
// taken from the code under test.
std::vector<float> HandBasis(Vector3 d) {
  d = d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return {kY0,
          -kY1 * d.y,
          kY1 * d.z,
          -kY1 * d.x,
          kY4 * d.x * d.y,
          -kY4 * d.y * d.z,
          kY6 / 3.0f * (3.0f * d.z * d.z - 1.0f),
          -kY4 * d.x * d.z,
          kY8 * (d.x * d.x - d.y * d.y)};
}

// An object at depth 10 in front of a camera at the origin, and lights
// around it; the camera's light culling fills the manager's visible lights.
class LightSelection : public FrontCameraTest {
 protected:
  void SetUp() override {
    FrontCameraTest::SetUp();
    object_ = MakeRenderer("Object", Vector3(0, 0, 10), 0.5f);
    savedMaxLights_ = GetGraphicsCapabilities().maxLights;
    GetGraphicsCapabilities().maxLights = 8;
  }
  void TearDown() override {
    GetGraphicsCapabilities().maxLights = savedMaxLights_;
    ResetLightCulling(*GetLightManager());
    scratch_.Release();
    buffer_.Release();
    FrontCameraTest::TearDown();
  }

  LightComponent* MakeLight(const char* name, int32_t type, const Vector3& position, float intensity,
                            int32_t renderMode = kLightRenderAuto, const Quaternion& rotation = Quaternion()) {
    EntityObject* entity = MakeEntity(name, position, false);
    TransformOf(entity)->SetLocalRotation(rotation);
    auto* light = Attach<LightComponent>(entity);
    light->SetType(type);
    light->SetIntensity(intensity);
    light->SetRenderMode(renderMode);
    light->SetRange(20.0f);
    entity->Activate();
    return light;
  }

  VisibleNodeRecord Record() {
    object_->GetNode().GetWorldBounds();
    VisibleNodeRecord record;
    record.node = &object_->GetNode();
    record.CopyFromNode(object_->GetNode());
    return record;
  }

  ForwardLightSet& Build(const ForwardLightOptions& options) {
    BuildLightCullContext(*camera_, camera_->GetPosition(), context_);
    LightManager& manager = *GetLightManager();
    ResetLightCulling(manager);
    StartLightCulling(manager, context_, false);
    buffer_.Clear();
    const uint32_t offset = BuildForwardLightSet(manager, Record(), options, buffer_, scratch_);
    EXPECT_EQ(scratch_.Size(), 0u);  // the candidate range is given back
    return LightSetAt(buffer_, offset);
  }

  static std::vector<std::string> Names(const ForwardLightSet& set, int32_t first, int32_t count) {
    std::vector<std::string> names;
    for (int32_t i = first; i < first + count; ++i) names.push_back(set.Lights()[i]->GetName());
    return names;
  }

  TestRenderer* object_ = nullptr;
  LightCullContext context_;
  LightSetBuffer buffer_{44};
  GrowableArray<LightCandidate> scratch_{44};
  int32_t savedMaxLights_ = 0;
};

// A coloured directional light from a direction off every axis, which can
// be neither main nor per-pixel (ForceVertex), is folded into SH: the
// coefficients are the basis at the direction towards the light times its
// colour (colour x intensity 0.5 x 2), plus the ambient term in c0. Every
// one of the nine coefficients is non-zero, in each channel differently.
TEST_F(LightSelection, ADirectionalVertexLightIsFoldedIntoHandComputedCoefficients) {
  const Vector3 towardLight(1.0f, 2.0f, -3.0f);
  Quaternion rotation;
  ASSERT_TRUE(LookRotationToQuaternion(-towardLight / Magnitude(towardLight), Vector3(0, 1, 0), rotation));
  LightComponent* light = MakeLight("Oblique", kLightDirectional, Vector3(), 0.5f, kLightRenderForceVertex, rotation);
  light->SetColor(ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));
  ForwardLightOptions options;
  options.maxPixelLights = 4;
  options.ambient = ColorRGBA(0.2f, 0.4f, 0.6f, 1.0f);
  const ForwardLightSet& set = Build(options);
  EXPECT_EQ(set.mainLight, nullptr);
  EXPECT_EQ(set.perPixelLightLimit, 0);
  EXPECT_EQ(set.vertexLightCount, 0);
  const float ambient[3] = {0.2f, 0.4f, 0.6f};
  const float color[3] = {1.0f, 0.5f, 0.25f};
  const std::vector<float> basis = HandBasis(towardLight);
  for (int i = 0; i < 9; ++i) {
    for (int ch = 0; ch < 3; ++ch) {
      const float expected = (i == 0 ? ambient[ch] * 3.5449077f : 0.0f) + basis[static_cast<size_t>(i)] * color[ch];
      EXPECT_NEAR(set.sh[i * 3 + ch], expected, 1e-4f) << "coefficient " << i << ", channel " << ch;
      EXPECT_GT(std::fabs(set.sh[i * 3 + ch]), 0.01f) << "coefficient " << i << ", channel " << ch;
    }
  }
}

TEST_F(LightSelection, TheAmbientTermComesBackFromTheShaderVectors) {
  ForwardLightOptions options;
  options.ambient = ColorRGBA(0.2f, 0.4f, 0.6f, 1.0f);
  const ForwardLightSet& set = Build(options);
  float vectors[7][4];
  ComputeShShaderVectors(set.sh, vectors);
  EXPECT_NEAR(vectors[0][3], 0.2f, 1e-5f);
  EXPECT_NEAR(vectors[1][3], 0.4f, 1e-5f);
  EXPECT_NEAR(vectors[2][3], 0.6f, 1e-5f);
  EXPECT_EQ(vectors[6][3], 1.0f);
  orrery::testing::RecordingRenderDevice device;
  SetSHShaderConstants(device, set.sh);
  EXPECT_NEAR(device.GetBuiltinValues().vectors[kBuiltinShVectors + 1][3], 0.4f, 1e-5f);
}

TEST_F(LightSelection, UnderDirectionalLightsOnlyObjectsOfOneLayerShareAKeyAndGetEqualSets) {
  MakeLight("Sun", kLightDirectional, Vector3(), 1.0f);
  MakeLight("Fill", kLightDirectional, Vector3(), 0.3f, kLightRenderForceVertex, Quaternion(0.6f, 0, 0, 0.8f));
  ForwardLightOptions options;
  options.maxPixelLights = 2;
  options.ambient = ColorRGBA(0.2f, 0.2f, 0.2f, 1.0f);
  const ForwardLightSet near = Build(options);
  const VisibleNodeRecord nearRecord = Record();
  LightManager& manager = *GetLightManager();
  const uint64_t nearKey = PlaceFreeLightSetKey(manager, nearRecord, options);
  object_ = MakeRenderer("Elsewhere", Vector3(3, -2, 30), 2.0f);
  const ForwardLightSet far = Build(options);
  EXPECT_NE(nearKey, 0u);
  EXPECT_EQ(PlaceFreeLightSetKey(manager, Record(), options), nearKey);
  EXPECT_EQ(std::memcmp(&near, &far, sizeof(ForwardLightSet)), 0);
  // Another layer or other options give another key.
  object_ = MakeRenderer("Other layer", Vector3(0, 0, 10), 0.5f, 3);
  EXPECT_NE(PlaceFreeLightSetKey(manager, Record(), options), nearKey);
  options.allVertex = true;
  EXPECT_NE(PlaceFreeLightSetKey(manager, nearRecord, options), nearKey);
  // A point light in view makes every set depend on the object's place.
  MakeLight("Lamp", kLightPoint, Vector3(0, 1, 10), 1.0f);
  Build(options);
  EXPECT_EQ(PlaceFreeLightSetKey(manager, nearRecord, options), 0u);
}

// Keys from facts worked out once per list: while every light lights
// every layer, objects of two layers share a key and get equal sets; a
// light that leaves out a layer makes the layer part of the key again.
TEST_F(LightSelection, KeysFromAListsFactsShareLayersOnlyWhileEveryLightLightsThemAll) {
  LightComponent* sun = MakeLight("Sun", kLightDirectional, Vector3(), 1.0f);
  ForwardLightOptions options;
  options.maxPixelLights = 2;
  options.ambient = ColorRGBA(0.2f, 0.2f, 0.2f, 1.0f);
  const ForwardLightSet first = Build(options);
  const VisibleNodeRecord firstRecord = Record();
  LightManager& manager = *GetLightManager();
  PlaceFreeLightFacts facts = GetPlaceFreeLightFacts(manager);
  EXPECT_TRUE(facts.allDirectional);
  EXPECT_FALSE(facts.layersMatter);
  const uint64_t firstKey = PlaceFreeLightSetKey(facts, firstRecord, options);
  EXPECT_NE(firstKey, 0u);
  object_ = MakeRenderer("Other layer", Vector3(1, 0, 12), 0.5f, 3);
  const ForwardLightSet other = Build(options);
  EXPECT_EQ(PlaceFreeLightSetKey(facts, Record(), options), firstKey);
  EXPECT_EQ(std::memcmp(&first, &other, sizeof(ForwardLightSet)), 0);

  LayerMask withoutLayer3 = LayerMask::All();
  withoutLayer3.bits &= ~(1u << 3);
  sun->SetLayerFilter(withoutLayer3);
  Build(options);
  facts = GetPlaceFreeLightFacts(manager);
  EXPECT_TRUE(facts.layersMatter);
  EXPECT_NE(PlaceFreeLightSetKey(facts, Record(), options), PlaceFreeLightSetKey(facts, firstRecord, options));
  // A point light in view makes every key 0.
  MakeLight("Lamp", kLightPoint, Vector3(0, 1, 10), 1.0f);
  Build(options);
  EXPECT_EQ(PlaceFreeLightSetKey(GetPlaceFreeLightFacts(manager), firstRecord, options), 0u);
}

TEST_F(LightSelection, ADirectionalAutoLightBecomesTheMainLight) {
  LightComponent* sun = MakeLight("Sun", kLightDirectional, Vector3(), 1.0f);
  ForwardLightOptions options;
  options.maxPixelLights = 2;
  EXPECT_EQ(Build(options).mainLight, sun);
  // Not for an object on a layer the light leaves out.
  sun->SetLayerFilter(LayerMask(~1u));
  EXPECT_EQ(Build(options).mainLight, nullptr);
}

TEST_F(LightSelection, TheMostImportantLightsArePerPixelAndTheBoundaryOneFades) {
  // Same lights at growing distances from the object: importance falls.
  MakeLight("Near", kLightPoint, Vector3(0, 1, 10), 1.0f);
  MakeLight("Middle", kLightPoint, Vector3(0, 3, 10), 1.0f);
  MakeLight("Far", kLightPoint, Vector3(0, 5, 10), 1.0f);
  ForwardLightOptions options;
  options.maxPixelLights = 2;
  const ForwardLightSet& set = Build(options);
  ASSERT_EQ(set.perPixelLightLimit, 2);
  EXPECT_EQ(Names(set, 0, 2), (std::vector<std::string>{"Near", "Middle"}));
  // The last per-pixel light is listed again as the first vertex light,
  // faded by where it lies between its neighbours.
  ASSERT_EQ(set.vertexLightCount, 2);
  EXPECT_EQ(Names(set, 2, 2), (std::vector<std::string>{"Middle", "Far"}));
  // Importance of a white light of intensity 1 at distance d within range
  // 20: 1 / (1 + 25 d^2 / 400) = 16 / (16 + d^2), for d = 1, 3 and 5.
  const float keys[3] = {16.0f / 17.0f, 16.0f / 25.0f, 16.0f / 41.0f};
  const float fade = (keys[1] - keys[2]) / (keys[0] - keys[2] + 0.0001f);
  EXPECT_NEAR(set.firstVertexFade, fade, 1e-5f);
  EXPECT_NEAR(set.firstVertexFade, 0.45325f, 1e-4f);
  EXPECT_GT(set.firstVertexFade, 0.0f);
  EXPECT_LT(set.firstVertexFade, 1.0f);
}

TEST_F(LightSelection, AtMostFourVertexLightsAndTheRestGoToSH) {
  for (int i = 0; i < 4; ++i) MakeLight(("Point" + std::to_string(i)).c_str(), kLightPoint, Vector3(0, 1.0f + i, 10), 1.0f);
  // Two weaker lights off every axis of the object at (0, 0, 10).
  MakeLight("Point4", kLightPoint, Vector3(3, 4, 12), 1.0f);
  MakeLight("Point5", kLightPoint, Vector3(-4, 2, 6), 1.0f);
  ForwardLightOptions options;
  options.maxPixelLights = 0;
  const ForwardLightSet& set = Build(options);
  EXPECT_EQ(set.perPixelLightLimit, 0);
  EXPECT_EQ(set.vertexLightCount, kMaxVertexLights);
  EXPECT_EQ(Names(set, 0, 4), (std::vector<std::string>{"Point0", "Point1", "Point2", "Point3"}));
  // The two weakest are folded in, each the basis towards it times its
  // colour at the object (16 / (16 + d^2) for d^2 = 29 and 36) times 2.
  const std::vector<float> towardFourth = HandBasis(Vector3(3, 4, 2));
  const std::vector<float> towardFifth = HandBasis(Vector3(-4, 2, -4));
  for (int i = 0; i < 9; ++i) {
    const float expected = 2.0f * (towardFourth[static_cast<size_t>(i)] * 16.0f / 45.0f +
                                   towardFifth[static_cast<size_t>(i)] * 16.0f / 52.0f);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(set.sh[i * 3 + ch], expected, 1e-4f) << i << ", " << ch;
  }
}

TEST_F(LightSelection, AForcePixelLightStaysPerPixelWithoutABudget) {
  MakeLight("Forced", kLightPoint, Vector3(0, 1, 10), 1.0f, kLightRenderForcePixel);
  MakeLight("Auto", kLightPoint, Vector3(0, 2, 10), 1.0f);
  ForwardLightOptions options;
  options.maxPixelLights = 0;
  const ForwardLightSet& set = Build(options);
  EXPECT_EQ(set.perPixelLightLimit, 1);
  EXPECT_EQ(Names(set, 0, 1), (std::vector<std::string>{"Forced"}));
  EXPECT_EQ(set.vertexLightCount, 1);
  EXPECT_EQ(set.firstVertexFade, 1.0f);  // keys apart by the ForcePixel bias never fade
}

TEST_F(LightSelection, LightmappedObjectsTakeNoVertexOrShLightsAndSkipMixedOnes) {
  LightComponent* mixed = MakeLight("Mixed", kLightPoint, Vector3(0, 1, 10), 1.0f);
  mixed->SetBaked(true);
  mixed->SetLightmappingMode(kLightmappingMixed);
  MakeLight("Realtime", kLightPoint, Vector3(0, 2, 10), 1.0f, kLightRenderForceVertex);
  ForwardLightOptions options;
  options.lightmapped = true;
  options.maxPixelLights = 4;
  const ForwardLightSet& set = Build(options);
  EXPECT_EQ(set.perPixelLightLimit, 0);
  EXPECT_EQ(set.vertexLightCount, 0);
  for (int i = 3; i < kShCoefficientCount; ++i) EXPECT_EQ(set.sh[i], 0.0f) << i;
}

TEST_F(LightSelection, TheVertexLitFallbackListsAtMostEightLights) {
  for (int i = 0; i < 10; ++i) MakeLight(("Point" + std::to_string(i)).c_str(), kLightPoint, Vector3(0, 1.0f + i, 10), 1.0f);
  ForwardLightOptions options;
  options.vertexLitFallback = true;
  const ForwardLightSet& set = Build(options);
  EXPECT_EQ(set.vertexLightCount, kMaxListedLights);
  for (int i = 0; i < kShCoefficientCount; ++i) EXPECT_EQ(set.sh[i], 0.0f);
  LightSetBuffer list{44};
  const uint32_t offset = CollectObjectLightList(*GetLightManager(), Record(), false, list, scratch_);
  EXPECT_EQ(list[offset], 8u);
}

TEST_F(LightSelection, SpotLightsTouchOnlyWhatTheirConeReaches) {
  // Both 4 in front of the object's side: one shines at it (along +z), one away.
  LightComponent* toward = MakeLight("Toward", kLightSpot, Vector3(0, 0, 6), 1.0f, kLightRenderForceVertex);
  const float s = std::sin(kPi / 2.0f);
  LightComponent* away = MakeLight("Away", kLightSpot, Vector3(0, 0, 6), 1.0f, kLightRenderForceVertex,
                                   Quaternion(0, s, 0, std::cos(kPi / 2.0f)));
  toward->SetSpotAngle(30.0f);
  away->SetSpotAngle(30.0f);
  ForwardLightOptions options;
  options.maxPixelLights = 0;
  const ForwardLightSet& set = Build(options);
  ASSERT_EQ(set.vertexLightCount, 1);
  EXPECT_EQ(Names(set, 0, 1), (std::vector<std::string>{"Toward"}));
}

TEST_F(LightSelection, ForwardBaseLightsWriteTheVertexLightsAndTheMainLight) {
  MakeLight("Sun", kLightDirectional, Vector3(), 1.0f);
  LightComponent* point = MakeLight("Point", kLightPoint, Vector3(0, 1, 10), 1.0f, kLightRenderForceVertex);
  ForwardLightOptions options;
  options.maxPixelLights = 1;
  const ForwardLightSet& set = Build(options);
  ASSERT_EQ(set.vertexLightCount, 1);
  orrery::testing::RecordingRenderDevice device;
  SetupForwardBaseLights(device, set);
  const BuiltinShaderValues& values = device.GetBuiltinValues();
  EXPECT_FLOAT_EQ(values.vectors[kBuiltinVertexLightColors][0], 2.0f);  // 2 x intensity
  EXPECT_FLOAT_EQ(values.vectors[kBuiltinVertexLightPositionY][0], 1.0f);
  EXPECT_FLOAT_EQ(values.vectors[kBuiltinVertexLightAttenuation][0], kLightAttenuationConstant / 400.0f);
  EXPECT_FLOAT_EQ(values.vectors[kBuiltinVertexLightAttenuation][1], 1.0f);  // empty slots
  EXPECT_FLOAT_EQ(values.vectors[kBuiltinLightPositionVector][2], -1.0f);    // towards the sun
  EXPECT_FLOAT_EQ(values.vectors[kBuiltinLightColorVector][0], 1.0f);
  (void)point;
}

}  // namespace
}  // namespace orrery::render_test::forward_light_set_tests
