// The graphics bindings from C# (tests/script/managed/GraphicsBindingTests.cs):
// cameras, lights, renderers and mesh holders, detail-level groups and the
// display window, each against known values; and script misuse, refused with
// one error report per call and no script exception.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/math/Rect.h"
#include "core/objects/ProduceObject.h"
#include "render/camera/CameraRegistry.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"
#include "bindings/GraphicsHelpers.h"
#include "bindings/MaterialsHelpers.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"
#include "shader/assets/MaterialAsset.h"
#include "texture/DisplayManager.h"
#include "texture/ImageBuffer.h"
#include "texture/RenderTargetTexture.h"
#include "app/settings/QualityLevelManager.h"
#include "core/objects/ManagerTable.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "texture/GlobalTextureSettings.h"
#include "texture/ImageTexture.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "visibility/LevelRenderEnvironment.h"
#include "bindings/RenderEnvironmentHelpers.h"
#include "core/objects/NameLists.h"
#include "objectstore/SceneQueries.h"

namespace orrery::graphics_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

// Base fixture for the graphics tests. A test runs a static C# method through Check, compares its
// text with "ok", then counts the error reports left behind. Any other text fails the comparison
// and shows up in the test output.
class GraphicsBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    // Reports are held by the runtime rather than the fixture, so without this clear the exact
    // counts below would include reports from earlier tests in the same process.
    ScriptTestRuntime::ClearReports();
    // A window wider than high, so that aspect and axes show.
    GetCameraRegistry().SetScreenRect(Rect(0, 0, 640, 480));
    CreateDisplayManager();
  }

  // Returns the script object, not the native target, because that is the form in which a script
  // method takes an object argument. Each call makes a new target.
  static ScriptObject* NewTarget() {
    auto* target = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    return GetOrCreateScriptObject(target);
  }

  static ScriptObject* NewMaterial() {
    return GetOrCreateScriptObject(MaterialAsset::CreateMaterial(0, kLabelTextureAssets));
  }

  // Arguments follow the script call's convention: a script object or string is passed as its own
  // pointer, a plain value as the address of a variable that must live until the call returns.
  // They must match the C# method's parameters in number and order.
  static std::string Check(const char* name, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic("GraphicsBindingTests", name, std::move(arguments)));
  }

  // Counts everything since SetUp, so after several Check calls in one test it gives their sum.
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }
};

TEST_F(GraphicsBinding, CamerasAreMadeMovedSetAndConvertPointsAsKnown) {
  EXPECT_EQ(Check("Cameras", {NewTarget()}), "ok");
  // The camera follows its transform once the frame has passed the move on.
  EXPECT_EQ(Check("MoveCamera"), "ok");
  // MovedCamera takes no argument, so it relies on the camera left by the earlier calls. The three
  // calls and this frame must stay in order within one test.
  ScriptTestWorld::Frame();
  EXPECT_EQ(Check("MovedCamera"), "ok");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(GraphicsBinding, AllCamerasListsScreenCamerasBeforeRenderTargetCameras) {
  EXPECT_EQ(Check("CameraList", {NewTarget()}), "ok");
}

TEST_F(GraphicsBinding, CameraMisuseIsReportedOnceEachAndChangesNothing) {
  EXPECT_EQ(Check("CameraMisuse"), "ok");
  // The total also catches reports not matched by text: 2 for the field of view, 2 for the
  // viewport and 1 for the empty copy make 5, and the other 4 are held by this count alone. A new
  // misuse step in the script method has to raise it.
  EXPECT_EQ(Reports(), 9u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("CameraComponent.FieldOfView: the field of view").size(), 2u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("a viewport needs a positive width and height").size(), 2u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kCopyFromNothingText).size(), 1u);
}

