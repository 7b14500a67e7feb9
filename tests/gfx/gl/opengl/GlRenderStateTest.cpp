// Render state against real pixels: clear, depth test, blend modes, cull,
// colour mask, polygon offset, fog, and the cache that skips repeated calls.
#include <gtest/gtest.h>

#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderStateCodes.h"

namespace orrery::gl_render_state_test {
namespace {

// Alpha is 0 here, so a pixel nothing was drawn on reads {0, 0, 0, 0}, while the three drawing
// colours leave alpha 255.
constexpr float kBlack[4] = {0, 0, 0, 0};
constexpr float kRed[4] = {1, 0, 0, 1};
constexpr float kGreen[4] = {0, 1, 0, 1};
constexpr float kBlue[4] = {0, 0, 1, 1};

using GlRenderState = GlDeviceTest;

TEST_F(GlRenderState, ClearFillsTheTargetWithTheColour) {
  const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  ClearTo(color);
  // Each channel is the clear value times 255, rounded: 0.25 gives 64, 0.5 gives 128, 0.75 gives
  // 191. Two pixels far apart show that the clear was not limited to a part of the target.
  EXPECT_TRUE(NearColor(ReadPixel(0, 0), {64, 128, 191, 255}));
  EXPECT_TRUE(NearColor(ReadPixel(63, 63), {64, 128, 191, 255}));
}

TEST_F(GlRenderState, DepthTestKeepsTheNearerQuad) {
  ClearTo(kBlack);
  // The second argument turns depth writes on. The red quad at z -0.5 stores window depth 0.25,
  // and the green one at 0.75 fails LESS, so 0.25 stays stored.
  device->SetDepthState(Depth(kCompareLess, true));
  DrawFullQuad(-0.5f, kRed);
  DrawFullQuad(0.5f, kGreen);  // farther: rejected
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {255, 0, 0, 255}));
  // Blue arrives at 0.75 and passes GREATER only because the stored depth is still 0.25. Had the
  // rejected green quad written its depth, 0.75 against 0.75 would fail.
  device->SetDepthState(Depth(kCompareGreater, false));
  DrawFullQuad(0.5f, kBlue);  // farther, and the test now asks for farther
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 0, 255, 255}));
}

// One blend mode with the pixel it must give for the fixed source and destination colours of the
// test below. The name becomes the suffix of the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct BlendCase {
  const char* name;
  int32_t source;
  int32_t destination;
  int32_t operation;
  Rgba expected;
};

class GlBlend : public GlDeviceTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(GlBlend, CombinesSourceAndDestination) {
  const BlendCase& c = GetParam();
  // The clear puts the destination colour into the target, so the draw that follows has a known
  // value to blend with.
  const float destination[4] = {0.5f, 0.25f, 0.0f, 1.0f};
  ClearTo(destination);
  device->SetBlendState(Blend(c.source, c.destination, c.operation), 0.0f);
  // Source alpha is 0.5 so that the alpha factors matter. AlphaBlended gives red 0.25 * 0.5 + 0.5
  // * 0.5 = 0.375, which is 96, and alpha 0.5 * 0.5 + 1 * 0.5 = 0.75, which is 191.
  const float source[4] = {0.25f, 0.5f, 1.0f, 0.5f};
  DrawFullQuad(0.0f, source);
  EXPECT_TRUE(NearColor(ReadPixel(10, 10), c.expected, 4));
}

// The expected values include clamping. Additive alpha is 0.5 + 1, held at 255. ReverseSubtract is
// destination minus source, so green 0.25 - 0.5 falls to 0 while red 0.5 - 0.25 gives 64. Maximum
// ignores the factors and takes the larger value of each channel.
INSTANTIATE_TEST_SUITE_P(
    Modes, GlBlend,
    ::testing::Values(
        BlendCase{"Opaque", kBlendOne, kBlendZero, kBlendOpAdd, {64, 128, 255, 128}},
        BlendCase{"Additive", kBlendOne, kBlendOne, kBlendOpAdd, {191, 191, 255, 255}},
        BlendCase{"AlphaBlended", kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendOpAdd, {96, 96, 128, 191}},
        BlendCase{"Multiply", kBlendDestinationColor, kBlendZero, kBlendOpAdd, {32, 32, 0, 128}},
        BlendCase{"ReverseSubtract", kBlendOne, kBlendOne, kBlendOpReverseSubtract, {64, 0, 0, 128}},
        BlendCase{"Maximum", kBlendOne, kBlendOne, kBlendOpMax, {128, 128, 255, 255}}),
    [](const ::testing::TestParamInfo<BlendCase>& info) { return std::string(info.param.name); });

