// The level's fog and ambient light as the passes see them: the global fog
// mode, the fog values of the global property sheet and the fog colour of
// the built-in value table; the fog factor; the consistency check; and the
// light refresh after a halo or flare change.
#include <gtest/gtest.h>

#include <cmath>

#include "render/GlobalFogMode.h"
#include "render/device/BuiltinShaderValues.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "visibility/LevelRenderEnvironment.h"

namespace orrery {
namespace {

int gRefreshes = 0;
void CountRefresh() { ++gRefreshes; }

class LevelEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeShaderPropertyGlobals();
    environment_.Reset();
    gRefreshes = 0;
    SetLightGlowRefreshHook(&CountRefresh);
  }
  void TearDown() override {
    SetLightGlowRefreshHook(nullptr);
    GetLevelRenderEnvironment().Reset();
  }

  static float SheetFloat(const char* name) {
    const float* value = GetGlobalPropertySheet()->FindFloat(MakePropertyNameId(name));
    return value != nullptr ? *value : -12345.0f;
  }
  static const float* FogColorVector() { return ProcessBuiltinShaderValues().vectors[116]; }

  LevelRenderEnvironment& environment_ = GetLevelRenderEnvironment();
};

TEST_F(LevelEnvironmentTest, FogOffKeepsThePassesFogFreeWhateverTheOtherValues) {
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
  environment_.SetFogEnabled(true);
  EXPECT_EQ(GetGlobalFogMode(), 1);
  EXPECT_EQ(SheetFloat(kFogStartValueName), 5.0f);
  EXPECT_EQ(SheetFloat(kFogEndValueName), 50.0f);
  EXPECT_EQ(SheetFloat(kFogDensityValueName), 0.25f);
  EXPECT_FLOAT_EQ(FogColorVector()[0], 0.75f);
  EXPECT_FLOAT_EQ(FogColorVector()[1], 0.5f);
  EXPECT_FLOAT_EQ(FogColorVector()[2], 0.25f);
  EXPECT_FLOAT_EQ(FogColorVector()[3], 0.8f);
  environment_.SetFogMode(2);
  EXPECT_EQ(GetGlobalFogMode(), 2);
  environment_.SetFogEnabled(false);
  EXPECT_EQ(GetGlobalFogMode(), 0);
}

TEST_F(LevelEnvironmentTest, FogFactorIsZeroWithoutFogAndFollowsTheDensityWithIt) {
  environment_.SetFogDensity(0.1f);
  EXPECT_EQ(environment_.GetFogFactor(30.0f), 0.0f);
  environment_.SetFogEnabled(true);
  EXPECT_EQ(environment_.GetFogFactor(0.0f), 0.0f);
  // (0.1 x 10)^2 = 1: 1 - e^-1.
  EXPECT_NEAR(environment_.GetFogFactor(10.0f), 1.0f - std::exp(-1.0f), 1e-6f);
}

TEST_F(LevelEnvironmentTest, ConsistencyCheckKeepsDensityAndHaloInUnitRangeButNotFlare) {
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
  environment_.SetHaloIntensity(0.25f);
  environment_.SetFlareIntensity(0.5f);
  EXPECT_EQ(gRefreshes, 2);
  EXPECT_EQ(environment_.GetAmbientLight().b, 0.3f);
}

TEST_F(LevelEnvironmentTest, ResetBringsBackTheDefaultsAndTurnsFogOff) {
  environment_.SetFogEnabled(true);
  environment_.SetAmbientLight(ColorRGBA{1, 0, 0, 1});
  environment_.Reset();
  EXPECT_FALSE(environment_.GetFogEnabled());
  EXPECT_EQ(environment_.GetFogMode(), LevelRenderEnvironment::kDefaultFogMode);
  EXPECT_EQ(GetGlobalFogMode(), 0);
  EXPECT_EQ(environment_.GetAmbientLight().r, 0.2f);
}

}  // namespace
}  // namespace orrery