TEST_F(GraphicsBinding, LightsKeepKindColourRangeAngleShadowsAndMask) {
  EXPECT_EQ(Check("Lights"), "ok");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(GraphicsBinding, LightMisuseIsReportedOnceEachAndChangesNothing) {
  EXPECT_EQ(Check("LightMisuse"), "ok");
  // Two of the four reports are matched by text below; the other two are checked only by this
  // number.
  EXPECT_EQ(Reports(), 4u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("LightComponent.Range: the range must be a number").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("LightComponent.SpotAngle: the spot angle must be a number").size(), 1u);
}

// One refused value. The setting picks the script property, and the message is the part of the
// report that must name that property's setter.
struct ShadowSettingCase {
  const char* name;
  const char* setting;
  const char* message;
  float value;
};

// Taking the fixture as a base gives each case its own SetUp, so the reports are cleared between
// cases and a count of exactly 1 is meaningful.
class ShadowSettingRefusal : public GraphicsBinding, public ::testing::WithParamInterface<ShadowSettingCase> {};

// A shadow setting that is not a number would reach the shadow passes'
// constants: it is refused with one report naming the setter, as the other
// light setters refuse theirs.
TEST_P(ShadowSettingRefusal, IsReportedOnceAndTheLightKeepsItsValue) {
  const ShadowSettingCase& shadowCase = GetParam();
  // The parameter is const and the call takes a non-const address, so the value is copied into a
  // local first.
  float value = shadowCase.value;
  EXPECT_EQ(TextOf(CallTestStatic("GraphicsBindingTests", "ShadowSettingRefused",
                                  {NewScriptStringOrEmpty(shadowCase.setting), &value})),
            "ok");
  // Checked along with the text below: the total shows that nothing else was reported, the text
  // that the one report came from the right setter.
  EXPECT_EQ(Reports(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(shadowCase.message).size(), 1u);
}

// NaN compares false with every number, so range checks written as comparisons can let it through.
// That is why it has cases apart from the clamped ones.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Used with both signs below. Infinity is refused, while a finite value as large as 1e30 is
// clamped, so the line runs between finite and not finite, not between small and large.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Four settings with two values each, NaN and one infinity. The lambda turns the name into the
// test's suffix, as in
// Lights/ShadowSettingRefusal.IsReportedOnceAndTheLightKeepsItsValue/StrengthNaN, so names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lights, ShadowSettingRefusal,
    ::testing::Values(
        ShadowSettingCase{"StrengthNaN", "ShadowStrength", "LightComponent.ShadowStrength: the shadow strength must be a number", kNaN},
        ShadowSettingCase{"StrengthInfinity", "ShadowStrength", "LightComponent.ShadowStrength: the shadow strength must be a number", kInfinity},
        ShadowSettingCase{"BiasNaN", "ShadowBias", "LightComponent.ShadowBias: the shadow bias must be a number", kNaN},
        ShadowSettingCase{"BiasNegativeInfinity", "ShadowBias", "LightComponent.ShadowBias: the shadow bias must be a number", -kInfinity},
        ShadowSettingCase{"SoftnessNaN", "ShadowSoftness", "LightComponent.ShadowSoftness: the shadow softness must be a number", kNaN},
        ShadowSettingCase{"SoftnessInfinity", "ShadowSoftness", "LightComponent.ShadowSoftness: the shadow softness must be a number", kInfinity},
        ShadowSettingCase{"SoftnessFadeNaN", "ShadowSoftnessFade", "LightComponent.ShadowSoftnessFade: the shadow softness fade must be a number", kNaN},
        ShadowSettingCase{"SoftnessFadeNegativeInfinity", "ShadowSoftnessFade", "LightComponent.ShadowSoftnessFade: the shadow softness fade must be a number", -kInfinity}),
    [](const ::testing::TestParamInfo<ShadowSettingCase>& info) { return std::string(info.param.name); });

// A shadow setting given a number far outside its range is clamped into
// it, as the intensity is (and as a loaded light is repaired).
struct ShadowClampCase {
  const char* name;
  const char* setting;
  float value;
  // Compared as text, so it must match the script's own formatting of the number: "1", not "1.0".
  const char* readBack;
};

class ShadowSettingClamp : public GraphicsBinding, public ::testing::WithParamInterface<ShadowClampCase> {};

TEST_P(ShadowSettingClamp, KeepsTheSettingInItsRange) {
  const ShadowClampCase& clampCase = GetParam();
  float value = clampCase.value;
  EXPECT_EQ(TextOf(CallTestStatic("GraphicsBindingTests", "ShadowSettingAfter",
                                  {NewScriptStringOrEmpty(clampCase.setting), &value})),
            clampCase.readBack);
  // Clamping is silent, unlike the refusal of values that are not finite, which leaves one report.
  EXPECT_EQ(Reports(), 0u);
}

// Each setting is pushed past both ends, so the table spells out the ranges: strength 0 to 1, bias
// 0 to 10, softness 1 to 8, softness fade 0.01 to 4. The last two do not start at zero: a softness
// of 0 reads back as 1 and a fade of 0 as 0.01. Changing a range in the setters means changing its
// two rows here.
INSTANTIATE_TEST_SUITE_P(
    Lights, ShadowSettingClamp,
    ::testing::Values(ShadowClampCase{"StrengthHuge", "ShadowStrength", 1e30f, "1"},
                      ShadowClampCase{"StrengthNegative", "ShadowStrength", -3.0f, "0"},
                      ShadowClampCase{"BiasHuge", "ShadowBias", 1e30f, "10"},
                      ShadowClampCase{"BiasNegative", "ShadowBias", -1e30f, "0"},
                      ShadowClampCase{"SoftnessHuge", "ShadowSoftness", 1e30f, "8"},
                      ShadowClampCase{"SoftnessBelowOne", "ShadowSoftness", 0.0f, "1"},
                      ShadowClampCase{"SoftnessFadeHuge", "ShadowSoftnessFade", 1e30f, "4"},
                      ShadowClampCase{"SoftnessFadeZero", "ShadowSoftnessFade", 0.0f, "0.01"}),
    [](const ::testing::TestParamInfo<ShadowClampCase>& info) { return std::string(info.param.name); });

TEST_F(GraphicsBinding, RenderersKeepMaterialsSlotsFlagsAndLayer) {
  // Two separate calls give two different materials, so the script can tell one slot's material
  // from the other's.
  EXPECT_EQ(Check("Renderers", {NewMaterial(), NewMaterial()}), "ok");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(GraphicsBinding, RendererMisuseIsReportedOnceEachAndWritesNothing) {
  EXPECT_EQ(Check("RendererMisuse", {NewMaterial()}), "ok");
  EXPECT_EQ(Reports(), 9u);
  // The renderer has two material slots, so 0 and 1 are valid and 2 is the first index past the
  // end. The layer check below likewise uses 32, the first value past 31.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("RendererBase.SharedMaterialAt: index 2 is out of range (0 to 1).").size(),
            1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("RendererBase.LayerIndex: value 32 is out of range (0 to 31).").size(),
            1u);
}

TEST_F(GraphicsBinding, DetailLevelGroupsTakeLevelsWithRenderersAndForceOne) {
  EXPECT_EQ(Check("DetailLevels"), "ok");
  EXPECT_EQ(Reports(), 1u);  // the ninth level, cut with a warning
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kDetailLevelsTooManyText).size(), 1u);
}