TEST_F(GlRenderState, CullingDropsTheFacesItNames) {
  // Counter-clockwise on screen; the device's front face is clockwise
  // while the winding is not reversed, so this quad faces away.
  ClearTo(kBlack);
  device->SetRasterState(Raster(2));  // cull back faces
  DrawFullQuad(0.0f, kRed);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 0, 0, 0}));
  device->SetRasterState(Raster(1));  // cull front faces
  DrawFullQuad(0.0f, kGreen);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
  // The raster state still culls front faces. Reversing the winding makes this quad a front face,
  // so the blue draw is dropped and the green pixel stays.
  device->SetReverseWinding(true);  // now the quad faces the viewer
  DrawFullQuad(0.0f, kBlue);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
  // With the winding still reversed, culling back faces now lets the same quad through.
  device->SetRasterState(Raster(2));
  DrawFullQuad(0.0f, kBlue);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 0, 255, 255}));
}

TEST_F(GlRenderState, ColourMaskWritesOnlyTheChannelsItNames) {
  const float gray[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  ClearTo(gray);
  device->SetBlendState(Blend(kBlendOne, kBlendZero, kBlendOpAdd, kColorWriteRed | kColorWriteAlpha), 0.0f);
  const float white[4] = {1, 1, 1, 1};
  DrawFullQuad(0.0f, white);
  // Red and alpha take the white quad's 255; green and blue keep the 128 of the clear.
  EXPECT_TRUE(NearColor(ReadPixel(5, 5), {255, 128, 128, 255}));
  // A clear writes every channel whatever the mask, then the mask returns.
  ClearTo(kBlack);
  EXPECT_TRUE(NearColor(ReadPixel(5, 5), {0, 0, 0, 0}));
  device->SetBlendState(Blend(kBlendOne, kBlendZero, kBlendOpAdd, kColorWriteGreen), 0.0f);
  DrawFullQuad(0.0f, white);
  // Alpha stays at the 0 left by the clear because only green is written, although the quad's own
  // alpha is 1.
  EXPECT_TRUE(NearColor(ReadPixel(5, 5), {0, 255, 0, 0}));
}

TEST_F(GlRenderState, PolygonOffsetPullsACoplanarQuadForward) {
  ClearTo(kBlack);
  device->SetDepthState(Depth(kCompareLess, true));
  DrawFullQuad(0.25f, kRed);
  // Both quads land on window depth 0.625, and LESS needs a strictly smaller value.
  DrawFullQuad(0.25f, kGreen);  // same depth: LESS rejects it
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {255, 0, 0, 255}));
  // The quad is parallel to the screen, so its depth slope is zero and only the constant part of
  // the offset moves it. Negative values bring it nearer than the stored 0.625.
  device->SetRasterState(Raster(0, -2.0f, -1.0f));
  DrawFullQuad(0.25f, kGreen);  // offset towards the viewer: passes
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 255, 0, 255}));
  device->SetRasterState(Raster(0, 0.0f, 0.0f));
  // Two zero offsets must switch the OpenGL enable off, not merely load zeros.
  EXPECT_FALSE(gl::IsEnabled(GL_POLYGON_OFFSET_FILL));
}

TEST_F(GlRenderState, LinearFogMixesTowardsTheFogColour) {
  ClearTo(kBlack);
  UseBlueLinearFog();
  EXPECT_EQ(device->GetFogMode(), kFogLinear);
  // Eye distance 0.5 with identity matrices: half fog.
  DrawFullQuad(-0.5f, kRed);
  // Half fog mixes half of red with half of blue, 0.5 * 255 = 128 in each, and leaves the quad's
  // alpha alone.
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {128, 0, 128, 255}, 6));
  device->TurnOffFog();
  EXPECT_EQ(device->GetFogMode(), 0);
  DrawFullQuad(-0.5f, kRed);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {255, 0, 0, 255}));
}

TEST_F(GlRenderState, AlphaTestDiscardsFragmentsBelowTheReference) {
  ClearTo(kBlack);
  device->SetBlendState(Blend(kBlendOne, kBlendZero, kBlendOpAdd, 15, kCompareGreater), 0.5f);
  // Alpha 0.25 lies between the two references used: 0.25 > 0.5 fails and the clear colour stays,
  // 0.25 > 0.1 passes.
  const float faint[4] = {1, 0, 0, 0.25f};
  DrawFullQuad(0.0f, faint);
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 0, 0, 0}));
  // Same handle, new reference: the test is applied again.
  device->SetBlendState(Blend(kBlendOne, kBlendZero, kBlendOpAdd, 15, kCompareGreater), 0.1f);
  DrawFullQuad(0.0f, faint);
  // Blending is one and zero, so red is not scaled by the faint alpha, and the alpha itself is
  // stored as 64.
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {255, 0, 0, 64}));
}

