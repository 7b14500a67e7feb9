// What every built-in effect unit shares: registered in type order with its
// parameter table, created by type with its defaults in force, hostile
// values (NaN, infinities) kept to the table's ranges, indices outside the
// table refused by the engine, a finite output whatever it was set to, and
// buffers bounded however large its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EffectUnitHarness.h"
#include "audio/engine/plugin/PluginRegistry.h"

namespace orrery::builtin_dsp_units_tests {
namespace {

using testing::EffectUnitFixture;

struct UnitRow {
  const char* name;
  int32_t type;
  int32_t parameters;
};

// The rows stand in the order the registry lists the units, which is not ascending by type number:
// 18 comes between 4 and 5. The first test compares by position, so reordering rows breaks it.
const UnitRow kUnits[] = {
    {"LowPass24", 3, 2},     {"TwoPoleLowPass", 4, 2}, {"OnePoleLowPass", 18, 1}, {"HighPass", 5, 2},
    {"Echo", 6, 5},          {"ChannelDelay", 19, 17}, {"Distortion", 8, 1},      {"Chorus", 12, 8},
    {"TwoChannelEcho", 15, 5}, {"Reverb", 17, 14},
};

class BuiltinUnitsTest : public EffectUnitFixture {};

TEST_F(BuiltinUnitsTest, TheTenUnitsAreRegisteredInTypeOrderWithTheirTables) {
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
  int32_t count = 0;
  ASSERT_EQ(registry->GetNumDsps(&count), kAudioOk);
  std::vector<const DspDescription*> units;
  // Walks the whole registry and keeps the entries with a non-zero builtinType, so other
  // registered units may stand among them without shifting the comparison.
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    DspDescription* d = nullptr;
    ASSERT_EQ(registry->GetDspHandle(i, &handle), kAudioOk);
    ASSERT_EQ(registry->FindDsp(handle, &d), kAudioOk);
    if (d->builtinType != 0) units.push_back(d);
  }
  // This has to stop the test on failure, because the loop below indexes ten entries of both
  // lists.
  ASSERT_EQ(units.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(units[i]->builtinType, kUnits[i].type) << i;
    EXPECT_EQ(units[i]->parameterCount, kUnits[i].parameters) << kUnits[i].name;
    EXPECT_NE(units[i]->parameters, nullptr);
    EXPECT_NE(units[i]->create, nullptr);
    EXPECT_NE(units[i]->read, nullptr);
    EXPECT_NE(units[i]->setParameter, nullptr);
    EXPECT_NE(units[i]->getParameter, nullptr);
    EXPECT_EQ(units[i]->version, 0x10100u);
    EXPECT_EQ(units[i]->nodeClass, kDspNodeEffect);
    EXPECT_EQ(units[i]->channels, 0);
    EXPECT_NE(units[i]->name[0], '\0');
    for (int32_t p = 0; p < units[i]->parameterCount; ++p) {
      const DspParameterDescriptor& e = units[i]->parameters[p];
      // A default outside its own range could not survive the clamp, and the read-back of defaults
      // further down would then fail as well.
      EXPECT_LE(e.minimum, e.defaultValue) << kUnits[i].name << " " << p;
      EXPECT_LE(e.defaultValue, e.maximum) << kUnits[i].name << " " << p;
      EXPECT_NE(e.name[0], '\0');
    }
  }
}

class BuiltinUnitTest : public BuiltinUnitsTest, public ::testing::WithParamInterface<UnitRow> {};

TEST_P(BuiltinUnitTest, CreatedByTypeItReadsBackItsDefaults) {
  DspNode* unit = MakeUnit(GetParam().type);
  ASSERT_NE(unit, nullptr);
  Flush();
  for (int32_t p = 0; p < GetParam().parameters; ++p) {
    const DspParameterDescriptor& e = unit->description.parameters[p];
    // The tolerance grows with the value because the reading is a float: a default of 0 allows
    // 1e-6, one of 5000 about 0.005.
    EXPECT_NEAR(Get(unit, p), e.defaultValue, 1e-6 * (1 + std::fabs(e.defaultValue))) << p;
    char name[16] = {}, label[16] = {}, text[64] = {};
    float low = 0, high = 0;
    EXPECT_EQ(unit->GetParameterInfo(p, name, label, text, sizeof(text), &low, &high), kAudioOk);
    EXPECT_EQ(low, e.minimum);
    EXPECT_EQ(high, e.maximum);
  }
  float value = 0;
  char text[32] = {};
  EXPECT_EQ(unit->SetParameter(-1, 0.0f), kAudioInvalidArgument);
  // Valid indices run from 0 to the count less one, so the count itself is the first index outside
  // the table.
  EXPECT_EQ(unit->SetParameter(GetParam().parameters, 0.0f), kAudioInvalidArgument);
  EXPECT_EQ(unit->GetParameter(GetParam().parameters, &value, text, sizeof(text)), kAudioInvalidArgument);
  EXPECT_EQ(unit->GetParameter(-5, &value, text, sizeof(text)), kAudioInvalidArgument);
}

// One unit takes all five values in turn without being remade, so a NaN or infinity left in its
// internal state by one round would still show in the output of the next.
TEST_P(BuiltinUnitTest, HostileValuesAreKeptToTheRangesAndTheOutputStaysFinite) {
  DspNode* unit = MakeUnit(GetParam().type);
  ASSERT_NE(unit, nullptr);
  // NaN compares false with everything, so a clamp built only from less-than and greater-than
  // tests could let it through; the infinities and 1e38 try both ends of each range.
  const float hostile[] = {NAN, INFINITY, -INFINITY, 1e38f, -1e38f};
  for (float v : hostile) {
    for (int32_t p = 0; p < GetParam().parameters; ++p) {
      Set(unit, p, v);
      // Straight to the callback as well, past the engine's clamp.
      const AudioResult direct = unit->description.setParameter(unit, p, v);
      EXPECT_TRUE(direct == kAudioOk) << p << " " << v;
    }
    Flush();
    for (int32_t p = 0; p < GetParam().parameters; ++p) {
      const DspParameterDescriptor& e = unit->description.parameters[p];
      const float got = Get(unit, p);
      // These comparisons also catch a stored NaN, since both are false for it.
      EXPECT_GE(got, e.minimum) << p << " after " << v;
      EXPECT_LE(got, e.maximum) << p << " after " << v;
    }
    const std::vector<float> out = Run(unit, testing::Noise(2048, 2, 0.9f, 1), 2);
    // 2048 frames of two channels make 4096 samples.
    ASSERT_EQ(out.size(), 4096u);
    for (float x : out) ASSERT_TRUE(std::isfinite(x)) << "after " << v;
  }
}

TEST_P(BuiltinUnitTest, BuffersStayBoundedAtTheLargestSettingsAndAreGivenBack) {
  // The graph keeps the mix buffers and links of a first unit at its depth.
  DspNode* warm = MakeUnit(8);
  ASSERT_NE(warm, nullptr);
  Run(warm, testing::Noise(256, 8, 0.5f, 2), 8);
  ASSERT_EQ(AudioDspRelease(warm), kAudioOk);
  // The unit was released by hand, so its pointer must leave the fixture's list, where it is the
  // newest entry.
  units_.pop_back();
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  DspNode* unit = MakeUnit(GetParam().type);
  ASSERT_NE(unit, nullptr);
  // Infinity is held to each parameter's maximum, so this asks for the largest setting without
  // knowing the ranges.
  for (int32_t p = 0; p < GetParam().parameters; ++p) Set(unit, p, INFINITY);
  Flush();
  Run(unit, testing::Noise(1024, 8, 0.5f, 2), 8);
  MemoryUsageTracker tracker;
  ASSERT_EQ(unit->CountMemory(&tracker), kAudioOk);
  // The limit is 64 * 2^20 = 67108864 bytes. It is checked twice: against what the unit reports
  // about itself, and below against the growth of the pool, which also sees memory the unit fails
  // to report.
  EXPECT_LT(tracker.Sum(kMemoryTypeDsp, 0), int64_t{64} << 20);
  // The difference is unsigned, so a pool that shrank below its starting size would wrap to a huge
  // number and fail here too.
  EXPECT_LT(GetEnginePool().GetCurrentBytes() - before, uint64_t{64} << 20);
  ASSERT_EQ(AudioDspRelease(unit), kAudioOk);
  units_.pop_back();
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Units, BuiltinUnitTest, ::testing::ValuesIn(kUnits),
                         [](const ::testing::TestParamInfo<UnitRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::builtin_dsp_units_tests
