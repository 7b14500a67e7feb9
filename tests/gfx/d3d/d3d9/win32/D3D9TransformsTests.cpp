// The Direct3D 9 device's transforms, lights, material and fog: what the
// live device holds after the setters and a draw's preparation (its own
// getters), compared with double-precision computations of the test's own.
#include <cmath>
#include <cstring>

#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"
#include "gfx/d3d/d3d9/D3D9ProgramText.h"
#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/D3D9Programs.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"

namespace {

// D3DTRANSFORMSTATETYPE and render-state numbers.
constexpr uint32_t kTsView = 2;
constexpr uint32_t kTsProjection = 3;
// World matrices start at 256 in D3DTRANSFORMSTATETYPE; this is D3DTS_WORLDMATRIX(0).
constexpr uint32_t kTsWorld = 256;
constexpr uint32_t kRsLighting = 137;
constexpr uint32_t kRsAmbient = 139;
constexpr uint32_t kRsColorVertex = 141;
constexpr uint32_t kRsNormalizeNormals = 143;
constexpr uint32_t kRsDiffuseMaterialSource = 145;
constexpr uint32_t kRsEmissiveMaterialSource = 148;
constexpr uint32_t kRsSpecularEnable = 29;
constexpr uint32_t kRsFogEnable = 28;
constexpr uint32_t kRsFogColor = 34;
constexpr uint32_t kRsFogTableMode = 35;
// Start, end and density are floats that SetRenderState takes as raw 32-bit patterns, so the fog
// test compares them through FloatBits.
constexpr uint32_t kRsFogStart = 36;
constexpr uint32_t kRsFogEnd = 37;
constexpr uint32_t kRsFogDensity = 38;
constexpr uint32_t kRsTextureFactor = 60;

// Copies the bytes instead of converting the value: 2.0f gives 0x40000000, not 2. Going through
// memcpy avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// A right-handed perspective projection (column-major, depth -1..1).
void Perspective(double fovY, double aspect, double zNear, double zFar, float out[16]) {
  const double f = 1.0 / std::tan(fovY / 2.0);
  std::memset(out, 0, 16 * sizeof(float));
  out[0] = static_cast<float>(f / aspect);
  out[5] = static_cast<float>(f);
  // Near 0.5 and far 100 give about -1.01005 here and -1.00503 in element 14. A point at z = -0.5
  // then gets depth -0.5 over w 0.5, which is -1, and one at z = -100 gets 100 over 100, which is
  // 1.
  out[10] = static_cast<float>((zFar + zNear) / (zNear - zFar));
  // Makes clip w equal to -z, the distance in front of the camera. The fog tests rely on this when
  // they treat a quad's depth as its fog distance.
  out[11] = -1.0f;
  out[14] = static_cast<float>(2.0 * zFar * zNear / (zNear - zFar));
}

// A view: rotation about y by the angle, then a translation.
void View(double angle, double tx, double ty, double tz, float out[16]) {
  const double c = std::cos(angle), s = std::sin(angle);
  // Column-major: each group of four is one column, and the translation is the last, in elements
  // 12 to 14. The tests index the matrix as column * 4 + row.
  const double m[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, tx, ty, tz, 1};
  for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(m[i]);
}

// These tests read what Direct3D's own fixed-function pipeline is given:
// the generated-vertex-shader path is switched off.
class D3D9Transforms : public D3D9Device {
 protected:
  void SetUp() override {
    D3D9Device::SetUp();
    // A fatal failure here keeps the test body from running, so the tests can use device_ without
    // checking it again.
    ASSERT_NE(Create(), nullptr);
    device_->SetShaderVertexPathAllowed(false);
  }
};

}  // namespace

TEST_F(D3D9Transforms, TheProjectionReachesDirect3DInItsDepthRangeWithTheThirdRowNegated) {
  float projection[16];
  Perspective(1.0, 1.5, 0.5, 100.0, projection);
  device_->SetProjectionMatrix(projection);
  float read[16];
  // No draw is prepared between the setter and this read, so the setter itself has to have sent
  // the matrix.
  ASSERT_TRUE(ReadTransform(Handle(), kTsProjection, read));
  // Independent: depth row z' = (z + w) / 2 for Direct3D's 0..1, then the
  // elements 8 to 11 negated.
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      const int i = column * 4 + row;
      double expected = projection[i];
      // Element column * 4 + 3 is the w row of the same column. Element 10, for example, becomes
      // 0.5 * (-1.01005 - 1) = -1.00503, and the negation below turns it into 1.00503.
      if (row == 2) expected = 0.5 * (static_cast<double>(projection[i]) + projection[column * 4 + 3]);
      // Elements 8 to 11 are the third column in the caller's column-major layout and the third
      // row in Direct3D's row-vector layout; the memory order is the same.
      if (i >= 8 && i < 12) expected = -expected;
      EXPECT_NEAR(read[i], expected, 1e-6) << i;
    }
  }
  // The caller's matrix is what the getter gives.
  EXPECT_EQ(std::memcmp(device_->GetProjectionMatrix(), projection, sizeof(projection)), 0);
}

