// The Direct3D 11 capability rules over scripted runtime answers: the
// capability level per feature level, the level tables, the fixed values,
// the formats by level, the multisample masks and the sample-count
// lowering, the texts and the log lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11Capabilities.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "render/device/Direct3D11FeatureLevel.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery::gfx_test::d3d11_capabilities_tests {
namespace {

// Scripted adapter answers go through FillD3D11Capabilities, and the filled fields are compared
// with one row of expected values per feature level. The fixture installs a log hook around each
// of those tests, so the lines written during the fill land in this vector and are read back at
// the end of the test. The fill also sets a global feature level, which the fixture puts back to
// 0. The vendor names and the sample-count lowering are checked by direct calls that need none of
// this state.
std::vector<std::string> gLines;
// The hook is a plain function pointer with no context argument, hence the global vector. Text
// past 511 characters is cut by vsnprintf.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

// One row of expectations. featureLevel is the runtime's code, level the capability level it must
// map to. formats6To9 governs texture formats 6, 7 and 9 but not 8, and structuredBuffers also
// decides volume render targets and the shader write target count.
struct LevelCase {
  const char* name;
  uint32_t featureLevel;
  int32_t level;
  int32_t shaderLevel, anisotropy, textureSize, cubeSize, renderTargets;
  bool formats6To9, structuredBuffers, instancing;
};

class D3D11CapabilitiesPerLevel : public ::testing::TestWithParam<LevelCase> {
 protected:
  // The lines are cleared before the hook goes in, because the test counts them exactly and
  // indexes them by position.
  void SetUp() override {
    caps_.Construct();
    gLines.clear();
    SetLogLineHook(&RecordLine);
  }
  // The hook and the feature level outlive the fixture, so both are reset here; otherwise a later
  // test would still log into gLines or see this row's level.
  void TearDown() override {
    SetLogLineHook(nullptr);
    caps_.Destruct();
    SetDirect3D11FeatureLevel(0);
  }
  GraphicsCapabilities caps_;
};

TEST_P(D3D11CapabilitiesPerLevel, FillsTheLevelsTablesAndTheFixedValues) {
  const LevelCase& c = GetParam();
  D3D11AdapterAnswers answers;
  // The two escaped bytes are one accented letter in UTF-8; the renderer name must carry them
  // through unchanged.
  answers.description = "Scripted Adapter \xC3\xA9";
  answers.vendorId = 0x10DE;
  answers.deviceId = 0x0402;
  // The extra 12345 bytes are about 0.01 MB, which a float near 512 can represent, so the exact
  // comparison with 512.0f below proves that the remainder is dropped.
  answers.dedicatedVideoMemory = (uint64_t{512} << 20) + 12345;
  answers.featureLevel = c.featureLevel;
  // Bit n stands for n samples, so this mask offers 1 and 4, and the expected maximum below is 4.
  answers.sampleMask = (1u << 1) | (1u << 4);
  answers.srgbSampleMask = 1u << 4;
  answers.timerQueries = true;
  FillD3D11Capabilities(caps_, answers);
  EXPECT_EQ(D3D11CapabilityLevel(c.featureLevel), c.level);
  EXPECT_EQ(caps_.d3d11FeatureTier, c.level);
  EXPECT_EQ(GetDirect3D11FeatureLevel(), c.level);
  EXPECT_EQ(caps_.shaderLevel, c.shaderLevel);
  EXPECT_EQ(caps_.maxAnisotropy, c.anisotropy);
  EXPECT_EQ(caps_.maxTextureSize, c.textureSize);
  EXPECT_EQ(caps_.maxRenderTextureSize, c.textureSize);
  EXPECT_EQ(caps_.maxCubeMapSize, c.cubeSize);
  EXPECT_EQ(caps_.maxDrawBuffers, c.renderTargets);
  EXPECT_LE(caps_.maxDrawBuffers, 4);
  // The fixed values.
  EXPECT_EQ(caps_.maxVSyncCount, 4);
  EXPECT_EQ(caps_.maxLights, 8);
  EXPECT_EQ(caps_.maxTextureImageUnits, 16);
  EXPECT_EQ(caps_.maxTextureCoords, 8);
  EXPECT_EQ(caps_.maxTextureUnits, 16);
  EXPECT_EQ(caps_.npotSupport, 2);
  // These flags are expected at every level, 9_1 included. The timer query flag goes with the
  // scripted answer set above.
  for (const uint8_t flag : {caps_.hasAnisotropicFilter, caps_.hasLodBias, caps_.hasVertexPrograms,
                             caps_.hasFragmentPrograms, caps_.hasMultisample, caps_.hasBlendFlag2,
                             caps_.hasBlendSubtract, caps_.hasBlendMinMax, caps_.hasEdgeClamp, caps_.hasDxt,
                             caps_.alwaysTrueFlag, caps_.hasMipmappedRenderTextures, caps_.hasMultitexture,
                             caps_.hasCubeMaps, caps_.has3DTextures, caps_.hasLinearRendering,
                             caps_.hasFramebufferObjects, caps_.hasCubeRenderTargets, caps_.renderTargetFlagA,
                             caps_.renderTargetFlagB, caps_.hasNativeShadowMaps, caps_.hasTwoSidedStencil,
                             caps_.hasPackedDepthStencil, caps_.hasTimerQueries})
    EXPECT_EQ(flag, 1);
  EXPECT_EQ(caps_.hasBlendFuncSeparate, c.level != 0 ? 1 : 0);
  EXPECT_EQ(caps_.hasStructuredBuffers, c.structuredBuffers ? 1 : 0);
  EXPECT_EQ(caps_.hasVolumeRenderTargets, c.structuredBuffers ? 1 : 0);
  EXPECT_EQ(caps_.maxShaderWriteTargets, c.structuredBuffers ? 4 : 0);
  EXPECT_EQ(caps_.hasInstancing, c.instancing ? 1 : 0);
  EXPECT_EQ(caps_.hasIndirectDraw, 0);
  EXPECT_EQ(caps_.bgraVertexColors, 0);
  // Its clears take the whole view: the command queue clears a part by drawing.
  EXPECT_EQ(caps_.clearHonoursViewport, 0);
  // Format 8 is outside the condition, so it is expected even at the levels that lack 6, 7 and 9.
  for (int32_t format = 0; format < 14; ++format) {
    const bool levelTwo = format == 6 || format == 7 || format == 9;
    EXPECT_EQ(caps_.textureFormatSupport[format], levelTwo && !c.formats6To9 ? 0 : 1) << "format " << format;
  }
  // The threshold comes from D3D11RenderTextureMinimumLevel itself, so this checks that the filled
  // table agrees with that function, not the thresholds themselves. Slots 7 and 9 are not
  // compared.
  for (int32_t format = 0; format < kRenderTargetFormatSlots; ++format) {
    if (format == 7 || format == 9) continue;
    EXPECT_EQ(caps_.renderTextureFormats[format], c.level >= D3D11RenderTextureMinimumLevel(format) ? 1 : 0)
        << "render-texture format " << format;
  }
  EXPECT_EQ(caps_.maxRenderTargetSamples, 4);
  // The texts.
  EXPECT_STREQ(caps_.rendererName.CStr(), "Scripted Adapter \xC3\xA9");
  EXPECT_STREQ(caps_.vendorName.CStr(), "NVIDIA");
  EXPECT_EQ(caps_.pciVendorId, 0x10DE);
  EXPECT_EQ(caps_.pciDeviceId, 0x0402);
  EXPECT_STREQ(caps_.driverText.CStr(), d3d11::kDriverText);
  EXPECT_EQ(std::string(d3d11::kDriverText).size(), 8u);
  char api[96];
  // The major version is the code's top four bits and the minor the next four: 0xC000 gives 12 and
  // 0.
  std::snprintf(api, sizeof(api), d3d11::kApiVersionFormat, c.featureLevel >> 12, (c.featureLevel >> 8) & 0xF,
                d3d11::kDriverText);
  EXPECT_STREQ(caps_.versionDisplayText.CStr(), api);
  EXPECT_EQ(caps_.videoMemoryMB, 512.0f);
  // An assertion rather than an expectation, since the lines below index up to element 4. The
  // first line is counted but its text is not checked.
  ASSERT_EQ(gLines.size(), 5u);
  EXPECT_NE(gLines[1].find(api), std::string::npos);
  EXPECT_NE(gLines[2].find("Scripted Adapter"), std::string::npos);
  EXPECT_NE(gLines[3].find("NVIDIA"), std::string::npos);
  EXPECT_NE(gLines[4].find("512"), std::string::npos);
}

// The last row's code is numerically above 11_0 yet expects level 0 and the same limits as 9_1: an
// unlisted code falls to the lowest level, not to the nearest one below.
INSTANTIATE_TEST_SUITE_P(
    Levels, D3D11CapabilitiesPerLevel,
    ::testing::Values(LevelCase{"Level9_1", d3d11::kFeatureLevel9_1, 0, 20, 2, 2048, 512, 1, false, false, false},
                      LevelCase{"Level9_2", d3d11::kFeatureLevel9_2, 1, 20, 16, 2048, 512, 1, false, false, false},
                      LevelCase{"Level9_3", d3d11::kFeatureLevel9_3, 2, 20, 16, 4096, 4096, 4, true, false, true},
                      LevelCase{"Level10_0", d3d11::kFeatureLevel10_0, 3, 30, 16, 8192, 8192, 4, true, false, true},
                      LevelCase{"Level10_1", d3d11::kFeatureLevel10_1, 4, 30, 16, 8192, 8192, 4, true, false, true},
                      LevelCase{"Level11_0", d3d11::kFeatureLevel11_0, 5, 30, 16, 16384, 16384, 4, true, true,
                                true},
                      LevelCase{"Level12_0", 0xC000, 0, 20, 2, 2048, 512, 1, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The search is case-sensitive, so the id must appear in lowercase hexadecimal.
TEST(D3D11Capabilities, VendorsOutsideTheTableGetATextWithTheirId) {
  EXPECT_EQ(D3D11VendorName(0x1002), "ATI");
  EXPECT_EQ(D3D11VendorName(0x8086), "Intel");
  const std::string unknown = D3D11VendorName(0xBEEF);
  EXPECT_NE(unknown.find("beef"), std::string::npos) << unknown;
}

// Bit n of mask means that n samples are supported; expected is the count left after lowering.
struct LoweringCase {
  const char* name;
  int32_t requested;
  uint32_t mask;
  int32_t expected;
};
class D3D11SampleCountLowering : public ::testing::TestWithParam<LoweringCase> {};
TEST_P(D3D11SampleCountLowering, StopsAtTheFirstSupportedCount) {
  EXPECT_EQ(LowerD3D11SampleCount(GetParam().requested, GetParam().mask), GetParam().expected);
}
// Bits 2 and 4, so 0x14: this mask lacks the bit for one sample, yet requests of 0 and -5 must
// still give 1.
constexpr uint32_t kTwoAndFour = (1u << 2) | (1u << 4);
constexpr uint32_t kWinesAnswer = (1u << 1) | (1u << 4);  // llvmpipe: 1 and 4
// Lowering walks down from the request: 3 finds bit 3 clear and stops at bit 2 when it is set,
// otherwise it reaches 1. One is the floor even with an empty mask. The request of 1 << 30 is far
// beyond the 32 bits of the mask, where a shift by the count would be undefined, so the walk has
// to start no higher than bit 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11SampleCountLowering,
    ::testing::Values(LoweringCase{"EightWithTwoAndFourGivesFour", 8, kTwoAndFour, 4},
                      LoweringCase{"ThreeWithTwoGivesTwo", 3, kTwoAndFour, 2},
                      LoweringCase{"ThreeWithoutTwoGivesOne", 3, kWinesAnswer, 1},
                      LoweringCase{"EightOnWinesAdapterGivesFour", 8, kWinesAnswer, 4},
                      LoweringCase{"TwoOnWinesAdapterGivesOne", 2, kWinesAnswer, 1},
                      LoweringCase{"OneStaysOne", 1, 0, 1}, LoweringCase{"ZeroBecomesOne", 0, kTwoAndFour, 1},
                      LoweringCase{"NegativeBecomesOne", -5, kTwoAndFour, 1},
                      LoweringCase{"HugeIsLoweredFromTheLargestBit", 1 << 30, kTwoAndFour, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_capabilities_tests
