// The lightmap-setting entries from C# (tests/script/managed/
// LightmapSettingsBindingTests.cs) on a lightmap-set manager in the level's
// slot: the sets scripts give reach the manager's cache of device ids, the
// mode's refusals are reported once each, the probe set's values are read
// and replaced, and without a level changes are reported.
#include <gtest/gtest.h>

#include <string>

#include "core/memory/GrowableArray.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "render/lighting/ProbeSet.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "texture/LightmapSetManager.h"

namespace orrery::lightmap_settings_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// Each test gets its own manager in the lightmaps slot and its own null device. The script runtime
// is shared, so its reports are cleared before each test and the counts start from zero.
class LightmapSettingsBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    // Textures get their device ids from the device.
    previous_ = GetRenderDevice();
    SetRenderDevice(&device_);
    manager_ = ProduceObjectOfClass<LightmapSetManager>(0, kLabelLightmapSets, ObjectCreationMode::kDefault);
    ASSERT_NE(manager_, nullptr);
    manager_->Reset();
    SetManagerByIndex(kManagerSlotLightmaps, manager_);
  }
  void TearDown() override {
    // The slot is emptied before the manager is freed, so no lookup through it can find a dead
    // object. A test that has already emptied it loses nothing by this.
    SetManagerByIndex(kManagerSlotLightmaps, nullptr);
    DestroyObjectAndFree(manager_);
    // The device is a member of the fixture and dies with it, so the earlier one has to be back in
    // place by then.
    SetRenderDevice(previous_);
  }

  static std::string Check(const char* name) { return TextOf(CallTestStatic("LightmapSettingsBindingTests", name)); }
  // Counts every report since the last clear. Compared beside a count of one message, it shows
  // that no other message was reported.
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }

  NullRenderDevice device_;
  RenderDevice* previous_ = nullptr;
  LightmapSetManager* manager_ = nullptr;
};

TEST_F(LightmapSettingsBinding, SetsGivenByScriptsReachTheCacheOfDeviceIds) {
  EXPECT_EQ(Check("SetsReplacedAndReadBack"), "ok");
  ASSERT_EQ(manager_->GetTextureIdCacheCount(), 3);
  const LightmapTextureIds* first = manager_->GetTextureIds(0);
  EXPECT_NE(first->ids[0], 0u);
  EXPECT_NE(first->ids[1], 0u);
  EXPECT_NE(first->ids[0], first->ids[1]);
  EXPECT_EQ(first->ids[2], 0u) << "scripts give two pictures per set";
  // The second picture of set 0 is also the first of set 1, and one texture keeps one device id.
  // An id of 0 marks an empty place, and set 2, without a first picture, still has its entry, so
  // indices stay those of the script's sets.
  EXPECT_EQ(manager_->GetTextureIds(1)->ids[0], first->ids[1]);
  EXPECT_EQ(manager_->GetTextureIds(1)->ids[1], 0u);
  EXPECT_EQ(manager_->GetTextureIds(2)->ids[0], 0u);
  EXPECT_EQ(Check("SetsCleared"), "ok");
  EXPECT_EQ(manager_->GetTextureIdCacheCount(), 0);
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(LightmapSettingsBinding, ModesOutsideTheThreeAreRefusedWithOneReportEach) {
  EXPECT_EQ(Check("ModeAndStoredSetting"), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("the lightmaps mode must be 0 (single), 1 (dual) or 2").size(), 2u);
  EXPECT_EQ(Reports(), 2u);
  EXPECT_EQ(manager_->GetLightmapsMode(), 0);
}

TEST_F(LightmapSettingsBinding, TheLevelsProbeSetIsReadAndChangedThroughItsWrapper) {
  auto* probes = ProduceObjectOfClass<ProbeSet>(0, kLabelLightmapSets, ObjectCreationMode::kDefault);
  ASSERT_NE(probes, nullptr);
  probes->Reset();
  GrowableArray<ProbePosition> positions;
  positions.PushBack(ProbePosition{0.0f, 0.0f, 0.0f});
  positions.PushBack(ProbePosition{4.0f, 1.0f, -2.0f});
  GrowableArray<ProbeCoefficients> coefficients;
  coefficients.PushBack(ProbeCoefficients{});
  ProbeCoefficients second;
  second.values[0] = 0.5f;
  coefficients.PushBack(second);
  probes->Assign(positions, coefficients, GrowableArray<ProbeCell>(), GrowableArray<ProbePosition>());
  manager_->SetLightProbes(probes);
  EXPECT_EQ(Check("LevelProbes"), "ok");
  EXPECT_EQ(manager_->GetLightProbes(), probes);
  // With 27 values to a probe, value 26 of probe 1 has the flat index 1 * 27 + 26 = 53. A quarter
  // of that is 13.25, which a float holds exactly, so plain equality will do.
  EXPECT_EQ(probes->GetCoefficients()[1].values[26], 53 * 0.25f);
  EXPECT_EQ(Reports(), 0u) << (Reports() > 0 ? ScriptTestRuntime::Reports().front().text : std::string());
  // The manager lets go of the probe set before it is freed, since the manager itself lives until
  // TearDown.
  manager_->SetLightProbes(nullptr);
  DestroyObjectAndFree(probes);
}

TEST_F(LightmapSettingsBinding, WithoutALevelReadsGiveNothingAndChangesAreReported) {
  // Only the slot is emptied. The manager stays alive, so the last check can show that the refused
  // changes did not reach it.
  SetManagerByIndex(kManagerSlotLightmaps, nullptr);
  EXPECT_EQ(Check("WithoutALevel"), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("no level is loaded").size(), 2u);
  EXPECT_EQ(Reports(), 2u);
  EXPECT_EQ(manager_->GetEntryCount(), 0);
}

}  // namespace
}  // namespace orrery::lightmap_settings_binding_runtime_tests