TEST_F(GraphicsBinding, DetailLevelMisuseIsReportedOnceEachAndChangesNothing) {
  EXPECT_EQ(Check("DetailLevelMisuse"), "ok");
  // Two of the four reports are about the order of the levels; the other two are held by the count
  // only.
  EXPECT_EQ(Reports(), 4u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kDetailLevelsOrderText).size(), 2u);
}

TEST_F(GraphicsBinding, TheDisplayTakesResolutionRequestsAndRefusesSizesWithoutArea) {
  EXPECT_EQ(Check("Display"), "ok");
  EXPECT_EQ(Reports(), 2u);
}

TEST_F(GraphicsBinding, TheMainCameraIsTheFirstEnabledCameraWithTheMainTag) {
  // The tag's text comes from the native tag table, so the script uses the very name the engine
  // holds for kMainCameraTag, not a second spelling of it.
  ScriptString* tag = NewScriptStringFromUtf8(GetTagName(kMainCameraTag).CStr());
  EXPECT_EQ(Check("MainCamera", {tag}), "ok");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(GraphicsBinding, CubeRendersWithoutACubeTargetAreReportedAndRenderNothing) {
  EXPECT_EQ(Check("CubeRenderMisuse", {NewTarget()}), "ok");
  // The two texts below tell the cases apart, no target at all and a target that is not a cube,
  // and together they account for both reports.
  EXPECT_EQ(Reports(), 2u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kCubeRenderWithoutTargetText).size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kCubeRenderNotCubeText).size(), 1u);
}