TEST_F(D3D9Transforms, FlippingTheProjectionTwiceRestoresItBitForBit) {
  float projection[16];
  Perspective(0.8, 96.0 / 64.0, 0.3, 50.0, projection);
  device_->SetProjectionMatrix(projection);
  float before[16], flipped[16], after[16];
  ASSERT_TRUE(ReadTransform(Handle(), kTsProjection, before));
  device_->SetFlipProjectionY(true);
  EXPECT_TRUE(device_->GetFlipProjectionY());
  ASSERT_TRUE(ReadTransform(Handle(), kTsProjection, flipped));
  // Flipping negates the y row, which is elements 1, 5, 9 and 13. Only 5 is non-zero in this
  // matrix, and a zero compares equal to a minus zero here.
  EXPECT_EQ(flipped[5], -before[5]);
  EXPECT_EQ(flipped[13], -before[13]);
  device_->SetFlipProjectionY(false);
  ASSERT_TRUE(ReadTransform(Handle(), kTsProjection, after));
  // The byte comparison, unlike EXPECT_EQ on floats, tells 0.0 from -0.0, so the second flip also
  // has to bring back the sign of the zeros.
  EXPECT_EQ(std::memcmp(before, after, sizeof(before)), 0);
}

TEST_F(D3D9Transforms, ADrawGivesDirect3DWorldTimesViewAndTheFixedViewMatrix) {
  float view[16];
  View(0.3, 1.0, -2.0, -6.0, view);
  device_->SetViewMatrix(view);
  const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 3, 4, 5, 1};
  device_->SetWorldMatrix(world);
  // World and view are set separately, and their product is read from Direct3D only after a draw's
  // preparation.
  device_->PrepareDraw(false);
  float read[16];
  ASSERT_TRUE(ReadTransform(Handle(), kTsWorld, read));
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      // View times world for column vectors, so world applies first. Element 13, the y
      // translation, is 4 from the world plus -2 from the view, which is 2.
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(view[k * 4 + row]) * world[column * 4 + k];
      EXPECT_NEAR(read[column * 4 + row], sum, 1e-5);
    }
  float fixedView[16];
  ASSERT_TRUE(ReadTransform(Handle(), kTsView, fixedView));
  // The view slot holds only a mirrored z, because the caller's view is already part of the world
  // slot. This mirror and the projection's negated elements 8 to 11 cancel, so x, y and w in clip
  // space come out as the caller's matrices give them.
  const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(fixedView, expected, sizeof(expected)), 0);
  float worldView[16];
  device_->GetWorldViewMatrix(worldView);
  // The getter has to give the very floats that Direct3D received, not a product that is merely
  // close.
  EXPECT_EQ(std::memcmp(worldView, read, sizeof(read)), 0);
}

