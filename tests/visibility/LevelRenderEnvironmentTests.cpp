// The level's fog and ambient light as the passes see them: the global fog
// mode, the fog values of the global property sheet and the fog colour of
// the built-in value table; the fog factor; the consistency check; and the
// light refresh after a halo or flare change.
#include <gtest/gtest.h>

#include <cmath>

#include <string>

#include "RenderTestSupport.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "render/GlobalFogMode.h"
#include "render/device/BuiltinShaderValues.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "visibility/LevelRenderEnvironment.h"

namespace orrery::level_render_environment_tests {
namespace {

// The refresh hook is a plain function without arguments, so its count has to live outside the
// fixture. SetUp sets it back to zero.
int gRefreshes = 0;
void CountRefresh() { ++gRefreshes; }

class LevelEnvironmentTest : public ::testing::Test {
 protected:
  // The property globals come first because resetting the environment publishes fog values by
  // name. The hook is installed last, so nothing done during setup is counted.
  void SetUp() override {
    InitializeShaderPropertyGlobals();
    environment_.Reset();
    gRefreshes = 0;
    SetLightGlowRefreshHook(&CountRefresh);
  }
  // The hook is removed before the reset, which keeps the closing Reset from calling into this
  // test's counter.
  void TearDown() override {
    SetLightGlowRefreshHook(nullptr);
    GetLevelRenderEnvironment().Reset();
  }

  // A property missing from the global sheet reads as -12345, a value no test expects. A fog value
  // that was not published therefore fails the comparison instead of passing as 0.
  static float SheetFloat(const char* name) {
    const float* value = GetGlobalPropertySheet()->FindFloat(MakePropertyNameId(name));
    return value != nullptr ? *value : -12345.0f;
  }
  // The fog colour is vector 116 of the built-in table, with r, g, b and a in elements 0 to 3.
  static const float* FogColorVector() { return ProcessBuiltinShaderValues().vectors[116]; }