TEST_F(GraphicsBinding, RendererExtrasAndLightFlaresAndFormerLightEntries) {
  EXPECT_EQ(Check("RendererAndLightExtras"), "ok");
  // Both reports are the notices for the former light entries matched below, so the renderer and
  // flare steps must report nothing.
  EXPECT_EQ(Reports(), 2u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kLightAttenuationObsoleteText).size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kLightShadowOffsetObsoleteText).size(), 1u);
}

// A quality level manager of six default levels in its slot for one test.
class GraphicsSettingsBinding : public GraphicsBinding {
 protected:
  void SetUp() override {
    GraphicsBinding::SetUp();
    InitializeShaderPropertyGlobals();
    // Saved before the test body can change it and put back in TearDown, because the limit is
    // global and would otherwise carry over into later tests.
    shaderLod_ = GetGlobalMaximumShaderLod();
    GetLevelRenderEnvironment().Reset();
    levels_ = ProduceObjectOfClass<QualityLevelManager>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    levels_->Reset();
    // Done after Reset, so whatever looks the manager up through the slot finds its default levels
    // already in place.
    SetManagerByIndex(kManagerSlotQualityLevels, levels_);
  }
  void TearDown() override {
    // The slot is emptied before the manager is freed, so no lookup can return a pointer to a
    // destroyed object.
    SetManagerByIndex(kManagerSlotQualityLevels, nullptr);
    DestroyObjectAndFree(levels_);
    GetLevelRenderEnvironment().Reset();
    ResetGlobalTextureSettings();
    ChangeGlobalMaximumShaderLod(shaderLod_);
  }
  // Owned by the fixture: made in SetUp, freed in TearDown. The manager slot only refers to it in
  // between.
  QualityLevelManager* levels_ = nullptr;
  int32_t shaderLod_ = 0;
};

TEST_F(GraphicsSettingsBinding, FogAndAmbientLightReachThePassesState) {
  EXPECT_EQ(Check("Environment"), "ok");
  EXPECT_EQ(Reports(), 0u);
  // An exact float comparison, so the green value must arrive with no arithmetic or conversion
  // that changes it.
  EXPECT_EQ(GetLevelRenderEnvironment().GetAmbientLight().g, 0.3f);
}

TEST_F(GraphicsSettingsBinding, QualityValuesAreKeptInTheLevelsRanges) {
  EXPECT_EQ(Check("QualityValues"), "ok");
  EXPECT_EQ(Reports(), 0u);
  // Read from the native level, not through the script, so a setter and getter that merely agree
  // with each other would not be enough to pass.
  const QualityLevelRecord& level = levels_->GetCurrentLevel();
  EXPECT_EQ(level.shadowDistance, 80.0f);
  EXPECT_TRUE(level.renderVariantFlag);
  EXPECT_EQ(level.particleBudget, 64);
}

// The set-pass entry refuses a pass the quality level does not allow and
// leaves the current pass as it was.
TEST_F(GraphicsSettingsBinding, SelectPassRefusesAPassTheQualityLevelDoesNotAllow) {
  EXPECT_EQ(Check("SelectPassWithoutOptionalPasses"), "ok");
  const VertexBatchLayout* first = CurrentScriptPass();
  // Without this check the comparison after the refusal could pass with null on both sides and
  // prove nothing.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Check("RefuseOptionalPass"), "ok");
  EXPECT_EQ(CurrentScriptPass(), first);
  EXPECT_EQ(Check("SelectOptionalPass"), "ok");
  EXPECT_NE(CurrentScriptPass(), nullptr);
  // Refusing the optional pass is an ordinary answer to the script, not misuse, so it leaves no
  // report.
  EXPECT_EQ(Reports(), 0u);
}

// The value field holds the name of the quality setting; the number handed to it is in given.
struct QualityIntegerCase {
  const char* name;
  const char* value;
  int32_t given;
  const char* readBack;
};

// Builds on the settings fixture, so each case starts from a new manager with default levels and
// no clamped value is left from the case before.
class QualityIntegers : public GraphicsSettingsBinding, public ::testing::WithParamInterface<QualityIntegerCase> {};