TEST_F(GlRenderState, EqualDescriptionsShareOneStateObject) {
  // Handles can be compared directly because creating a state from an equal description answers
  // the object that already exists.
  EXPECT_EQ(Blend(kBlendOne, kBlendOne), Blend(kBlendOne, kBlendOne));
  EXPECT_NE(Blend(kBlendOne, kBlendOne), Blend(kBlendOne, kBlendZero));
  BlendStateDesc a = {};
  BlendStateDesc b = {};
  b.alphaToCoverage = 1;  // a word this device never reads still counts
  EXPECT_NE(device->CreateBlendState(&a), device->CreateBlendState(&b));
  EXPECT_EQ(Depth(kCompareLess, true), Depth(kCompareLess, true));
  EXPECT_EQ(Raster(1, 2.0f), Raster(1, 2.0f));
}

// The cache: a repeated state reaches OpenGL once.
TEST_F(GlRenderState, RepeatedStatesIssueNoOpenGLCalls) {
  const BlendStateHandle blend = Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha);
  const DepthStateHandle depthState = Depth(kCompareLessEqual, true);
  const RasterStateHandle raster = Raster(2, 1.0f, 1.0f);
  // The first round fills the caches and does reach OpenGL. The counts are reset after it, so the
  // loop sees only repeats.
  device->SetBlendState(blend, 0.0f);
  device->SetDepthState(depthState);
  device->SetRasterState(raster);
  device->SetAmbientLight(kRed);
  device->SetLightingState(true, true, 2);
  gl::ResetCallCounts();
  for (int32_t i = 0; i < 10; ++i) {
    device->SetBlendState(blend, 0.0f);
    device->SetDepthState(depthState);
    device->SetRasterState(raster);
    device->SetAmbientLight(kRed);
    device->SetLightingState(true, true, 2);
    // This call is left out of the first round on purpose of the count: its first pass through the
    // loop issues the one call expected below, and the other nine issue none.
    device->DisableScissor();
  }
  EXPECT_EQ(gl::TotalCallCount(), 1u) << "only the first DisableScissor reaches OpenGL";
  // A different blend object issues only the calls for what differs.
  gl::ResetCallCounts();
  // Only the destination factor differs from the state already set, so the blend function is sent
  // once while enable, colour mask and equation stay as they are.
  device->SetBlendState(Blend(kBlendSourceAlpha, kBlendOne), 0.0f);
  EXPECT_EQ(gl::CallCount(gl::kBlendFuncSeparate), 1u);
  EXPECT_EQ(gl::CallCount(gl::kEnable), 0u);
  EXPECT_EQ(gl::CallCount(gl::kColorMask), 0u);
  EXPECT_EQ(gl::CallCount(gl::kBlendEquationSeparate), 0u);
  // After the caches are forgotten the same state reaches OpenGL again.
  device->ForgetCachedState();
  gl::ResetCallCounts();
  // This handle was the last depth state set, so without forgetting the caches both counts would
  // be 0.
  device->SetDepthState(depthState);
  EXPECT_EQ(gl::CallCount(gl::kDepthFunc), 1u);
  EXPECT_EQ(gl::CallCount(gl::kDepthMask), 1u);
}

TEST_F(GlRenderState, MinimumWithoutTheCapabilityLeavesTheEquation) {
  // The capabilities are shared and changed through a reference, so the saved value has to be put
  // back for later tests. The checks are EXPECT, which do not leave the test early and skip that.
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t saved = caps.hasBlendMinMax;
  caps.hasBlendMinMax = 0;
  // Sets a known equation first. The next state has the same factors and differs only in its
  // operation, so any equation call counted would come from the minimum.
  device->SetBlendState(Blend(kBlendOne, kBlendOne, kBlendOpAdd), 0.0f);
  gl::ResetCallCounts();
  device->SetBlendState(Blend(kBlendOne, kBlendOne, kBlendOpMin), 0.0f);
  EXPECT_EQ(gl::CallCount(gl::kBlendEquationSeparate) + gl::CallCount(gl::kBlendEquation), 0u);
  caps.hasBlendMinMax = saved;
}

