// The quality pass test: the pass tag that sets a compiled pass's
// requirement mask, and which requirements the current quality level's
// optional-passes flag meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "shader/assets/QualityPassTest.h"
#include "shader/assets/ShaderAssetTestSupport.h"
#include "shader/assets/ShaderNameRegistry.h"

namespace orrery::quality_pass_test_test {
namespace {

using namespace shader_test;

// One text with four passes serves both halves of the tests. Compiling it shows which requirement
// mask each pass tag leaves, and a material made from it is then asked, pass by pass, whether the
// pass may run. The tests address passes by position, 0 to 3, so their order here matters. The
// quality level is replaced by a flag the tests set themselves, read through an installed function
// that the fixture removes again at the end.
constexpr const char* kQualityText = R"(shader "Test/QualityPasses" {
  alternative {
    pass { pass_name "always"; }
    pass { pass_name "optional"; meta { needs_quality = "optional_passes"; } }
    pass { pass_name "plain"; meta { "NEEDS_QUALITY" = "None"; } }
    pass { pass_name "odd"; meta { needs_quality = "sometimes"; } }
  }
})";

// The fixture installs ReadFlag once. After that a test switches the level's answer by assigning
// gFlag alone.
bool gFlag = false;
bool ReadFlag() { return gFlag; }

class QualityPasses : public ::testing::Test {
 protected:
  QualityPasses() {
    StartShaderWorld();
    registry = ProduceObjectOfClass<ShaderNameRegistry>();
    SetManagerByIndex(kManagerSlotShaderNames, registry);
    SetQualityPassFlagSource(&ReadFlag);
  }
  // The flag source and the manager slot outlive a single test, so both are cleared here; the slot
  // is emptied before its registry is destroyed. Materials go before the shaders they were created
  // for.
  ~QualityPasses() override {
    SetQualityPassFlagSource(nullptr);
    gFlag = false;
    for (MaterialAsset* material : materials) DestroyObjectAndFree(material);
    for (ShaderAsset* shader : shaders) DestroyObjectAndFree(shader);
    SetManagerByIndex(kManagerSlotShaderNames, nullptr);
    DestroyObjectAndFree(registry);
  }
  MaterialAsset* Material(const char* text) {
    ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>();
    shader->SetName("asset");
    shader->SetTextAndCompile(text);
    shaders.push_back(shader);
    materials.push_back(MaterialAsset::CreateForShader(shader, 0));
    return materials.back();
  }
  ShaderNameRegistry* registry = nullptr;
  std::vector<ShaderAsset*> shaders;
  std::vector<MaterialAsset*> materials;
};

TEST_F(QualityPasses, TheTagSetsBitZeroAndAnUnknownValueIsReportedOnceAndAsksNothing) {
  // Has to exist before the text is compiled, because the unknown tag value is reported during the
  // compile.
  testing::ReportCapture reports;
  MaterialAsset* material = Material(kQualityText);
  const SubShader* active = material->GetShader()->GetCompiled()->GetActiveSubShader();
  ASSERT_EQ(active->GetPassCount(), 4);
  EXPECT_EQ(active->GetPass(0)->qualityRequirement, 0);
  EXPECT_EQ(active->GetPass(1)->qualityRequirement, 1);
  EXPECT_EQ(active->GetPass(2)->qualityRequirement, 0);
  EXPECT_EQ(active->GetPass(3)->qualityRequirement, 0);
  EXPECT_EQ(reports.CountContaining("Unknown value 'sometimes' of the pass tag 'needs_quality'"), 1u);
}

struct RequirementCase {
  const char* name;
  uint16_t requirement;
  bool runsWithoutFlag;
  bool runsWithFlag;
};

class QualityRequirements : public QualityPasses, public ::testing::WithParamInterface<RequirementCase> {};

TEST_P(QualityRequirements, RunOnlyWhereTheLevelsFlagMeetsThem) {
  const RequirementCase& c = GetParam();
  MaterialAsset* material = Material(kQualityText);
  // Overwrites the mask the text left at 0, so masks the text never yields, such as 2 or 0x8000,
  // can be tried. Each case compiles its own shader, so the change stays within it.
  material->GetShader()->GetCompiled()->GetActiveSubShader()->GetPass(0)->qualityRequirement = c.requirement;
  gFlag = false;
  EXPECT_FALSE(IsQualityPassFlagSet());
  EXPECT_EQ(IsPassEnabledForQuality(0, *material), c.runsWithoutFlag);
  gFlag = true;
  EXPECT_TRUE(IsQualityPassFlagSet());
  EXPECT_EQ(IsPassEnabledForQuality(0, *material), c.runsWithFlag);
  // Without a source installed the flag reads as not set.
  SetQualityPassFlagSource(nullptr);
  EXPECT_FALSE(IsQualityPassFlagSet());
  EXPECT_EQ(IsPassEnabledForQuality(0, *material), c.runsWithoutFlag);
}

// The flag meets bit 0 alone, and one unmet bit keeps a pass from running. Mask 3 with the flag
// set still has bit 1 unmet, so it is refused just like mask 2. The names become part of the test
// names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Table, QualityRequirements,
                         ::testing::Values(RequirementCase{"NoneAlwaysRuns", 0, true, true},
                                           RequirementCase{"OptionalRunsOnlyWithTheFlag", 1, false, true},
                                           RequirementCase{"BitOneNeverRuns", 2, false, false},
                                           RequirementCase{"BitZeroAndAnotherNeverRun", 3, false, false},
                                           RequirementCase{"TheTopBitNeverRuns", 0x8000, false, false}),
                         [](const ::testing::TestParamInfo<RequirementCase>& info) { return std::string(info.param.name); });

// The text has passes 0 to 3, so 9 and -1 lie outside on either side and count as enabled. Pass 1
// is the counter-check: it exists, needs bit 0, and the flag is still false.
TEST_F(QualityPasses, APassThatDoesNotExistHasNoRequirement) {
  MaterialAsset* material = Material(kQualityText);
  EXPECT_TRUE(IsPassEnabledForQuality(9, *material));
  EXPECT_TRUE(IsPassEnabledForQuality(-1, *material));
  EXPECT_FALSE(IsPassEnabledForQuality(1, *material));
}

}  // namespace
}  // namespace orrery::quality_pass_test_test