TEST_F(D3D9Transforms, LightsLiveInViewSpaceAndADirectionalLightHasNoPosition) {
  float view[16];
  View(0.7, 0.0, 1.0, -4.0, view);
  device_->SetViewMatrix(view);
  FixedLightDesc directional{};
  // For a directional light the position field holds the direction, and its fourth component stays
  // 0 from the initialiser. The point light below sets that component to 1.
  directional.position[0] = 0.0f;
  directional.position[1] = -0.6f;
  directional.position[2] = -0.8f;
  directional.color[0] = directional.color[1] = directional.color[2] = directional.color[3] = 1.0f;
  directional.spotAngle = -1.0f;
  directional.lightType = 1;
  FixedLightDesc point{};
  point.position[0] = 2.0f;
  point.position[1] = 3.0f;
  point.position[2] = -1.0f;
  point.position[3] = 1.0f;
  point.color[0] = 0.5f;
  point.color[3] = 1.0f;
  point.attenuation = 0.25f;
  point.spotAngle = -1.0f;
  point.lightType = 2;
  device_->SetLight(0, &directional);
  device_->SetLight(1, &point);
  // The argument is the first slot out of use, so 2 leaves lights 0 and 1 on.
  device_->TurnOffLightsFrom(2);
  device_->SetLightingState(true, false, 0);
  device_->PrepareDraw(false);
  // Applies only the upper 3x3 part of the column-major view, which is all a direction needs. The
  // point light's check adds the translation from elements 12 to 14 itself.
  auto rotate = [&](const float* v, int row) {
    return static_cast<double>(view[row]) * v[0] + static_cast<double>(view[4 + row]) * v[1] +
           static_cast<double>(view[8 + row]) * v[2];
  };
  const LightReading first = ReadLight(Handle(), 0);
  ASSERT_TRUE(first.read);
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.type, 3u);  // D3DLIGHT_DIRECTIONAL
  for (int row = 0; row < 3; ++row) {
    EXPECT_NEAR(first.direction[row], rotate(directional.position, row), 1e-6);
    // Exact zeros: neither the direction nor the view's translation may leak into the position of
    // a directional light.
    EXPECT_EQ(first.position[row], 0.0f);
    // The shader light vector is the negated view-space direction.
    EXPECT_NEAR(device_->FixedFunction().shaderLights[0][1][row], -rotate(directional.position, row), 1e-6);
  }
  EXPECT_EQ(device_->FixedFunction().shaderLights[0][1][3], 0.0f);
  const LightReading second = ReadLight(Handle(), 1);
  ASSERT_TRUE(second.read);
  EXPECT_TRUE(second.enabled);
  EXPECT_EQ(second.type, 1u);  // D3DLIGHT_POINT
  // Rotation plus translation. For row 1, rotation about y leaves the 3 alone and the view adds 1,
  // so the light ends up at y = 4.
  for (int row = 0; row < 3; ++row)
    EXPECT_NEAR(second.position[row], rotate(point.position, row) + view[12 + row], 1e-5);
  // The three factors are constant, linear and quadratic, and the light's single attenuation value
  // is the quadratic one. At distance 2 the light is divided by 1 + 0.25 * 4, which halves it.
  EXPECT_EQ(second.attenuation[0], 1.0f);
  EXPECT_EQ(second.attenuation[1], 0.0f);
  EXPECT_EQ(second.attenuation[2], 0.25f);
  EXPECT_EQ(second.diffuse[0], 0.5f);
  // The light's colour goes to its diffuse term only.
  EXPECT_EQ(second.ambient[0], 0.0f);
  EXPECT_FALSE(ReadLight(Handle(), 2).enabled);
  EXPECT_EQ(ReadRenderState(Handle(), kRsLighting), 1u);
  // Fewer lights: the one that went out of use is switched off.
  device_->TurnOffLightsFrom(1);
  // The lower count is checked after another preparation, which has to disable slot 1 in Direct3D
  // and leave slot 0 on.
  device_->PrepareDraw(false);
  EXPECT_TRUE(ReadLight(Handle(), 0).enabled);
  EXPECT_FALSE(ReadLight(Handle(), 1).enabled);
}