TEST_F(GlRenderState, ViewMatrixResetsTheWorldAndKeepsTheProduct) {
  // Matrices are column-major, so the translation sits in elements 12 to 14. The projection
  // doubles x and the view moves x by 3, which gives 2 * 3 = 6 in element 12 of the product.
  float projection[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1};
  device->SetProjectionMatrix(projection);
  device->SetWorldMatrix(world);
  // Setting the view puts the world back to identity, so the 5 set just before is gone. A caller
  // must set the world after the view, as the second half of this test does.
  device->SetViewMatrix(view);
  EXPECT_EQ(device->GetWorldMatrix()[13], 0.0f);
  EXPECT_EQ(device->GetViewProjectionMatrix()[12], 6.0f);
  device->SetWorldMatrix(world);
  float worldView[16];
  device->GetWorldViewMatrix(worldView);
  EXPECT_EQ(worldView[12], 3.0f);
  EXPECT_EQ(worldView[13], 5.0f);
}

TEST_F(GlRenderState, AWorldMatrixLoadsTheWholeModelViewProduct) {
  // A view turned a quarter about z and moved, a world scaled and moved.
  const float view[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  const float world[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
  device->SetViewMatrix(view);
  gl::ResetCallCounts();
  device->SetWorldMatrix(world);
  // The device multiplies view and world itself and loads the result once, with no matrix
  // multiplication left to OpenGL.
  EXPECT_EQ(gl::CallCount(gl::kLoadMatrixf), 1u);
  EXPECT_EQ(gl::CallCount(gl::kMultMatrixf), 0u);
  float worldView[16];
  device->GetWorldViewMatrix(worldView);
  // The product is view times world. The world's translation (5, 6, 7) turns into (-6, 5, 7), and
  // adding (1, 2, 3) gives (-5, 7, 10). The opposite order would give (7, 12, 19), so a swapped
  // product shows.
  const float expected[16] = {0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, -5, 7, 10, 1};
  for (int32_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(worldView[i], expected[i]) << "element " << i;
}

TEST_F(GlRenderState, TurningOffLightsBlacksOutTheirBuiltinColours) {
  FixedLightDesc light = {};
  light.position[2] = 1.0f;
  light.color[0] = light.color[1] = light.color[2] = light.color[3] = 1.0f;
  light.spotAngle = kUnsetFloat;
  for (int32_t i = 0; i < 4; ++i) device->SetLight(i, &light);
  // The index is the first light to go out: lights 2 and 3 lose both their OpenGL enable and their
  // colour in the built-in values, while light 1 keeps both.
  device->TurnOffLightsFrom(2);
  EXPECT_EQ(device->GetBuiltinValues().vectors[1][0], 1.0f);
  EXPECT_EQ(device->GetBuiltinValues().vectors[2][0], 0.0f);
  EXPECT_EQ(device->GetBuiltinValues().vectors[3][0], 0.0f);
  EXPECT_FALSE(gl::IsEnabled(GL_LIGHT2));
  EXPECT_TRUE(gl::IsEnabled(GL_LIGHT1));
}

TEST_F(GlRenderState, LightingLightsAQuadWithItsMaterial) {
  ClearTo(kBlack);
  FixedLightDesc light = {};
  light.position[2] = -1.0f;  // a directional light shining down the view axis
  light.color[0] = light.color[1] = light.color[2] = light.color[3] = 1.0f;
  light.spotAngle = kUnsetFloat;
  light.lightType = 1;
  device->SetLight(0, &light);
  // Leaves light 0 as the only source, so the pixel depends on nothing set for the others.
  device->TurnOffLightsFrom(1);
  const float zero[4] = {0, 0, 0, 1};
  device->SetAmbientLight(zero);
  device->SetLightingState(true, false, 0);
  const float diffuse[4] = {0, 0.5f, 0, 1};
  // All material colours but the diffuse one are black, and so is the ambient light. The pixel is
  // then diffuse times light, 0.5 * 1 * 255 = 128 in green.
  device->SetMaterial(zero, diffuse, zero, zero, 0.0f);
  device->BeginRecordedPrimitives(kTopologyQuads);
  // Set once before the vertices, this normal serves all four corners, so the quad is lit evenly.
  device->SetRecordedNormal(0, 0, 1);
  device->AddRecordedVertex(-1, -1, 0);
  device->AddRecordedVertex(1, -1, 0);
  device->AddRecordedVertex(1, 1, 0);
  device->AddRecordedVertex(-1, 1, 0);
  device->EndRecordedPrimitives();
  EXPECT_TRUE(NearColor(ReadPixel(32, 32), {0, 128, 0, 255}, 4));
}

}  // namespace
}  // namespace orrery::gl_render_state_test
