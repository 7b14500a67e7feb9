// The answers of Wine 8's Direct3D 9 that the other Direct3D 9 tests rely
// on, checked first and each by name: another Wine fails here rather than
// deep inside a device test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/d3d/d3d9/win32/DirectD3D9Queries.h"

using namespace orrery::test;

namespace {

const WineAdapterFacts& Facts() {
  static const WineAdapterFacts facts = ReadWineAdapterFacts();
  return facts;
}

}  // namespace

TEST(WineD3D9Facts, Direct3DCreate9MakesAnObjectWithOneAdapter) {
  ASSERT_TRUE(Facts().created) << "Wine fact: Direct3DCreate9 gives an IDirect3D9";
  EXPECT_EQ(Facts().adapterCount, 1u) << "Wine fact: one adapter under the runner's X server";
}

TEST(WineD3D9Facts, TheAdapterIsAnNvidiaOneWithShaderModel3) {
  EXPECT_EQ(Facts().vendorId, 0x10DEu) << "Wine fact: the adapter reports NVIDIA's vendor id (" << Facts().description
                                       << ")";
  EXPECT_EQ(Facts().pixelShaderVersion, 0xFFFF0300u) << "Wine fact: pixel shader 3.0";
  EXPECT_EQ(Facts().vertexShaderVersion, 0xFFFE0300u) << "Wine fact: vertex shader 3.0";
}

TEST(WineD3D9Facts, OneScreenSizedModeForX8R8G8B8AndForR5G6B5) {
  ASSERT_EQ(Facts().x8r8g8b8Modes.size(), 1u) << "Wine fact: one X8R8G8B8 mode";
  EXPECT_EQ(Facts().x8r8g8b8Modes[0].width, 1280u);
  EXPECT_EQ(Facts().x8r8g8b8Modes[0].height, 1024u);
  ASSERT_EQ(Facts().r5g6b5Modes.size(), 1u) << "Wine fact: one R5G6B5 mode";
  EXPECT_EQ(Facts().r5g6b5Modes[0].width, 1280u);
  EXPECT_EQ(Facts().r5g6b5Modes[0].height, 1024u);
}

TEST(WineD3D9Facts, MultisampleTypesZeroOneAndFour) {
  EXPECT_EQ(Facts().multisampleTypes, (std::vector<uint32_t>{0, 1, 4}))
      << "Wine fact: multisample types 0, 1 and 4 for X8R8G8B8 windowed";
}

TEST(WineD3D9Facts, DepthAndRenderTargetFourCCs) {
  EXPECT_TRUE(Facts().intzDepthTexture) << "Wine fact: INTZ is a depth texture";
  EXPECT_TRUE(Facts().nullRenderTargetSurface) << "Wine fact: NULL is a render-target surface";
  EXPECT_TRUE(Facts().reszRenderTargetSurface) << "Wine fact: RESZ is a render-target surface";
  EXPECT_FALSE(Facts().df16DepthTexture) << "Wine fact: DF16 is not a depth texture";
  EXPECT_FALSE(Facts().df24DepthTexture) << "Wine fact: DF24 is not a depth texture";
  EXPECT_FALSE(Facts().rawzDepthTexture) << "Wine fact: RAWZ is not a depth texture";
}

TEST(WineD3D9Facts, TheReferenceDeviceTypeIsAnsweredAsTheHardwareOne) {
  // Wine has no reference rasteriser of its own; its one adapter answers
  // for D3DDEVTYPE_REF too, so the reference choice runs live here.
  EXPECT_TRUE(Facts().referenceDeviceType) << "Wine fact: CheckDeviceType accepts D3DDEVTYPE_REF";
}

TEST(WineD3D9Facts, RenderTexturesOfR5G6B5AndA2R10G10B10ButNotOfTheSixteenBitFormatsWithAlpha) {
  // The read-back of a bound A1R5G5B5 target (its alpha bit as 0x80) is
  // therefore not shown live.
  EXPECT_TRUE(Facts().r5g6b5RenderTexture) << "Wine fact: R5G6B5 render textures";
  EXPECT_TRUE(Facts().a2r10g10b10RenderTexture) << "Wine fact: A2R10G10B10 render textures";
  EXPECT_FALSE(Facts().a1r5g5b5RenderTexture) << "Wine fact: no A1R5G5B5 render textures";
  EXPECT_FALSE(Facts().a4r4g4b4RenderTexture) << "Wine fact: no A4R4G4B4 render textures";
}