TEST_F(D3D9Transforms, TurningLightsOffFromTwoClearsTheColoursOfShaderLightsTwoAndThreeOnly) {
  FixedLightDesc light{};
  light.position[3] = 1.0f;
  light.color[0] = light.color[1] = light.color[2] = light.color[3] = 1.0f;
  light.lightType = 2;
  for (int32_t i = 0; i < 4; ++i) device_->SetLight(i, &light);
  device_->TurnOffLightsFrom(2);
  for (int32_t i = 0; i < 4; ++i) {
    // Index 0 of a shader light is its colour and index 1 its position, or its direction with a
    // fourth component of 0.
    const float* colour = device_->FixedFunction().shaderLights[i][0];
    EXPECT_EQ(colour[0], i < 2 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(colour[3], i < 2 ? 1.0f : 0.0f) << i;
    // Positions stay.
    EXPECT_EQ(device_->FixedFunction().shaderLights[i][1][3], 1.0f) << i;
  }
  EXPECT_EQ(device_->FixedFunction().lightsInUse, 2);
  // A first unused slot past the end is clamped to the eight slots, so 40 counts as all eight in
  // use.
  device_->TurnOffLightsFrom(40);
  EXPECT_EQ(device_->FixedFunction().lightsInUse, 8);
}

TEST_F(D3D9Transforms, ALightIndexBeyondTheEightSlotsIsIgnoredWithOneReport) {
  FixedLightDesc light{};
  light.lightType = 2;
  light.color[0] = 1.0f;
  // Slot 7 is the last valid one, so an index clamped into range instead of refused would show up
  // as a change here.
  const FixedLightDesc before = device_->FixedFunction().lights[7];
  device_->SetLight(8, &light);
  device_->SetLight(1000, &light);
  device_->SetLight(-1, &light);
  // Three refused calls, two too high and one negative, share a single report.
  EXPECT_EQ(CountContaining(gReports, "beyond the eight lights"), 1u);
  EXPECT_EQ(std::memcmp(&device_->FixedFunction().lights[7], &before, sizeof(before)), 0);
  // A refused light must not raise the count of lights in use either.
  EXPECT_EQ(device_->FixedFunction().lightsInUse, 0);
}

TEST_F(D3D9Transforms, MaterialAmbientAndColourMaterialReachDirect3D) {
  const float ambient[4] = {0.1f, 0.2f, 0.3f, 1}, diffuse[4] = {0.5f, 0.6f, 0.7f, 1}, specular[4] = {1, 1, 1, 1},
              emissive[4] = {0, 0, 0.25f, 1};
  device_->SetMaterial(ambient, diffuse, specular, emissive, 0.5f);
  // One channel inside the range, one above and one below. 0.5 * 255 = 127.5 rounds to 0x80, 2.0
  // becomes 0xFF and -1.0 becomes 0x00, which packs as 0xFF80FF00 with alpha on top.
  const float light[4] = {0.5f, 2.0f, -1.0f, 1.0f};
  device_->SetAmbientLight(light);
  // The second argument turns specular on. The colour material takes diffuse from the vertex
  // colour and leaves emission with the material.
  device_->SetLightingState(true, true, kColorMaterialAmbientDiffuse);
  device_->SetNormalizationMode(2, false);
  device_->PrepareDraw(false);
  float d[4], a[4], s[4], e[4], power = 0;
  ASSERT_TRUE(ReadMaterial(Handle(), d, a, s, e, &power));
  EXPECT_EQ(d[1], 0.6f);
  EXPECT_EQ(a[2], 0.3f);
  EXPECT_EQ(e[2], 0.25f);
  // The shininess of 0.5 arrives as a power of 64, the upper end 1.0 being 128 in this scale.
  EXPECT_EQ(power, 64.0f);
  // Each channel clamped to 0..1 before it is packed.
  EXPECT_EQ(ReadRenderState(Handle(), kRsAmbient), 0xFF80FF00u);
  EXPECT_EQ(ReadRenderState(Handle(), kRsColorVertex), 1u);
  EXPECT_EQ(ReadRenderState(Handle(), kRsDiffuseMaterialSource), 1u);   // D3DMCS_COLOR1
  EXPECT_EQ(ReadRenderState(Handle(), kRsEmissiveMaterialSource), 0u);  // D3DMCS_MATERIAL
  EXPECT_EQ(ReadRenderState(Handle(), kRsSpecularEnable), 1u);
  EXPECT_EQ(ReadRenderState(Handle(), kRsNormalizeNormals), 1u);
  // Mode 2 has to show in two places: Direct3D's own render state and the fixed-function key.
  EXPECT_TRUE(KeyBit(device_->FixedFunction().key, kKeyNormalizeBit));
  // Mode 1 rescales and sets no bit; emission follows the vertex colour.
  device_->SetNormalizationMode(1, false);
  // Moving the colour material to emission must also hand diffuse back to the material, so both
  // sources are checked below, along with specular going off.
  device_->SetLightingState(true, false, kColorMaterialEmission);
  device_->PrepareDraw(false);
  EXPECT_FALSE(KeyBit(device_->FixedFunction().key, kKeyNormalizeBit));
  EXPECT_EQ(ReadRenderState(Handle(), kRsNormalizeNormals), 0u);
  EXPECT_EQ(ReadRenderState(Handle(), kRsDiffuseMaterialSource), 0u);
  EXPECT_EQ(ReadRenderState(Handle(), kRsEmissiveMaterialSource), 1u);
  EXPECT_EQ(ReadRenderState(Handle(), kRsSpecularEnable), 0u);
  device_->SetLightingState(false, false, kColorMaterialOff);
  device_->PrepareDraw(false);
  EXPECT_EQ(ReadRenderState(Handle(), kRsColorVertex), 0u);
  EXPECT_EQ(ReadRenderState(Handle(), kRsLighting), 0u);
}

TEST_F(D3D9Transforms, FogStatesAreSentWhenTheyChange) {
  // The half green becomes 0x80 in the packed colour, 0xFFFF8000.
  FogDesc fog{kFogLinear, {1.0f, 0.5f, 0.0f, 1.0f}, 2.0f, 20.0f, 0.1f};
  device_->ConfigureFog(&fog);
  // Fog states are read without preparing a draw, so ConfigureFog has to send them at once.
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogEnable), 1u);
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogTableMode), 3u);  // D3DFOG_LINEAR
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogStart), FloatBits(2.0f));
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogEnd), FloatBits(20.0f));
  // Density is sent in linear mode too, although the linear formula does not use it.
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogDensity), FloatBits(0.1f));
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogColor), 0xFFFF8000u);
  EXPECT_EQ(device_->GetFogMode(), kFogLinear);
  // A mark in the recorded call list. Configuring the same fog again must leave the list at this
  // length, which shows that unchanged states are filtered out.
  const size_t before = gDevice.calls.size();
  device_->ConfigureFog(&fog);
  EXPECT_EQ(gDevice.calls.size(), before);
  fog.mode = kFogExponentialSquared;
  fog.density = 0.2f;
  device_->ConfigureFog(&fog);
  // Only the calls recorded after the mark. The comparison below fixes their order as well as
  // their number: mode first, then density, with the unchanged start, end and colour left out.
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(before), gDevice.calls.end());
  // Fog is on already: only the mode and the density.
  EXPECT_EQ(calls, (std::vector<std::string>{"SetRenderState(35,2)",
                                             "SetRenderState(38," + std::to_string(FloatBits(0.2f)) + ")"}));
  device_->TurnOffFog();
  EXPECT_EQ(ReadRenderState(Handle(), kRsFogEnable), 0u);
  EXPECT_EQ(device_->GetFogMode(), 0);
}