// Counts and modes of the quality level stay integers from the script to
// the level and back: large values keep every digit and the ranges clamp
// the value the script gave, not a rounded or wrapped copy of it.
TEST_P(QualityIntegers, ReachTheLevelAndComeBackExactly) {
  const QualityIntegerCase& integerCase = GetParam();
  int32_t given = integerCase.given;
  EXPECT_EQ(TextOf(CallTestStatic("GraphicsBindingTests", "QualityIntegerRoundTrip",
                                  {NewScriptStringOrEmpty(integerCase.value), &given})),
            integerCase.readBack);
  EXPECT_EQ(Reports(), 0u);
}

// The numbers are picked to expose a trip through float. 16777217 is 2^24 + 1 and would come back
// as 16777216; 2147483583 would become 2147483520. 2147483647 would round up to 2147483648, which
// no longer fits an int32_t and could wrap to a negative number, so a clamp would then give the
// low end of the range instead of 7, 10, 4 or 8.
INSTANTIATE_TEST_SUITE_P(
    Levels, QualityIntegers,
    ::testing::Values(QualityIntegerCase{"ParticleBudgetLargest", "ParticleBudget", 2147483647, "2147483647"},
                      QualityIntegerCase{"ParticleBudgetPastFloatPrecision", "ParticleBudget", 16777217, "16777217"},
                      QualityIntegerCase{"ParticleBudgetJustBelowLargest", "ParticleBudget", 2147483583, "2147483583"},
                      QualityIntegerCase{"DetailLevelFloorLargestClamps", "DetailLevelFloor", 2147483647, "7"},
                      QualityIntegerCase{"TextureMipSkipLargestClamps", "TextureMipSkip", 2147483647, "10"},
                      QualityIntegerCase{"ShadowCascadeCountLargestClamps", "ShadowCascadeCount", 2147483647, "4"},
                      QualityIntegerCase{"MultisampleCountLargestClamps", "MultisampleCount", 2147483647, "8"}),
    [](const ::testing::TestParamInfo<QualityIntegerCase>& info) { return std::string(info.param.name); });

TEST_F(GraphicsSettingsBinding, TextureShaderCursorAndDisplaySettingsAreStored) {
  // A small picture with pixels, so that a mip-skip change uploads it again.
  auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  ASSERT_TRUE(texture->Resize(8, 4, kFormatRGBA32, false));
  EXPECT_EQ(Check("GlobalSettings", {GetOrCreateScriptObject(texture)}), "ok");
  EXPECT_EQ(Reports(), 0u);
  int32_t forced = 0;
  int32_t maximum = 0;
  GetAnisotropicLevels(&forced, &maximum);
  EXPECT_EQ(forced, 9);
  EXPECT_EQ(maximum, 16);
  // The referring property takes its texture from the source property.
  MaterialPropertySheet* sheet = GetGlobalPropertySheet();
  // Asserted, not just expected, because the next line dereferences the binding.
  ASSERT_NE(sheet->GetTextureBinding(MakePropertyNameId("_Detail")), nullptr);
  // The texture is reached in two steps: _Detail names _Noise as its fallback, and _Noise holds
  // the texture's id, which the next line checks.
  EXPECT_EQ(sheet->GetTextureBinding(MakePropertyNameId("_Detail"))->fallbackId, MakePropertyNameId("_Noise"));
  EXPECT_EQ(sheet->GetTextureBinding(MakePropertyNameId("_Noise"))->textureId, texture->GetTextureId());
}

TEST_F(GraphicsSettingsBinding, SettingsMisuseIsReportedOnceEachAndChangesNothing) {
  EXPECT_EQ(Check("SettingsMisuse"), "ok");
  // Only the empty texture reference is matched by text; the other ten reports are held by this
  // total.
  EXPECT_EQ(Reports(), 11u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kGlobalTextureReferenceEmptyText).size(), 1u);
  // These are the starting values. SetUp does not restore the texture settings, so this relies on
  // TearDown having reset them after an earlier test, such as the one above that changes the
  // anisotropic levels.
  EXPECT_EQ(GetGlobalAnisotropyMode(), kAnisotropyPerTexture);
  EXPECT_EQ(GetGlobalMipLevelSkip(), 0);
}

}  // namespace
}  // namespace orrery::graphics_binding_runtime_tests
