/*
 * Checks how FillD3D9GraphicsCaps turns an adapter's answers into GraphicsCapabilities. The tests
 * start from FullAdapter, change a few answers, and compare the fields that Fill returns. Video
 * memory comes through a process-wide query instead of the adapter, so a VideoMemoryScope must be
 * alive before Fill is called. Parameterised tables cover vertical sync, the shader level and
 * memory thresholds, while single tests cover vendor corrections, the reference device and the
 * texts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gfx/d3d/d3d9/D3D9Capabilities.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/ScriptedD3D9Adapter.h"
#include "render/device/GraphicsCapabilities.h"

namespace d3d9_capabilities_tests {

using namespace orrery;
using namespace orrery::d3d9;
using orrery::test::ScriptedD3D9Adapter;

namespace {

// A shader-model-3 adapter with every capability bit the rules read.
ScriptedD3D9Adapter FullAdapter(uint32_t vendor = 0x10DE) {
  // The values are chosen so that limits show: tests compare against these numbers, so changing
  // one here moves expectations further down.
  ScriptedD3D9Adapter a;
  a.SetDescription("Scripted Adapter 3000");
  std::strcpy(a.identity.driver, "scripted.dll");
  a.identity.vendorId = vendor;
  a.identity.deviceId = 0x1234;
  // Each word packs two 16-bit parts. 0x6000E is 6 and 14, 0xA23BC is 10 and 9148, which together
  // print as 6.14.10.9148.
  a.identity.driverVersionHigh = 0x6000E;
  a.identity.driverVersionLow = 0xA23BC;
  D3D9AdapterCaps& c = a.caps;
  c.caps2 = kCaps2CanAutoGenMipmap;
  c.presentationIntervals = kPresentIntervalOne | kPresentIntervalTwo | kPresentIntervalImmediate;
  c.devCaps = kDevCapsHwTransformAndLight;
  c.primitiveMiscCaps = kMiscCapsBlendOp | kMiscCapsSeparateAlphaBlend | kMiscCapsMrtPostPixelShaderBlending;
  c.rasterCaps = kRasterCapsAnisotropy | kRasterCapsMipMapLodBias;
  c.srcBlendCaps = kBlendCapsSrcColor;
  c.destBlendCaps = kBlendCapsDestColor;
  c.textureCaps = kTextureCapsProjected | kTextureCapsCubeMap | kTextureCapsVolumeMap;
  c.textureAddressCaps = kTextureAddressCapsClamp;
  // Width and height differ on purpose of the check: the expected maxTextureSize is 4096, the
  // smaller of the two.
  c.maxTextureWidth = 8192;
  c.maxTextureHeight = 4096;
  c.maxAnisotropy = 16;
  c.stencilCaps = kStencilCapsTwoSided;
  c.textureOpCaps = kTextureOpCapsDotProduct3;
  c.maxSimultaneousTextures = 8;
  c.maxActiveLights = 16;
  c.vertexShaderVersion = VertexShaderVersion(3, 0);
  c.pixelShaderVersion = PixelShaderVersion(3, 0);
  c.declTypes = kDeclTypesFloat16x2 | kDeclTypesFloat16x4;
  c.numSimultaneousRTs = 8;
  // These are accepted as plain textures, with usage 0. A format that is not listed counts as
  // refused by the adapter.
  for (Format f : {kFormatA8, kFormatA4R4G4B4, kFormatX8R8G8B8, kFormatA8R8G8B8, kFormatA32B32G32R32F, kFormatR5G6B5,
                   kFormatDxt1, kFormatDxt3, kFormatDxt5, kFormatL8, kFormatA8L8, kFormatL16})
    a.AcceptTexture(f);
  for (Format f : {kFormatA8R8G8B8, kFormatR32F, kFormatA16B16G16R16F, kFormatR5G6B5})
    a.Accept(kUsageRenderTarget, kResourceTypeTexture, f);
  for (Format f : {kFormatIntz, kFormatD16, kFormatD24S8}) a.Accept(kUsageDepthStencil, kResourceTypeTexture, f);
  // The NULL and RESZ formats are asked for as render-target surfaces, not as textures, so
  // accepting them under the texture type would not match.
  a.Accept(kUsageRenderTarget, kResourceTypeSurface, kFormatNull);
  a.Accept(kUsageRenderTarget, kResourceTypeSurface, kFormatResz);
  a.Accept(kUsageQueryVertexTexture, kResourceTypeTexture, kFormatR16F);
  return a;
}

// The query holds the adapter's address, so the adapter must live through the call. A failed fill
// is recorded without ending the test, and the capabilities are returned as they stand.
GraphicsCapabilities Fill(ScriptedD3D9Adapter& adapter, uint32_t deviceType = kDeviceTypeHal) {
  GraphicsCapabilities caps;
  caps.Construct();
  D3D9CapsQuery query;
  query.adapter = &adapter;
  query.deviceType = deviceType;
  EXPECT_TRUE(FillD3D9GraphicsCaps(caps, query));
  return caps;
}

// A global, because the query is a plain function pointer and cannot carry the number itself.
int32_t gVideoMemory = 256;
int32_t ScriptedVideoMemory(const void*) { return gVideoMemory; }

// Installs the scripted amount for one test and clears the query afterwards. Scopes do not nest:
// the end of an inner one removes the query instead of restoring the outer one.
struct VideoMemoryScope {
  explicit VideoMemoryScope(int32_t mb) {
    gVideoMemory = mb;
    SetD3D9VideoMemoryQuery(&ScriptedVideoMemory);
  }
  ~VideoMemoryScope() { SetD3D9VideoMemoryQuery(nullptr); }
};

}  // namespace

// The shader versions stay at 3.0 here, so the single stage alone pulls the level down to 5.
TEST(D3D9Capabilities, OneTextureStageGivesLevelFiveAndOneOfEveryUnit) {
  VideoMemoryScope memory(256);
  ScriptedD3D9Adapter adapter = FullAdapter();
  adapter.caps.maxSimultaneousTextures = 1;
  GraphicsCapabilities caps = Fill(adapter);
  EXPECT_EQ(caps.shaderLevel, 5);
  EXPECT_EQ(caps.maxTextureImageUnits, 1);
  EXPECT_EQ(caps.maxTextureCoords, 1);
  EXPECT_EQ(caps.maxTextureUnits, 1);
  EXPECT_EQ(caps.hasMultitexture, 0);
}

// Three different counts come out of one adapter: 12 stages remain as texture units, while pixel
// shader 2.0 gives 16 image units and 8 coordinates.
TEST(D3D9Capabilities, TwelveStagesWithPixelShader2GiveSixteenImageUnitsAndEightCoordinates) {
  VideoMemoryScope memory(256);
  ScriptedD3D9Adapter adapter = FullAdapter();
  adapter.caps.maxSimultaneousTextures = 12;
  adapter.caps.pixelShaderVersion = PixelShaderVersion(2, 0);
  GraphicsCapabilities caps = Fill(adapter);
  EXPECT_EQ(caps.maxTextureImageUnits, 16);
  EXPECT_EQ(caps.maxTextureCoords, 8);
  EXPECT_EQ(caps.maxTextureUnits, 12);
  EXPECT_EQ(caps.shaderLevel, 20);
}

// The intervals are raw presentation bits: 1 for every refresh, 2 for every second one.
struct VSyncCase {
  const char* name;
  uint32_t intervals;
  int32_t expected;
};
class D3D9CapsVSync : public ::testing::TestWithParam<VSyncCase> {};
TEST_P(D3D9CapsVSync, MaxVSyncCountFromThePresentationIntervals) {
  VideoMemoryScope memory(256);
  ScriptedD3D9Adapter adapter = FullAdapter();
  adapter.caps.presentationIntervals = GetParam().intervals;
  EXPECT_EQ(Fill(adapter).maxVSyncCount, GetParam().expected);
}
// The count has to start at one without a gap. Bits 1 and 2 together (3) give 2, but bit 2 alone
// gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, D3D9CapsVSync,
                         ::testing::Values(VSyncCase{"None", 0, 0}, VSyncCase{"One", 1, 1}, VSyncCase{"OneAndTwo", 3, 2},
                                         VSyncCase{"TwoWithoutOne", 2, 0}),
                         [](const ::testing::TestParamInfo<VSyncCase>& info) { return std::string(info.param.name); });

// The change is applied to a full adapter, so a row names just what is taken away or lowered.
struct LadderCase {
  const char* name;
  std::function<void(D3D9AdapterCaps&)> change;
  int32_t level;
};
class D3D9CapsShaderLadder : public ::testing::TestWithParam<LadderCase> {};
// Vendor 0x1414 keeps vendor corrections out of the result. With 0x1039, for example, the same
// full adapter is held at level 10.
TEST_P(D3D9CapsShaderLadder, GivesTheLevel) {
  VideoMemoryScope memory(256);
  ScriptedD3D9Adapter adapter = FullAdapter(0x1414);
  GetParam().change(adapter.caps);
  EXPECT_EQ(Fill(adapter).shaderLevel, GetParam().level);
}
// Rows climb from 5 to 30. Missing fixed-function features stop the climb at 5, 6 or 7 even though
// both shader versions remain 3.0; after that the pixel shader version decides, with 1.0 still at
// 7, 1.4 at 10 and 2.1 at 20. The last row changes nothing and so gives the full adapter's level.
INSTANTIATE_TEST_SUITE_P(
    Steps, D3D9CapsShaderLadder,
    ::testing::Values(
        LadderCase{"OneStage", [](D3D9AdapterCaps& c) { c.maxSimultaneousTextures = 1; }, 5},
        LadderCase{"NoCubeMaps", [](D3D9AdapterCaps& c) { c.textureCaps &= ~kTextureCapsCubeMap; }, 6},
        LadderCase{"NoDot3", [](D3D9AdapterCaps& c) { c.textureOpCaps = 0; }, 6},
        LadderCase{"ThreeStages", [](D3D9AdapterCaps& c) { c.maxSimultaneousTextures = 3; }, 7},
        LadderCase{"NoVolumeMaps", [](D3D9AdapterCaps& c) { c.textureCaps &= ~kTextureCapsVolumeMap; }, 7},
        LadderCase{"NoProjected", [](D3D9AdapterCaps& c) { c.textureCaps &= ~kTextureCapsProjected; }, 7},
        LadderCase{"PixelShader10", [](D3D9AdapterCaps& c) { c.pixelShaderVersion = PixelShaderVersion(1, 0); }, 7},
        LadderCase{"PixelShader14", [](D3D9AdapterCaps& c) { c.pixelShaderVersion = PixelShaderVersion(1, 4); }, 10},
        LadderCase{"PixelShader2b", [](D3D9AdapterCaps& c) { c.pixelShaderVersion = PixelShaderVersion(2, 1); }, 20},
        LadderCase{"PixelShader3", [](D3D9AdapterCaps&) {}, 30}),
    [](const ::testing::TestParamInfo<LadderCase>& info) { return std::string(info.param.name); });

TEST(D3D9Capabilities, NvidiaDriver9147BelowShaderModel3ForbidsFullScreenAntiAliasing) {
  VideoMemoryScope memory(256);
  // The two values sit on either side of the limit: 0xA23BB ends in 9147 and is refused
  // anti-aliasing, 0xA23BC ends in 9148 and is not. The remaining expectations hold for both
  // drivers.
  for (uint32_t low : {0xA23BBu, 0xA23BCu}) {
    ScriptedD3D9Adapter adapter = FullAdapter(0x10DE);
    adapter.caps.pixelShaderVersion = PixelShaderVersion(2, 0);
    adapter.identity.driverVersionLow = low;
    GraphicsCapabilities caps = Fill(adapter);
    EXPECT_EQ(caps.noFullScreenAntiAliasing, low == 0xA23BB ? 1 : 0) << std::hex << low;
    EXPECT_EQ(caps.vendorFlagNoDepthTextures, 1);
    EXPECT_EQ(caps.hasNativeShadowMaps, 0);
    EXPECT_EQ(caps.renderTargetFlagA, 0);
    EXPECT_EQ(caps.renderTextureFormats[1], 0);
  }
  // Same old driver, but pixel shader 3.0 is left in place, which lifts the restriction.
  ScriptedD3D9Adapter modern = FullAdapter(0x10DE);
  modern.identity.driverVersionLow = 0xA23BB;
  EXPECT_EQ(Fill(modern).noFullScreenAntiAliasing, 0);
}

TEST(D3D9Capabilities, IntelWithoutPixelShader2LimitsTextureSizes) {
  VideoMemoryScope memory(256);
  // The low parts are 3750 and 3751. The older driver halves the render texture limit to 512; the
  // 1024 limit on textures and cube maps applies to both.
  for (uint32_t low : {0xA0EA6u, 0xA0EA7u}) {
    ScriptedD3D9Adapter adapter = FullAdapter(0x8086);
    adapter.caps.pixelShaderVersion = PixelShaderVersion(1, 4);
    // Set to 2048, so that 1024 can be seen to be a correction and not the adapter's own limit.
    adapter.caps.maxTextureWidth = adapter.caps.maxTextureHeight = 2048;
    adapter.identity.driverVersionLow = low;
    GraphicsCapabilities caps = Fill(adapter);
    EXPECT_EQ(caps.maxTextureSize, 1024);
    EXPECT_EQ(caps.maxRenderTextureSize, low == 0xA0EA6 ? 512 : 1024) << std::hex << low;
    EXPECT_EQ(caps.maxCubeMapSize, 1024);
  }
}

TEST(D3D9Capabilities, OtherVendorCorrections) {
  VideoMemoryScope memory(256);
  ScriptedD3D9Adapter ati = FullAdapter(0x1002);
  ati.caps.maxSimultaneousTextures = 3;
  GraphicsCapabilities caps = Fill(ati);
  EXPECT_EQ(caps.vendorFlagNoProjectiveTexTransform, 1);
  EXPECT_EQ(caps.vendorFlagResolveDepth, 1);  // RESZ
  // Nothing but the vendor differs from the full adapter, so losing fragment programs and dropping
  // to level 10 follows from the identifier.
  ScriptedD3D9Adapter sis = FullAdapter(0x1039);
  caps = Fill(sis);
  EXPECT_EQ(caps.hasFragmentPrograms, 0);
  EXPECT_EQ(caps.shaderLevel, 10);
  // Losing render textures takes framebuffer objects with it and leaves one draw buffer, although
  // the adapter reports eight targets.
  ScriptedD3D9Adapter s3 = FullAdapter(0x5333);
  s3.caps.maxSimultaneousTextures = 2;
  caps = Fill(s3);
  EXPECT_EQ(caps.renderTextureFormats[0], 0);
  EXPECT_EQ(caps.hasFramebufferObjects, 0);
  EXPECT_EQ(caps.maxDrawBuffers, 1);
  ScriptedD3D9Adapter nvidiaTwoStages = FullAdapter(0x10DE);
  nvidiaTwoStages.caps.maxSimultaneousTextures = 2;
  EXPECT_EQ(Fill(nvidiaTwoStages).vendorFlagSoftwareProjectedTexGen, 1);
}

// The first two values after the name are inputs; the rest are expected results. renderTextures is
// compared with hasFramebufferObjects and antiAliasing with hasMultisample.
struct MemoryCase {
  const char* name;
  bool pixelShader2;
  int32_t reportedMB;
  float videoMemoryMB;
  int32_t maxTextureSize;
  int32_t maxRenderTextureSize;
  uint8_t renderTextures;
  uint8_t antiAliasing;
};
class D3D9CapsVideoMemory : public ::testing::TestWithParam<MemoryCase> {};
TEST_P(D3D9CapsVideoMemory, ThresholdsRaiseTheAmountAndLimitSmallAdapters) {
  const MemoryCase& c = GetParam();
  VideoMemoryScope memory(c.reportedMB);
  ScriptedD3D9Adapter adapter = FullAdapter(0x1414);
  if (!c.pixelShader2) adapter.caps.pixelShaderVersion = PixelShaderVersion(1, 4);
  GraphicsCapabilities caps = Fill(adapter);
  EXPECT_EQ(caps.videoMemoryMB, c.videoMemoryMB);
  EXPECT_EQ(caps.maxTextureSize, c.maxTextureSize);
  EXPECT_EQ(caps.maxRenderTextureSize, c.maxRenderTextureSize);
  EXPECT_EQ(caps.hasFramebufferObjects, c.renderTextures);
  EXPECT_EQ(caps.hasMultisample, c.antiAliasing);
}
// With pixel shader 2.0, 16 MB is merely raised to the floor. Under 1.4 the reported amount also
// limits the adapter: 8 MB loses render textures and anti-aliasing, 48 MB keeps both but has
// render textures held to 512, and 256 MB is unrestricted. The 4096 is FullAdapter's smaller
// texture side.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D9CapsVideoMemory,
    ::testing::Values(MemoryCase{"Model2Raised", true, 16, kVideoMemoryFloorShaderModel2MB, 4096, 4096, 1, 1},
                    MemoryCase{"Model2Enough", true, 512, 512.0f, 4096, 4096, 1, 1},
                    MemoryCase{"OlderRaisedAndSmall", false, 8, kVideoMemoryFloorOlderMB, 1024, 1024, 0, 0},
                    MemoryCase{"OlderSmallish", false, 48, 48.0f, 1024, 512, 1, 1},
                    MemoryCase{"OlderEnough", false, 256, 256.0f, 4096, 4096, 1, 1}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

// Shader model and driver are the pair that forbids anti-aliasing for this vendor on a hardware
// device. Getting 0 here therefore shows that the vendor was dropped before corrections were
// applied.
TEST(D3D9Capabilities, ReferenceDeviceHasNoVendorAndAMarkedName) {
  VideoMemoryScope memory(256);
  ScriptedD3D9Adapter adapter = FullAdapter(0x10DE);
  adapter.caps.pixelShaderVersion = PixelShaderVersion(2, 0);
  adapter.identity.driverVersionLow = 0xA23BB;
  GraphicsCapabilities caps = Fill(adapter, kDeviceTypeRef);
  EXPECT_EQ(caps.pciVendorId, 0);
  EXPECT_EQ(caps.videoMemoryMB, kReferenceVideoMemoryMB);
  EXPECT_EQ(std::string(caps.rendererName.CStr()), "Scripted Adapter 3000 (reference rasteriser)");
  EXPECT_EQ(caps.noFullScreenAntiAliasing, 0);  // no vendor correction
  EXPECT_EQ(std::string(caps.vendorName.CStr()), "vendor 0x0000");
}

TEST(D3D9Capabilities, TextsIdsFormatsAndFallback) {
  VideoMemoryScope memory(256);
  ScriptedD3D9Adapter adapter = FullAdapter(0x10DE);
  GraphicsCapabilities caps = Fill(adapter);
  EXPECT_EQ(std::string(caps.vendorName.CStr()), "NVIDIA");
  EXPECT_EQ(std::string(caps.versionText.CStr()), "scripted.dll 6.14.10.9148");
  EXPECT_EQ(std::string(caps.versionDisplayText.CStr()), "Direct3D 9.0c [scripted.dll 6.14.10.9148]");
  // Pins the length of the prefix: "Direct3D 9.0c [" is 15 characters.
  EXPECT_EQ(std::string(kApiVersionPrefix).size(), 15u);
  EXPECT_EQ(caps.pciDeviceId, 0x1234);
  EXPECT_EQ(caps.fallbackTextureFormat, 5);
  EXPECT_EQ(caps.hasDxt, 1);
  EXPECT_EQ(caps.hasINTZ, 1);
  EXPECT_EQ(caps.hasDF16, 0);
  EXPECT_EQ(caps.hasNullRenderTarget, 1);
  EXPECT_EQ(caps.hasRESZ, 1);
  EXPECT_EQ(caps.renderTargetFlagA, 1);
  EXPECT_EQ(caps.renderTextureFormats[1], 1);
  EXPECT_EQ(caps.renderTextureFormats[3], 1);
  EXPECT_EQ(caps.renderTextureFormats[7], 1);
  EXPECT_EQ(caps.renderTextureFormats[9], 0);
  EXPECT_EQ(caps.maxTextureSize, 4096);
  // The adapter offers 8 targets and 16 lights; the results are capped at 4 and 8.
  EXPECT_EQ(caps.maxDrawBuffers, 4);
  EXPECT_EQ(caps.hasVertexTextures, 1);
  EXPECT_EQ(caps.maxLights, 8);
  EXPECT_EQ(caps.bgraVertexColors, 1);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(caps.textureFormatSupportCopy[i], caps.textureFormatSupport[i]) << i;
  // The erasures add up on one adapter, so their order matters. With A8R8G8B8 the fallback is 5,
  // without it 2, and once A4R4G4B4 is gone too it is 7. The key is usage, resource type and
  // format, so the render-target entry for A8R8G8B8 stays.
  adapter.formats.erase({0, kResourceTypeTexture, kFormatA8R8G8B8});
  EXPECT_EQ(Fill(adapter).fallbackTextureFormat, 2);
  adapter.formats.erase({0, kResourceTypeTexture, kFormatA4R4G4B4});
  EXPECT_EQ(Fill(adapter).fallbackTextureFormat, 7);
}

}  // namespace d3d9_capabilities_tests