TEST_F(D3D9Transforms, TheColourIsTheTextureFactorAndPixelRegister4WhileNoPixelProgramIsSet) {
  const float colour[4] = {1.0f, 0.0f, 0.5f, 0.25f};
  device_->SetColor(colour);
  // Packed as alpha, red, green, blue: 0.25 * 255 = 63.75 rounds to 0x40, then 0xFF, 0x00 and
  // 0x80. It is read before any draw, so SetColor sends it directly.
  EXPECT_EQ(ReadRenderState(Handle(), kRsTextureFactor), 0x40FF0080u);
  // Wine's adapter has pixel shader 1.1: register c4 too, at the next draw.
  ASSERT_NE(GetGraphicsCapabilities().hasPixelShader11, 0);
  device_->PrepareDraw(false);
  float c4[4];
  ASSERT_TRUE(ReadPixelShaderConstants(Handle(), 4, 1, c4));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c4[i], colour[i]) << i;
  // Without pixel shader 1.1 the register is left alone.
  const uint8_t saved = GetGraphicsCapabilities().hasPixelShader11;
  // The capabilities are global, so the old value is put back before the ASSERT below, which could
  // otherwise leave the test with the flag still cleared.
  GetGraphicsCapabilities().hasPixelShader11 = 0;
  const float other[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  device_->SetColor(other);
  device_->PrepareDraw(false);
  GetGraphicsCapabilities().hasPixelShader11 = saved;
  EXPECT_EQ(ReadRenderState(Handle(), kRsTextureFactor), 0xFF4080BFu);
  ASSERT_TRUE(ReadPixelShaderConstants(Handle(), 4, 1, c4));
  // The register still holds the first colour, while the texture factor above has already moved on
  // to the second.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c4[i], colour[i]) << i;
}

namespace {

// Start and end matter for linear fog only, and density for the two exponential modes only. The
// depth is a positive distance in front of the camera.
struct FogFactorCase {
  const char* name;
  int32_t mode;
  float start, end, density;
  float depth;
};
class D3D9FogFactors : public D3D9Transforms, public ::testing::WithParamInterface<FogFactorCase> {};

// The fog factor of the three formulas at a distance, computed here.
double FogFactor(const FogFactorCase& c) {
  const double d = c.depth;
  // Stays 1, meaning no fog at all, when the mode is none of the three below.
  double f = 1.0;
  // With start 2, end 10 and depth 4 this is 6 / 8 = 0.75, or a pixel value of about 191.
  if (c.mode == kFogLinear) f = (c.end - d) / (static_cast<double>(c.end) - c.start);
  if (c.mode == kFogExponential) f = std::exp(-static_cast<double>(c.density) * d);
  // The square is taken of density times distance together: density 0.1 at depth 5 gives
  // exp(-0.25), about 0.779, or a pixel value of about 199.
  if (c.mode == kFogExponentialSquared) f = std::exp(-(static_cast<double>(c.density) * d) * (c.density * d));
  // Needed for linear fog outside its range: start 1, end 5 and depth 8 give -0.75, which becomes
  // 0, full fog.
  return f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
}

}  // namespace