  LevelRenderEnvironment& environment_ = GetLevelRenderEnvironment();
};

TEST_F(LevelEnvironmentTest, FogOffKeepsThePassesFogFreeWhateverTheOtherValues) {
  // Reset has left fog off, and no setter here turns it on. Each one stores its value, while mode
  // 0, density 0 and the two "fog off" distances stay published.
  environment_.SetFogMode(1);
  environment_.SetFogDensity(0.5f);
  environment_.SetFogStartDistance(5.0f);
  environment_.SetFogEndDistance(50.0f);
  EXPECT_EQ(GetGlobalFogMode(), 0);
  EXPECT_EQ(SheetFloat(kFogDensityValueName), 0.0f);
  EXPECT_EQ(SheetFloat(kFogStartValueName), LevelRenderEnvironment::kFogOffStart);
  EXPECT_EQ(SheetFloat(kFogEndValueName), LevelRenderEnvironment::kFogOffEnd);
  // The values are kept for when fog is turned on.
  EXPECT_EQ(environment_.GetFogMode(), 1);
  EXPECT_EQ(environment_.GetFogEndDistance(), 50.0f);
}

TEST_F(LevelEnvironmentTest, FogOnHandsModeDistancesDensityAndColourToThePasses) {
  environment_.SetFogMode(1);
  environment_.SetFogStartDistance(5.0f);
  environment_.SetFogEndDistance(50.0f);
  environment_.SetFogDensity(0.25f);
  environment_.SetFogColor(ColorRGBA{0.75f, 0.5f, 0.25f, 0.8f});
  // The values were stored while fog was off; turning it on has to publish all of them together,
  // without setting any again.
  environment_.SetFogEnabled(true);
  EXPECT_EQ(GetGlobalFogMode(), 1);
  EXPECT_EQ(SheetFloat(kFogStartValueName), 5.0f);
  EXPECT_EQ(SheetFloat(kFogEndValueName), 50.0f);
  EXPECT_EQ(SheetFloat(kFogDensityValueName), 0.25f);
  EXPECT_FLOAT_EQ(FogColorVector()[0], 0.75f);
  EXPECT_FLOAT_EQ(FogColorVector()[1], 0.5f);
  EXPECT_FLOAT_EQ(FogColorVector()[2], 0.25f);
  EXPECT_FLOAT_EQ(FogColorVector()[3], 0.8f);
  // With fog on, a change of mode reaches the passes at once. With fog off again the global mode
  // is 0, whatever mode is stored.
  environment_.SetFogMode(2);
  EXPECT_EQ(GetGlobalFogMode(), 2);
  environment_.SetFogEnabled(false);
  EXPECT_EQ(GetGlobalFogMode(), 0);
}

TEST_F(LevelEnvironmentTest, FogFactorIsZeroWithoutFogAndFollowsTheDensityWithIt) {
  environment_.SetFogDensity(0.1f);
  // The density is already set, so the 0 here comes from fog being off and not from a density of
  // 0.
  EXPECT_EQ(environment_.GetFogFactor(30.0f), 0.0f);
  environment_.SetFogEnabled(true);
  // At distance 0 the exponent is 0 and 1 - e^0 = 0. At distance 10 the default mode left by Reset
  // gives 1 - e^-1, about 0.632.
  EXPECT_EQ(environment_.GetFogFactor(0.0f), 0.0f);
  // (0.1 x 10)^2 = 1: 1 - e^-1.
  EXPECT_NEAR(environment_.GetFogFactor(10.0f), 1.0f - std::exp(-1.0f), 1e-6f);
}

TEST_F(LevelEnvironmentTest, ConsistencyCheckKeepsDensityAndHaloInUnitRangeButNotFlare) {
  // One value too high, one too low and one above 1 that may stay: density 2 becomes 1, halo -1
  // becomes 0, and flare 3 is kept because it has no upper limit of 1. The density is then tried
  // from below as well.
  environment_.SetFogDensity(2.0f);
  environment_.SetHaloIntensity(-1.0f);
  environment_.SetFlareIntensity(3.0f);
  environment_.CheckConsistency();
  EXPECT_EQ(environment_.GetFogDensity(), 1.0f);
  EXPECT_EQ(environment_.GetHaloIntensity(), 0.0f);
  EXPECT_EQ(environment_.GetFlareIntensity(), 3.0f);
  environment_.SetFogDensity(-1.0f);
  environment_.CheckConsistency();
  EXPECT_EQ(environment_.GetFogDensity(), 0.0f);
}

TEST_F(LevelEnvironmentTest, HaloAndFlareChangesRefreshTheLightsFogAndAmbientDoNot) {
  environment_.SetAmbientLight(ColorRGBA{0.1f, 0.2f, 0.3f, 1.0f});
  environment_.SetFogEnabled(true);
  EXPECT_EQ(gRefreshes, 0);
  // One refresh for each of the two setters. Both new values must differ from the current ones if
  // the setters skip unchanged values.
  environment_.SetHaloIntensity(0.25f);
  environment_.SetFlareIntensity(0.5f);
  EXPECT_EQ(gRefreshes, 2);
  EXPECT_EQ(environment_.GetAmbientLight().b, 0.3f);
}

TEST_F(LevelEnvironmentTest, ResetBringsBackTheDefaultsAndTurnsFogOff) {
  // Fog is turned on first, so the global mode of 0 below shows that Reset also publishes its
  // values and does not merely store them.
  environment_.SetFogEnabled(true);
  environment_.SetAmbientLight(ColorRGBA{1, 0, 0, 1});
  environment_.Reset();
  EXPECT_FALSE(environment_.GetFogEnabled());
  EXPECT_EQ(environment_.GetFogMode(), LevelRenderEnvironment::kDefaultFogMode);
  EXPECT_EQ(GetGlobalFogMode(), 0);
  EXPECT_EQ(environment_.GetAmbientLight().r, 0.2f);
}

// --- The stored environment (class 104) ---

using render_test::kStoredForms;
using render_test::LoadStoredObject;
using render_test::StoredForm;

// The numbers are exact in binary, which allows EXPECT_EQ on floats after loading. The skybox link
// leads to a material, while the global texture link leads to a detail-level group, which is not a
// texture.
const char* kEnvironmentDescription = R"({"objects": [
  {"localId": 1, "class": "LevelRenderEnvironment", "fields": {
    "fogEnabled": 1, "fogColor": {"r": 0.25, "g": 0.5, "b": 0.75, "a": 1}, "fogMode": 1, "fogDensity": 0.125,
    "fogStartDistance": 4, "fogEndDistance": 40, "ambientLight": {"r": 0.5, "g": 0.25, "b": 0.125, "a": 1},
    "skyboxMaterial": {"localId": 2}, "haloIntensity": 0.75, "flareIntensity": 2,
    "globalTexture": {"localId": 3}, "defaultLightCookie": null}},
  {"localId": 2, "class": "MaterialAsset"},
  {"localId": 3, "class": "DetailLevelGroup"}]})";

