// Wine's per-program Direct3D settings make its adapter another vendor's
// with lower shader models, so that the capability corrections of that
// vendor and a lower shader level show live. A program of its own: the
// settings are read once, when the runtime is first loaded, and this
// program loads it only through the device's runtime loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gfx/d3d/d3d9/D3D9Capabilities.h"
#include "gfx/d3d/d3d9/win32/D3D9Direct3DAnswers.h"
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"
#include "gfx/d3d/d3d9/win32/settings/WineDirect3DSettings.h"
#include "render/device/GraphicsCapabilities.h"

using namespace orrery;
using namespace orrery::d3d9;
using namespace orrery::test;

namespace {

// Enough video memory that no small-memory correction applies.
int32_t PlentyOfVideoMemory(const void*) { return 512; }

// The shader level of a set of caps, as the test reads the ladder: 5 with
// one stage, 6 without cube maps or dot products, 7 with fewer than four
// stages or without volume maps, projected textures or pixel shader 1.1, 10
// below pixel shader 2.0, 20 below 3.0, else 30.
int32_t ExpectedShaderLevel(const D3D9AdapterCaps& caps) {
  const uint32_t ps = ShaderVersionNumber(caps.pixelShaderVersion);
  if (caps.maxSimultaneousTextures <= 1) return 5;
  if ((caps.textureCaps & kTextureCapsCubeMap) == 0 || (caps.textureOpCaps & kTextureOpCapsDotProduct3) == 0) return 6;
  if (caps.maxSimultaneousTextures < 4 || (caps.textureCaps & kTextureCapsVolumeMap) == 0 ||
      (caps.textureCaps & kTextureCapsProjected) == 0 || ps < ShaderVersion(1, 1))
    return 7;
  if (ps < ShaderVersion(2, 0)) return 10;
  if (ps < ShaderVersion(3, 0)) return 20;
  return 30;
}

}  // namespace

TEST(WineDirect3DSettingsTest, AnIntelAdapterWithShaderModelOneGetsIntelsCorrectionsAndShaderLevelTen) {
  ASSERT_FALSE(IsD3D9RuntimeLoaded()) << "the runtime was loaded before the settings could be written";
  WineDirect3DSettings settings;
  settings.vendorId = kVendorIntel;
  settings.deviceId = 0x2A42;
  settings.maxVertexShaderModel = 1;
  settings.maxPixelShaderModel = 1;
  ASSERT_TRUE(WriteWineDirect3DSettings(settings)) << "for " << WineProgramName();
  SetD3D9RuntimeSeams(D3D9RuntimeSeams{});
  SetD3D9VideoMemoryQuery(&PlentyOfVideoMemory);
  const bool loaded = LoadD3D9Runtime(kDeviceTypeHal);
  // Read when the runtime loads: the key goes again at once.
  RemoveWineDirect3DSettings();
  ASSERT_TRUE(loaded);
  GraphicsCapabilities caps;
  caps.Construct();
  ASSERT_TRUE(FillD3D9GraphicsCapsFromRuntime(caps));
  D3D9Direct3DAnswers answers(GetD3D9RuntimeState().direct3d);
  D3D9AdapterCaps adapter;
  ASSERT_EQ(answers.GetDeviceCaps(0, kDeviceTypeHal, &adapter), kOk);
  D3D9AdapterIdentity identity;
  ASSERT_EQ(answers.GetAdapterIdentifier(0, 0, &identity), kOk);

  // Which settings Wine 8 honours, each by name.
  EXPECT_EQ(identity.vendorId, static_cast<uint32_t>(kVendorIntel)) << "Wine setting: VideoPciVendorID";
  EXPECT_EQ(identity.deviceId, 0x2A42u) << "Wine setting: VideoPciDeviceID";
  EXPECT_EQ(ShaderVersionNumber(adapter.pixelShaderVersion) >> 8, 1u) << "Wine setting: MaxShaderModelPS";
  EXPECT_EQ(ShaderVersionNumber(adapter.vertexShaderVersion) >> 8, 1u) << "Wine setting: MaxShaderModelVS";

  EXPECT_EQ(caps.pciVendorId, kVendorIntel);
  EXPECT_EQ(std::string(caps.vendorName.CStr()), "Intel");
  EXPECT_EQ(caps.hasFragmentPrograms, 0);  // no pixel shader 2.0
  EXPECT_EQ(caps.shaderLevel, ExpectedShaderLevel(adapter));
  EXPECT_EQ(caps.shaderLevel, 10);
  EXPECT_EQ(caps.maxTextureImageUnits, static_cast<int32_t>(adapter.maxSimultaneousTextures));
  // Intel without pixel shader 2.0: textures up to 1024, and render
  // textures up to 512 on drivers before 6.14.10.3751.
  const int32_t adapterLimit = static_cast<int32_t>(std::min(adapter.maxTextureWidth, adapter.maxTextureHeight));
  const bool oldDriver = identity.driverVersionHigh < 0x0006000Eu ||
                         (identity.driverVersionHigh == 0x0006000Eu && identity.driverVersionLow < 0x000A0EA7u);
  EXPECT_EQ(caps.maxTextureSize, std::min(adapterLimit, 1024));
  EXPECT_EQ(caps.maxRenderTextureSize, std::min(caps.maxTextureSize, oldDriver ? 512 : 1024))
      << std::hex << identity.driverVersionHigh << "." << identity.driverVersionLow;
  EXPECT_EQ(caps.maxCubeMapSize, caps.maxTextureSize);
  caps.Destruct();
  SetD3D9VideoMemoryQuery(nullptr);
  UnloadD3D9Runtime();
}