namespace {

// Draws a white quad facing the camera at the case's depth, wider than the
// view, under the case's fog with a black fog colour, with the programs
// (null: the fixed-function vertex stage), and gives the centre pixel.
uint32_t DrawFoggedQuad(RenderDevice& device, void* handle, const FogFactorCase& c, GpuProgram* vertex,
                        GpuProgram* pixel) {
  // With a white quad and black fog, each colour channel of the result is 255 times the fog
  // factor, so one pixel reads the factor directly.
  const float black[4] = {0, 0, 0, 1};
  device.BeginFrame();
  device.SetViewport(0, 0, kBedWindowWidth, kBedWindowHeight);
  device.Clear(kClearColor | kClearDepth, black, 1.0f, 0);
  float projection[16];
  Perspective(1.0, 1.5, 0.5, 100.0, projection);
  device.SetProjectionMatrix(projection);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device.SetViewMatrix(identity);
  device.SetWorldMatrix(identity);
  const RasterStateDesc noCull{0, 0, 0};
  device.SetRasterState(device.CreateRasterState(&noCull));
  const FogDesc fog{c.mode, {0, 0, 0, 1}, c.start, c.end, c.density};
  device.ConfigureFog(&fog);
  if (vertex != nullptr) {
    // The array is indexed by stage, and the vertex program comes second and the pixel program
    // third. No parameter values are passed with them.
    GpuProgram* programs[kProgramStageCount] = {nullptr, vertex, pixel, nullptr, nullptr, nullptr};
    void* values[kProgramStageCount] = {};
    device.SetResolvedGpuPrograms(programs, values);
  }
  // The camera looks along -z. At distance d the view reaches d * tan(0.5), about 0.55 d, up and
  // 0.82 d sideways, so a half-size of 2 d covers every pixel.
  const float z = -c.depth, s = c.depth * 2.0f;
  const float corners[12] = {-s, -s, z, s, -s, z, s, s, z, -s, s, z};
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  DynamicVertexBufferBase* dynamic = device.GetDynamicVertexBuffer();
  // Asks for four vertices with only a position and for six indices. A vertex is therefore three
  // tightly packed floats, which lets corners be copied in one go.
  if (!dynamic->GetChunk(1u << kChannelPosition, 4, 6, kDynamicIndexedTriangles, &vertices, &indices)) return 0;
  std::memcpy(vertices, corners, sizeof(corners));
  // Two triangles sharing the diagonal from corner 0 to corner 2. The whole quad has one depth, so
  // it does not matter which of them covers the centre.
  const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(indices, order, sizeof(order));
  // The counts match what was written, and the chunk is released before it is drawn.
  dynamic->ReleaseChunk(4, 6);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  dynamic->DrawChunk(layout);
  device.EndFrame();
  if (vertex != nullptr) {
    // The tests delete their programs after drawing, so the device's stages are emptied first.
    GpuProgram* none[kProgramStageCount] = {};
    void* values[kProgramStageCount] = {};
    device.SetResolvedGpuPrograms(none, values);
  }
  const BackBufferPixels pixels = ReadD3D9BackBuffer(handle);
  if (!pixels.read) return 0;
  // Pixels are stored row by row: half the height times the width finds the middle row, and half
  // the width its centre.
  return pixels.pixels[(pixels.height / 2) * pixels.width + pixels.width / 2];
}

// Our program pairs: the position through the world-view-projection at
// c0-c3, white.
const char* const kFogVertexModel3 =
    "vs_3_0\ndcl_position v0\ndcl_position o0\ndp4 r0.x, v0, c0\ndp4 r0.y, v0, c1\ndp4 r0.z, v0, c2\n"
    "dp4 r0.w, v0, c3\nmov o0, r0\n";
const char* const kFogPixelModel3 = "ps_3_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n";
// m4x4 performs four dot products with c0 to c3, the same arithmetic the model-3 text writes out.
const char* const kFogVertexModel2 = "vs_2_0\ndcl_position v0\nm4x4 oPos, v0, c0\n";
const char* const kFogPixelModel2 = "ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n";

// Builds a program from plain assembly text. The caller owns the result and deletes it.
GpuProgram* MakeProgram(int32_t kind, const char* text) {
  GpuProgram* program = GetGpuProgramFactories().d3d9(kind, LabeledString(text));
  if (program != nullptr && kind == kGpuProgramVertex) {
    // The assembly reads the matrix from c0 to c3, so the layout's first built-in binding is
    // pointed by hand at register 0 as a 4x4 matrix. Without this the shader's registers would not
    // be tied to the matrix the device fills in.
    BuiltinParamBinding& mvp = program->GetParamLayout(0)->GetBuiltinBindings().entries[0];
    mvp.registerIndex = 0;
    mvp.rows = 4;
    mvp.columns = 4;
  }
  return program;
}

// A fixture of its own, although it adds nothing, so that this suite can have its own list of
// cases, including one without fog.
class D3D9ProgramFog : public D3D9Transforms, public ::testing::WithParamInterface<FogFactorCase> {};

}  // namespace

TEST_P(D3D9FogFactors, OfAFlatQuadAtAKnownDepthMatchTheFormula) {
  const FogFactorCase& c = GetParam();
  const uint32_t centre = DrawFoggedQuad(*device_, Handle(), c, nullptr, nullptr);
  const double expected = 255.0 * FogFactor(c);
  // Red and blue are both read, which also shows that the fog acts alike on the channels. The
  // margin of 2 allows for rounding in the 8-bit target.
  EXPECT_NEAR(static_cast<double>((centre >> 16) & 0xFF), expected, 2.0);
  EXPECT_NEAR(static_cast<double>(centre & 0xFF), expected, 2.0);
}