// For environments loaded from stored descriptions. The loaded objects are freed before the global
// environment is reset and the base class takes down the rest.
class StoredEnvironment : public render_test::RenderTest, public ::testing::WithParamInterface<StoredForm> {
 protected:
  void SetUp() override {
    render_test::RenderTest::SetUp();
    InitializeShaderPropertyGlobals();
  }
  void TearDown() override {
    render_test::FreeStoredObjects();
    GetLevelRenderEnvironment().Reset();
    render_test::RenderTest::TearDown();
  }
};

TEST_P(StoredEnvironment, EveryStoredValueComesBack) {
  auto* environment = static_cast<LevelRenderEnvironment*>(LoadStoredObject(kEnvironmentDescription, GetParam(), 1));
  ASSERT_NE(environment, nullptr);
  // The static_cast proves nothing about the object's class, so the class id is checked before the
  // getters are used.
  ASSERT_EQ(environment->GetClassId(), 104);
  EXPECT_TRUE(environment->GetFogEnabled());
  EXPECT_EQ(environment->GetFogMode(), 1);
  EXPECT_EQ(environment->GetFogColor().b, 0.75f);
  EXPECT_EQ(environment->GetFogDensity(), 0.125f);
  EXPECT_EQ(environment->GetFogStartDistance(), 4.0f);
  EXPECT_EQ(environment->GetFogEndDistance(), 40.0f);
  EXPECT_EQ(environment->GetAmbientLight().g, 0.25f);
  EXPECT_EQ(environment->GetHaloIntensity(), 0.75f);
  EXPECT_EQ(environment->GetFlareIntensity(), 2.0f);
}

INSTANTIATE_TEST_SUITE_P(AllForms, StoredEnvironment, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

// The stored layout, declared so that the content tool writes the values as
// given (bad ones included); `ambientName` lets a file use the former name.
std::string EnvironmentFile(const std::string& ambientName, int fogMode, float density, float halo,
                            float flare = 1.0f) {
  // The raw strings use the delimiter x because the text contains "Link(ObjectBase)" followed by a
  // quote, and that pair of characters would end a plain raw string. The ambient name is inserted
  // twice, once in the layout and once among the values, and the two must agree for the value to
  // be found.
  return std::string(R"x({"fieldLayouts": [{"typeId": 104, "layout":
    {"field": "object", "type": "LevelRenderEnvironment", "children": [
      {"field": "fogEnabled", "type": "UInt8", "alignAfter": true},
      {"field": "fogColor", "type": "ColorRGBA", "children": [{"field": "r", "type": "Float32"},
        {"field": "g", "type": "Float32"}, {"field": "b", "type": "Float32"}, {"field": "a", "type": "Float32"}]},
      {"field": "fogMode", "type": "Int32"}, {"field": "fogDensity", "type": "Float32"},
      {"field": "fogStartDistance", "type": "Float32"}, {"field": "fogEndDistance", "type": "Float32"},
      {"field": ")x") + ambientName + R"x(", "type": "ColorRGBA", "children": [{"field": "r", "type": "Float32"},
        {"field": "g", "type": "Float32"}, {"field": "b", "type": "Float32"}, {"field": "a", "type": "Float32"}]},
      {"field": "skyboxMaterial", "type": "Link(ObjectBase)"},
      {"field": "haloIntensity", "type": "Float32"}, {"field": "flareIntensity", "type": "Float32"},
      {"field": "globalTexture", "type": "Link(ObjectBase)"},
      {"field": "defaultLightCookie", "type": "Link(ObjectBase)"}]}}],
    "objects": [{"localId": 1, "class": "LevelRenderEnvironment", "typeId": 104, "fields": {
      "fogEnabled": 1, "fogColor": {"r": 1, "g": 0, "b": 0, "a": 1}, "fogMode": )x" +
         std::to_string(fogMode) + R"x(, "fogDensity": )x" + std::to_string(density) +
         R"x(, "fogStartDistance": 0, "fogEndDistance": 10, ")x" + ambientName +
         R"x(": {"r": 0, "g": 0.5, "b": 0, "a": 1}, "skyboxMaterial": null, "haloIntensity": )x" +
         std::to_string(halo) + R"x(, "flareIntensity": )x" + std::to_string(flare) +
         R"x(, "globalTexture": null, "defaultLightCookie": null}}]})x";
}

