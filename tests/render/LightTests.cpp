/*
 * Loads lights from JSON descriptions and builds them in code, then checks what the light and its
 * manager report back. The stored-data half turns a description into an object through
 * LoadStoredObject, in several archive forms, in an older field layout and with values out of
 * range that loading must repair. The other half attaches a LightComponent to an entity and
 * follows it through enabling, choice of the main light, device descriptions and cookies. The
 * cookie tests replace the light services, which are set by a free function and not on a light, so
 * they put default services back before they end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "RenderTestSupport.h"
#include "StoredRenderLayouts.h"
#include "core/objects/ReportCapture.h"
#include "render/RenderNames.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/LightManager.h"

namespace orrery::render_test::light_tests {
namespace {

// The values differ from those of a new light where the tests below state them (point type, white,
// intensity 1, no shadows, all layer bits), so a field the reader skipped would show up as its
// default. Enumerations are stored as plain numbers: type 0 is the spot light and shadowType 2 is
// soft shadows.
const char* kLightDescription = R"({"objects": [
  {"localId": 1, "class": "LightComponent", "fields": {
    "enabled": 0, "type": 0, "color": {"r": 1.0, "g": 0.5, "b": 0.25, "a": 1.0}, "intensity": 2.0,
    "range": 20.0, "spotAngle": 45.0, "cookieExtent": 6.0,
    "shadows": {"shadowType": 2, "resolution": 3, "strength": 0.5, "bias": 0.2, "softness": 2.0, "softnessFade": 0.5},
    "drawHalo": 1, "baked": 1, "renderMode": 1, "layerFilter": {"bits": 1023}, "lightmappingMode": 2}}]})";

class LightStoredForm : public RenderTest, public ::testing::WithParamInterface<StoredForm> {};

// The spot terms are not in the description. They must follow from the loaded angle: half of 45 is
// 22.5 degrees, whose tangent is about 0.4142, so the cotangent is about 2.4142.
TEST_P(LightStoredForm, EveryStoredSettingComesBack) {
  auto* light = static_cast<LightComponent*>(LoadStoredObject(kLightDescription, GetParam(), 1));
  // A fatal check, because the lines below dereference the pointer.
  ASSERT_NE(light, nullptr);
  EXPECT_FALSE(light->IsEnabled());
  EXPECT_EQ(light->GetType(), kLightSpot);
  EXPECT_EQ(light->GetColor(), ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));
  EXPECT_FLOAT_EQ(light->GetIntensity(), 2.0f);
  EXPECT_FLOAT_EQ(light->GetRange(), 20.0f);
  EXPECT_FLOAT_EQ(light->GetSpotAngle(), 45.0f);
  EXPECT_FLOAT_EQ(light->GetCookieExtent(), 6.0f);
  EXPECT_EQ(light->GetShadows().shadowType, kShadowsSoft);
  EXPECT_EQ(light->GetShadows().resolution, 3);
  EXPECT_FLOAT_EQ(light->GetShadows().strength, 0.5f);
  EXPECT_FLOAT_EQ(light->GetShadows().bias, 0.2f);
  EXPECT_FLOAT_EQ(light->GetShadows().softness, 2.0f);
  EXPECT_FLOAT_EQ(light->GetShadows().softnessFade, 0.5f);
  EXPECT_TRUE(light->GetDrawHalo());
  EXPECT_TRUE(light->IsBaked());
  EXPECT_EQ(light->GetRenderMode(), kLightRenderForcePixel);
  // 1023 is binary 1111111111, so just the ten lowest layer bits are set.
  EXPECT_EQ(light->GetLayerFilter().bits, 1023u);
  EXPECT_EQ(light->GetLightmappingMode(), kLightmappingBaked);
  // Derived on read: the spot terms of 45 degrees.
  EXPECT_NEAR(light->GetSpotCotangent(), 1.0f / std::tan(22.5f * kDegreesToRadians), 1e-5f);
}

// GoogleTest builds the test name from the returned string, so a form's name may hold only
// characters that are valid there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(AllForms, LightStoredForm, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

// The version 2 layout has no cookieExtent field, so the extent has to be worked out on loading as
// twice the spot angle: 40 gives 80. The layout and the object are tied together by the same
// typeId, and the remaining settings are absent from the data altogether.
TEST_F(RenderTest, LightsOfLayoutTwoGetTheirCookieExtentFromTheSpotAngle) {
  auto* light = static_cast<LightComponent*>(LoadStoredObject(R"json({"fieldLayouts": [{"typeId": 108, "layout":
      {"field": "object", "type": "LightComponent", "version": 2, "children": [
        {"field": "owner", "type": "Link(ObjectBase)"},
        {"field": "enabled", "type": "UInt8", "alignAfter": true},
        {"field": "type", "type": "Int32"},
        {"field": "spotAngle", "type": "Float32"}]}}],
    "objects": [{"localId": 1, "class": "LightComponent", "typeId": 108, "fields": {
      "owner": null, "enabled": 1, "type": 0, "spotAngle": 40.0}}]})json",
                                                              StoredForm{"Older", false, true}, 1));
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->GetType(), kLightSpot);
  EXPECT_FLOAT_EQ(light->GetCookieExtent(), 80.0f);
}

// One row of the table of bad values: a light that is stored with a single setting out of bounds.
struct BadLightCase {
  const char* name;
  // JSON text of the whole fields object, pasted unchanged into the description.
  const char* fields;
  // Text that at least one report must contain. It is the name used in the report, which can
  // differ from the stored key: the shadow case stores "bias" but looks for "shadowBias".
  const char* repairedField;
  // Picks which of two entries of kStoredForms the light is read from: index 3 when true, index 2
  // when false.
  bool bigEndian;
};

class BadStoredLight : public RenderTest, public ::testing::WithParamInterface<BadLightCase> {};

// Bad values must not stop the light from loading. The light comes back with the setting brought
// into range and a report naming it.
TEST_P(BadStoredLight, IsReportedWithTheLightAndRepaired) {
  const BadLightCase& c = GetParam();
  // The shared layout becomes the only element of fieldLayouts, and the closing text ends the
  // object, the list and the document in that order. A case therefore supplies nothing but its own
  // fields.
  const std::string description = std::string(R"({"fieldLayouts": [)") + kLightLayout +
                                  R"(], "objects": [{"localId": 1, "class": "LightComponent", "typeId": 108, "fields": )" +
                                  c.fields + "}]}";
  // Must exist before the load, since the reports are made while the light is read.
  orrery::testing::ReportCapture reports;
  // Raw in both byte orders: the binary readers check what they read.
  auto* light = static_cast<LightComponent*>(
      LoadStoredObject(description, kStoredForms[GetParam().bigEndian ? 3 : 2], 1, nullptr, false));
  ASSERT_NE(light, nullptr);
  EXPECT_GE(reports.CountContaining(c.repairedField), 1u) << "reports: " << reports.Count();
  // For the type, shadow type and render mode cases this is the only check of the repaired value,
  // as the bounds below cover just the numeric settings.
  EXPECT_TRUE(light->ValidateSettings(false));  // sound now
  // Comparisons with NaN are false, so a range that stayed NaN fails here as well as a negative
  // one.
  EXPECT_GE(light->GetRange(), 0.0f);
  EXPECT_LE(light->GetRange(), kMaxLightRange);
  EXPECT_LE(light->GetCookieExtent(), kMaxLightRange);
  EXPECT_GE(light->GetSpotAngle(), kMinSpotAngle);
  EXPECT_LE(light->GetSpotAngle(), kMaxSpotAngle);
  EXPECT_LE(light->GetIntensity(), kLightIntensityLimit);
}

// JSON has no literal for infinity or NaN, so these are written as strings. 3e30 is still a finite
// float and tests the upper limit alone, apart from the handling of infinity. The last member of a
// row spreads the cases over both byte orders.
INSTANTIATE_TEST_SUITE_P(
    Table, BadStoredLight,
    ::testing::Values(BadLightCase{"NegativeRange", R"({"range": -5.0})", "range", false},
                      BadLightCase{"InfiniteRange", R"({"range": "inf"})", "range", true},
                      BadLightCase{"RangeBeyondTheLimit", R"({"range": 3e30})", "range", false},
                      BadLightCase{"NotANumberRange", R"({"range": "nan"})", "range", false},
                      BadLightCase{"InfiniteCookieExtent", R"({"cookieExtent": "inf"})", "cookieExtent", false},
                      BadLightCase{"SpotAngleTooWide", R"({"spotAngle": 500.0})", "spotAngle", true},
                      BadLightCase{"SpotAngleTooNarrow", R"({"spotAngle": 0.0})", "spotAngle", false},
                      BadLightCase{"IntensityTooHigh", R"({"intensity": 100.0})", "intensity", true},
                      BadLightCase{"UnknownType", R"({"type": 9})", "type", false},
                      BadLightCase{"UnknownShadowType", R"({"shadows": {"shadowType": 7}})", "shadowType", true},
                      BadLightCase{"ShadowBiasTooLarge", R"({"shadows": {"bias": 50.0}})", "shadowBias", false},
                      BadLightCase{"UnknownRenderMode", R"({"renderMode": -3})", "renderMode", true}),
    [](const ::testing::TestParamInfo<BadLightCase>& info) { return std::string(info.param.name); });

TEST_F(RenderTest, ANewLightIsAWhitePointLightWithoutShadowsOnEveryLayer) {
  EntityObject* entity = MakeEntity("Lamp");
  auto* light = Attach<LightComponent>(entity);
  EXPECT_EQ(light->GetType(), kLightPoint);
  EXPECT_EQ(light->GetColor(), ColorRGBA(1, 1, 1, 1));
  EXPECT_FLOAT_EQ(light->GetIntensity(), 1.0f);
  EXPECT_EQ(light->GetShadows().shadowType, kShadowsNone);
  EXPECT_EQ(light->GetLayerFilter().bits, 0xFFFFFFFFu);
  // The setter clamps at both ends: -1 becomes 0 and 100 becomes the limit.
  light->SetIntensity(-1.0f);
  EXPECT_FLOAT_EQ(light->GetIntensity(), 0.0f);
  light->SetIntensity(100.0f);
  EXPECT_FLOAT_EQ(light->GetIntensity(), kLightIntensityLimit);
}

TEST_F(RenderTest, LightsAreListedWhileEnabledOnAnActiveEntity) {
  LightManager* manager = GetLightManager();
  ASSERT_NE(manager, nullptr);
  // The last argument leaves the entity inactive, so the light can be seen unlisted before
  // Activate.
  EntityObject* entity = MakeEntity("Lamp", Vector3(1, 2, 3), false);
  auto* light = Attach<LightComponent>(entity);
  EXPECT_FALSE(light->IsListed());
  entity->Activate();
  EXPECT_TRUE(light->IsListed());
  EXPECT_EQ(light->GetWorldPosition(), Vector3(1, 2, 3));
  // The light's own switch and the entity's state both count: with the entity still active,
  // turning the light off is enough to take it off the list.
  light->SetEnabled(false);
  EXPECT_FALSE(light->IsListed());
  light->SetEnabled(true);
  EXPECT_TRUE(light->IsListed());
  // The light is not told about the move, yet its world position must follow the entity's
  // transform.
  TransformOf(entity)->SetLocalPosition(Vector3(4, 5, 6));
  EXPECT_EQ(light->GetWorldPosition(), Vector3(4, 5, 6));
  entity->Deactivate(0);
  EXPECT_FALSE(light->IsListed());
  EXPECT_EQ(manager->CountLights(), 0);
}

TEST_F(RenderTest, TheMainDirectionalLightIsTheBrightestEligibleOne) {
  LightManager* manager = GetLightManager();
  // The entity stays inactive until type, intensity and mode are set, so the manager first lists
  // the light with its final settings.
  auto make = [&](const char* name, float intensity, int32_t renderMode) {
    EntityObject* entity = MakeEntity(name, Vector3(), false);
    auto* light = Attach<LightComponent>(entity);
    light->SetType(kLightDirectional);
    light->SetIntensity(intensity);
    light->SetRenderMode(renderMode);
    entity->Activate();
    return light;
  };
  LightComponent* dim = make("Dim", 0.5f, kLightRenderAuto);
  EXPECT_EQ(manager->GetMainLight(), dim);
  LightComponent* bright = make("Bright", 1.0f, kLightRenderAuto);
  EXPECT_EQ(manager->GetMainLight(), bright);
  // Four times as bright as the best light so far, so it can lose only because of its render mode.
  LightComponent* vertexOnly = make("VertexOnly", 4.0f, kLightRenderForceVertex);
  EXPECT_EQ(manager->GetMainLight(), bright);  // never the main light
  // A shadowed light scores higher.
  dim->SetShadowType(kShadowsHard);
  // Shadows outweigh brightness here: intensity 0.5 with hard shadows wins over 1.0 without.
  EXPECT_EQ(manager->GetMainLight(), dim);
  // Removing the main light chooses the next best at once.
  dim->SetEnabled(false);
  EXPECT_EQ(manager->GetMainLight(), bright);
  // A point light is never the main light.
  bright->SetType(kLightPoint);
  // The vertex-only light is still listed, so a null result also shows that it does not serve as a
  // fallback.
  EXPECT_EQ(manager->GetMainLight(), nullptr);
  (void)vertexOnly;
}

TEST_F(RenderTest, DeviceDescriptionsAndCookieMatrices) {
  EntityObject* entity = MakeEntity("Spot", Vector3(0, 0, 5));
  auto* light = Attach<LightComponent>(entity);
  light->SetType(kLightSpot);
  light->SetRange(10.0f);
  light->SetSpotAngle(90.0f);
  // The same description is filled again below for a directional light, so the later checks also
  // show that the spot values are overwritten.
  FixedLightDesc desc{};
  light->FillDeviceDesc(desc);
  EXPECT_EQ(desc.position[2], 5.0f);
  // The fourth component is 1 for a light with a position and 0 for one that has just a direction.
  EXPECT_EQ(desc.position[3], 1.0f);
  EXPECT_EQ(desc.spotDirection[2], 1.0f);  // the entity's +Z
  // The constant is divided by the range squared: 10 x 10 = 100.
  EXPECT_FLOAT_EQ(desc.attenuation, kLightAttenuationConstant / 100.0f);
  EXPECT_EQ(desc.lightType, kLightSpot);
  Matrix4x4 cookie;
  light->GetCookieMatrix(light->GetWorldToLight(), cookie);
  // A point 10 ahead of the light maps to z 1 and w K / cot(45).
  Vector3 q;
  // Half of the 90 degree cone is 45, whose cotangent is 1, so w is K and the projective divide
  // turns z 1 into 1 / K.
  ASSERT_TRUE(TransformPointProjective(cookie, Vector3(0, 0, 15), q));
  EXPECT_NEAR(q.z, 1.0f / kSpotCookieProjection, 1e-5f);
  light->SetType(kLightDirectional);
  light->FillDeviceDesc(desc);
  EXPECT_EQ(desc.position[3], 0.0f);
  EXPECT_EQ(desc.spotAngle, kNoConeSpotAngle);
  EXPECT_EQ(desc.attenuation, 0.0f);
}

TEST_F(RenderTest, CookiesOfTheWrongKindAreDropped) {
  LightServices services;
  // Stands in for the real texture query: class 89 counts as a cube texture, and anything else,
  // such as class 28, as flat.
  services.isCubeTexture = [](ObjectBase* texture) { return texture->GetClassId() == 89; };
  SetLightServices(services);
  ObjectBase* cube = ProduceObject(ProduceObjectRequest{89, 0});
  ObjectBase* flat = ProduceObject(ProduceObjectRequest{28, 0});
  EntityObject* entity = MakeEntity("Lamp");
  auto* light = Attach<LightComponent>(entity);
  light->SetType(kLightSpot);
  // A spot light takes a flat cookie, so the cube is dropped at once.
  light->SetCookie(cube);
  EXPECT_FALSE(light->HasCookie());
  light->SetCookie(flat);
  EXPECT_TRUE(light->HasCookie());
  EXPECT_EQ(light->GetProjectionKind(), 0);
  light->SetType(kLightPoint);
  // The flat cookie was right for the spot light and is wrong for a point light. The check after
  // the change of type is what drops it.
  light->CheckConsistency();
  EXPECT_FALSE(light->HasCookie());
  light->SetCookie(cube);
  EXPECT_TRUE(light->HasCookie());
  EXPECT_EQ(light->GetLightKeyword(), 4);
  SetLightServices(LightServices{});
  DestroyObjectAndFree(cube);
  DestroyObjectAndFree(flat);
}

TEST_F(RenderTest, SettingTheSameCookieAgainRebuildsNothing) {
  // Static, so that the lambda can count in it without a capture. The reset on the next line
  // matters when the test is repeated in one process.
  static int checks = 0;
  checks = 0;
  LightServices services;
  services.isCubeTexture = [](ObjectBase*) {
    ++checks;
    return false;
  };
  SetLightServices(services);
  ObjectBase* flat = ProduceObject(ProduceObjectRequest{28, 0});
  auto* light = Attach<LightComponent>(MakeEntity("Lamp"));
  light->SetType(kLightSpot);
  light->SetCookie(flat);
  // The number of checks made for a new cookie is left open; only a further check for the same
  // cookie counts as a rebuild.
  const int afterFirst = checks;
  EXPECT_GT(afterFirst, 0);  // a new cookie is checked and the light rebuilt
  light->SetCookie(flat);
  EXPECT_EQ(checks, afterFirst);
  EXPECT_TRUE(light->HasCookie());
  SetLightServices(LightServices{});
  DestroyObjectAndFree(flat);
}

}  // namespace
}  // namespace orrery::render_test::light_tests