// Direct3D 9 fogs model-2 programs itself and model-3 programs not at all:
// the model-3 pair's fog variants give the fog of the formula, and a
// model-2 pair under Direct3D's own fog about the same.
TEST_P(D3D9ProgramFog, OfAModel3PairsVariantsMatchAModel2PairUnderDirect3DsOwnFogAndTheFormula) {
  const FogFactorCase& c = GetParam();
  GpuProgram* vertex3 = MakeProgram(kGpuProgramVertex, kFogVertexModel3);
  GpuProgram* pixel3 = MakeProgram(kGpuProgramFragment, kFogPixelModel3);
  GpuProgram* vertex2 = MakeProgram(kGpuProgramVertex, kFogVertexModel2);
  GpuProgram* pixel2 = MakeProgram(kGpuProgramFragment, kFogPixelModel2);
  ASSERT_EQ(vertex3->failed + pixel3->failed + vertex2->failed + pixel2->failed, 0);
  // Each draw sets its own projection, fog and programs and clears the target, so the second pair
  // does not depend on what the first one left behind.
  const uint32_t model3 = DrawFoggedQuad(*device_, Handle(), c, vertex3, pixel3);
  const uint32_t model2 = DrawFoggedQuad(*device_, Handle(), c, vertex2, pixel2);
  const double expected = 255.0 * FogFactor(c);
  EXPECT_NEAR(static_cast<double>((model3 >> 8) & 0xFF), expected, 2.0) << std::hex << model3;
  // Wine's own fog of model-2 programs does not follow the formula as
  // closely as its fixed-function fog (measured here: 207, 103, 208 for
  // 191, 94, 199): a Wine fact, held within its own bound.
  EXPECT_NEAR(static_cast<double>((model2 >> 8) & 0xFF), expected, 20.0)
      << std::hex << model2 << ": Wine fact: fog of model-2 programs";
  // Checked after the draws, since drawing with fog is what calls for the variant. Without fog
  // there is none to ask for.
  if (c.mode != kFogNone) {
    EXPECT_TRUE(static_cast<D3D9Program*>(pixel3)->HasFogVariant(c.mode));
  }
  delete vertex3;
  delete pixel3;
  delete vertex2;
  delete pixel2;
}

// The vertex variant hands the clip position to the pixel stage in v9:
// its w is the distance along the view direction.
TEST_F(D3D9Transforms, TheVertexFogVariantCarriesTheViewDistanceInV9) {
  std::string patched;
  ASSERT_TRUE(PatchVertexFogVariant(kFogVertexModel3, patched));
  GpuProgram* vertex = MakeProgram(kGpuProgramVertex, patched.c_str());
  // The swizzle xxxw turns c0 into 0.1, 0.1, 0.1, 1, so the colour is a tenth of the distance. The
  // scale keeps depth 4 inside the target's 0 to 1 range: 0.4, or 102 in 8 bits.
  GpuProgram* pixel = MakeProgram(kGpuProgramFragment,
                                  "ps_3_0\ndcl_texcoord9 v9\ndef c0, 0.1, 0, 0, 1\nmul r0, v9.w, c0.xxxw\nmov oC0, r0\n");
  ASSERT_EQ(vertex->failed + pixel->failed, 0);
  // Fog is off, so the pixel shows the carried distance itself with nothing blended over it.
  const FogFactorCase none{"", kFogNone, 0, 0, 0, 4.0f};
  const uint32_t centre = DrawFoggedQuad(*device_, Handle(), none, vertex, pixel);
  EXPECT_NEAR(static_cast<double>((centre >> 16) & 0xFF), 0.4 * 255.0, 2.0) << std::hex << centre;
  delete vertex;
  delete pixel;
}

// The expected channel values are 255, 191, 94 and 199. The last argument names each case;
// GoogleTest needs those names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formulas, D3D9ProgramFog,
                         ::testing::Values(FogFactorCase{"NoFog", kFogNone, 0.0f, 0.0f, 0.0f, 4.0f},
                                         FogFactorCase{"Linear", kFogLinear, 2.0f, 10.0f, 0.0f, 4.0f},
                                         FogFactorCase{"Exponential", kFogExponential, 0.0f, 0.0f, 0.2f, 5.0f},
                                         FogFactorCase{"SquaredExponential", kFogExponentialSquared, 0.0f, 0.0f, 0.1f,
                                                       5.0f}),
                         [](const ::testing::TestParamInfo<FogFactorCase>& info) { return std::string(info.param.name); });