// A plain TEST_F on a fixture that also serves TEST_P. It has no parameter, so it must not call
// GetParam and names its stored form itself.
TEST_F(StoredEnvironment, AFileWithTheFormerAmbientFieldNameIsReadByName) {
  bool byName = false;
  auto* environment = static_cast<LevelRenderEnvironment*>(
      LoadStoredObject(EnvironmentFile(kFormerAmbientFieldName, 2, 0.5f, 0.5f), kStoredForms[0], 1, &byName));
  ASSERT_NE(environment, nullptr);
  // The former name does not match the current layout, so the object has to be read field by field
  // by name, and the loader reports that through byName. The green value of 0.5 shows that the old
  // field ended up in the ambient light.
  EXPECT_TRUE(byName);
  EXPECT_EQ(environment->GetAmbientLight().g, 0.5f);
  EXPECT_EQ(environment->GetFogMode(), 2);
}

// `repaired` is the field name the report must contain. The expected values include the fields a
// case leaves valid, so a repair that changes a neighbouring field fails too.
struct BadEnvironmentCase {
  const char* name;
  int fogMode;
  float density;
  float halo;
  float flare;
  const char* repaired;
  int expectedMode;
  float expectedDensity;
  float expectedHalo;
};

class BadEnvironmentTable : public render_test::RenderTest, public ::testing::WithParamInterface<BadEnvironmentCase> {
 protected:
  void TearDown() override {
    render_test::FreeStoredObjects();
    GetLevelRenderEnvironment().Reset();
    render_test::RenderTest::TearDown();
  }
};

TEST_P(BadEnvironmentTable, IsReportedOnceWithTheManagerAndRepaired) {
  const BadEnvironmentCase& c = GetParam();
  for (const StoredForm& form : {kStoredForms[2], kStoredForms[3]}) {
    // One capture per form, so that "once" is counted for each load separately.
    orrery::testing::ReportCapture reports;
    auto* environment = static_cast<LevelRenderEnvironment*>(
        LoadStoredObject(EnvironmentFile("ambientLight", c.fogMode, c.density, c.halo, c.flare), form, 1, nullptr, false));
    ASSERT_NE(environment, nullptr) << form.name;
    EXPECT_EQ(reports.CountContaining(c.repaired), 1u) << form.name;
    EXPECT_EQ(environment->GetFogMode(), c.expectedMode);
    EXPECT_EQ(environment->GetFogDensity(), c.expectedDensity);
    EXPECT_EQ(environment->GetHaloIntensity(), c.expectedHalo);
    // The repaired object must pass a second check, which it would not do if the load had reported
    // the value and left it in place.
    EXPECT_TRUE(environment->ValidateSettings(false));
  }
}

// Density and halo go to the nearest end of 0 to 1: 2 becomes 1, -1 becomes 0, 3 becomes 1. The
// fog mode is treated differently: 9 and -4 both become 3, whichever side of the valid modes they
// are on.
INSTANTIATE_TEST_SUITE_P(
    Table, BadEnvironmentTable,
    ::testing::Values(BadEnvironmentCase{"DensityTwoBecomesOne", 1, 2.0f, 0.5f, 1.0f, "fogDensity", 1, 1.0f, 0.5f},
                      BadEnvironmentCase{"NegativeDensityBecomesZero", 1, -1.0f, 0.5f, 1.0f, "fogDensity", 1, 0.0f, 0.5f},
                      BadEnvironmentCase{"HaloAboveOne", 2, 0.5f, 3.0f, 1.0f, "haloIntensity", 2, 0.5f, 1.0f},
                      BadEnvironmentCase{"UnknownFogMode", 9, 0.5f, 0.5f, 1.0f, "fogMode", 3, 0.5f, 0.5f},
                      BadEnvironmentCase{"NegativeFogMode", -4, 0.5f, 0.5f, 1.0f, "fogMode", 3, 0.5f, 0.5f}),
    [](const ::testing::TestParamInfo<BadEnvironmentCase>& info) { return std::string(info.param.name); });