// These add cases near the ends of the range: past the linear end the factor clamps to 0, a light
// exponential fog gives exp(-0.15), about 219, and the dense squared one gives exp(-2.25), about
// 27.
INSTANTIATE_TEST_SUITE_P(Formulas, D3D9FogFactors,
                         ::testing::Values(FogFactorCase{"LinearAQuarterIn", kFogLinear, 2.0f, 10.0f, 0.0f, 4.0f},
                                         FogFactorCase{"LinearBeyondTheEnd", kFogLinear, 1.0f, 5.0f, 0.0f, 8.0f},
                                         FogFactorCase{"Exponential", kFogExponential, 0.0f, 0.0f, 0.2f, 5.0f},
                                         FogFactorCase{"ExponentialNear", kFogExponential, 0.0f, 0.0f, 0.05f, 3.0f},
                                         FogFactorCase{"SquaredExponential", kFogExponentialSquared, 0.0f, 0.0f, 0.1f,
                                                       5.0f},
                                         FogFactorCase{"SquaredExponentialDense", kFogExponentialSquared, 0.0f, 0.0f,
                                                       0.25f, 6.0f}),
                         [](const ::testing::TestParamInfo<FogFactorCase>& info) { return std::string(info.param.name); });

namespace {

// Ignores the adapter's capabilities and chooses mixed vertex processing in every case. The flag
// goes to Direct3D, while the boolean tells the device code that it may switch at run time.
D3D9BehaviorChoice MixedVertexProcessing(const D3D9AdapterCaps&, int32_t) {
  D3D9BehaviorChoice choice;
  choice.flags = kCreateMixedVertexProcessing | kCreateFpuPreserve;
  choice.mixedVertexProcessing = true;
  return choice;
}

// Derives from D3D9Device directly because D3D9Transforms creates the device in its own SetUp,
// which would be too early for the chooser set here.
class D3D9MixedVertexProcessing : public D3D9Device {
 protected:
  void SetUp() override {
    D3D9Device::SetUp();
    // Has to come before Create, since the behaviour flags are fixed when the Direct3D device is
    // created.
    SetD3D9BehaviorChooserSeam(&MixedVertexProcessing);
    ASSERT_NE(Create(), nullptr);
    saved_ = GetGraphicsCapabilities();
  }
  void TearDown() override {
    // The test overwrites two of the global capabilities, and the chooser is global as well, so
    // both are put back for the tests that follow.
    GetGraphicsCapabilities() = saved_;
    SetD3D9BehaviorChooserSeam(nullptr);
    D3D9Device::TearDown();
  }
  // Keeps only the software-processing switches among the calls recorded from the mark on, so the
  // many other calls of a draw do not disturb the comparison.
  std::vector<std::string> SwitchesSince(size_t mark) {
    const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark), gDevice.calls.end());
    return CallsAmong(calls, {"SetSoftwareVertexProcessing"});
  }
  GraphicsCapabilities saved_{};
};

}  // namespace

TEST_F(D3D9MixedVertexProcessing, WineAcceptsTheFlagAndAProjectiveGeneratedCoordinateSwitchesSoftwareOnAndOff) {
  EXPECT_NE(Ask().creationFlags & kCreateMixedVertexProcessing, 0u) << "Wine fact: mixed vertex processing accepted";
  EXPECT_TRUE(GetD3D9DeviceState().mixedVertexProcessing);
  // The cache reset of the creation switched software processing off.
  EXPECT_EQ(CountEqual(gDevice.calls, "SetSoftwareVertexProcessing(0)"), 1u);
  EXPECT_FALSE(ReadSoftwareVertexProcessing(Handle()));
  // The third column has a 1 in both z and w and the fourth is all zero, so the resulting w is the
  // incoming z. That makes the coordinate projective, unlike the identity below, which keeps w at
  // 1.
  const float projective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The same sequence runs with the vendor flag on and off: the first must switch software
  // processing on and off once, the second must not switch at all.
  for (const bool vendorFlag : {true, false}) {
    GetGraphicsCapabilities().vendorFlagSoftwareProjectedTexGen = vendorFlag ? 1 : 0;
    GetGraphicsCapabilities().alwaysTrueFlag = 1;
    const size_t mark = gDevice.calls.size();
    // Eye-linear coordinates with a projective transform.
    device_->SetTexCoordTransform(0, 2, 3, false, projective);
    device_->PrepareDraw(false);
    EXPECT_EQ(ReadSoftwareVertexProcessing(Handle()), vendorFlag);
    // A second preparation with nothing changed: the list compared below allows only one switch to
    // software, so a repeated call would fail the test.
    device_->PrepareDraw(false);
    // Back to an identity transform, so the next preparation has to return to hardware processing.
    device_->SetTexCoordTransform(0, 2, 0, true, identity);
    device_->PrepareDraw(false);
    EXPECT_FALSE(ReadSoftwareVertexProcessing(Handle()));
    EXPECT_EQ(SwitchesSince(mark), vendorFlag ? (std::vector<std::string>{"SetSoftwareVertexProcessing(1)",
                                                                          "SetSoftwareVertexProcessing(0)"})
                                              : std::vector<std::string>{})
        << "vendor flag " << vendorFlag;
  }
}