// A level's environment sits in slot 19 and the render state follows it;
// without one the detached defaults stand in.
TEST_F(StoredEnvironment, TheEnvironmentInSlotNineteenIsTheLevelsAndItsLoadAppliesItsFog) {
  auto* environment = static_cast<LevelRenderEnvironment*>(LoadStoredObject(kEnvironmentDescription, kStoredForms[0], 1));
  ASSERT_NE(environment, nullptr);
  // From here on the loaded object is the level's environment, and both lookups must give this
  // very object and not a copy.
  SetManagerByIndex(kManagerSlotRenderEnvironment, environment);
  EXPECT_EQ(FindLevelRenderEnvironment(), environment);
  EXPECT_EQ(&GetLevelRenderEnvironment(), environment);
  int refreshes = 0;
  // The hook takes a plain function pointer, so the lambda cannot capture the local counter. A
  // static pointer can be used without a capture and leads it there.
  static int* counter = nullptr;
  counter = &refreshes;
  SetLightGlowRefreshHook([]() { ++*counter; });
  // Loading with bit 0 set still publishes the fog, here mode 1 from the description, and leaves
  // out the light refresh. The second call, with the bit clear, does both.
  environment->AfterLoad(1);
  EXPECT_EQ(GetGlobalFogMode(), 1);
  EXPECT_EQ(refreshes, 0) << "mode bit 0 skips the light refresh";
  environment->AfterLoad(0);
  EXPECT_EQ(refreshes, 1);
  // The static pointer leads to a local of this test, so the hook must be gone before the test
  // returns.
  SetLightGlowRefreshHook(nullptr);
  // The slot is emptied before TearDown frees the loaded object, or it would keep a pointer to
  // freed memory.
  SetManagerByIndex(kManagerSlotRenderEnvironment, nullptr);
  // The two lookups differ when the slot is empty: Find returns null, while Get returns a
  // reference and so falls back to the detached defaults, whose fog is off.
  EXPECT_EQ(FindLevelRenderEnvironment(), nullptr);
  EXPECT_NE(&GetLevelRenderEnvironment(), environment);
  EXPECT_FALSE(GetLevelRenderEnvironment().GetFogEnabled());
}

TEST_F(StoredEnvironment, ReferencesOfAnotherClassCountAsNone) {
  auto* environment = static_cast<LevelRenderEnvironment*>(LoadStoredObject(kEnvironmentDescription, kStoredForms[0], 1));
  ASSERT_NE(environment, nullptr);
  // Class 21 is the material and 205 the detail-level group: one fits the skybox reference, the
  // other does not.
  ObjectBase* material = ProduceObject(ProduceObjectRequest{21, 0});
  ObjectBase* group = ProduceObject(ProduceObjectRequest{205, 0});
  ASSERT_NE(material, nullptr);
  ASSERT_NE(group, nullptr);
  environment->SetSkyboxMaterial(material);
  EXPECT_EQ(environment->GetSkyboxMaterial(), material);
  // The material set before is replaced and not kept: after an object of the wrong class the
  // getter gives null.
  environment->SetSkyboxMaterial(group);
  EXPECT_EQ(environment->GetSkyboxMaterial(), nullptr);
  // The material is set again first, so that the null afterwards comes from clearing the reference
  // and not from the wrong class above.
  environment->SetSkyboxMaterial(material);
  environment->SetSkyboxMaterial(nullptr);
  EXPECT_EQ(environment->GetSkyboxMaterial(), nullptr);
  // A global texture or light cookie must be a texture.
  environment->SetGlobalTexture(material);
  EXPECT_EQ(environment->GetGlobalTexture(), nullptr);
  environment->SetDefaultLightCookie(group);
  // Without a built-in resources file there is no built-in cookie either.
  EXPECT_EQ(environment->GetDefaultLightCookie(), nullptr);
  // A material that is destroyed no longer resolves.
  environment->SetSkyboxMaterial(material);
  // The environment does not keep the material alive. After it is destroyed the getter must give
  // null and not the old address.
  DestroyObjectAndFree(material);
  EXPECT_EQ(environment->GetSkyboxMaterial(), nullptr);
  DestroyObjectAndFree(group);
}

}  // namespace
}  // namespace orrery::level_render_environment_tests
