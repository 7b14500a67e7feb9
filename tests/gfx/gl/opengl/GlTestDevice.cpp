/*
 * Gives a test its own OpenGL device drawing into a bound colour and depth surface, and takes it
 * apart afterwards. SetUp registers the device with the render front end and finishes with
 * ResetState, so a test body starts from known state. The state helpers fill zeroed descriptors
 * and return handles for the test to set on the device. Draws and clears go to the bound surfaces,
 * and ReadPixel brings the result back for NearColor to judge. The free functions destroy
 * materials and shaders whose programs belong to the device, so they have to run before TearDown
 * destroys it.
 */
#include "gfx/gl/opengl/GlTestDevice.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "app/display/OpenGLDeviceServices.h"
#include "core/objects/InstanceIdTable.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "texture/MaterialBlit.h"
#include "texture/ScreenTextureDrawing.h"

namespace orrery {

namespace {
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}  // namespace

void GlDeviceTest::SetUp() {
  // Read before the install below, or TearDown would put back the OpenGL service instead of the
  // earlier one.
  savedContextService = GetGlWindowContextService();
  InstallOpenGLDeviceServices();
  device = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
  // A failed assertion leaves SetUp at once, but GoogleTest still runs TearDown, which is why that
  // method checks for a null device.
  ASSERT_NE(device, nullptr);
  SetRenderDevice(device);
  device->CreateTextureId(&colorTexture);
  int32_t unused = 0;
  device->CreateTextureId(&unused);
  ASSERT_NE(device->CreateColorTargetSurface(&color, colorTexture, kSize, kSize, 1, 0, 2, 0), nullptr);
  ASSERT_NE(device->CreateDepthTargetSurface(&depth, 0, kSize, kSize, 2, 0), nullptr);
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  ResetState();
}

void GlDeviceTest::TearDown() {
  if (device == nullptr) {
    SetGlWindowContextService(savedContextService);
    return;
  }
  // The surfaces are unbound before they are destroyed, and destroyed while their device still
  // exists. The front end then lets go of the device before it is freed, so its pointer never
  // dangles.
  device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device->DestroyTargetSurface(&color);
  device->DestroyTargetSurface(&depth);
  SetRenderDevice(nullptr);
  device->Destroy(true);
  device = nullptr;
  SetGlWindowContextService(savedContextService);
  // Closing the window system ends the rasteriser's threads with the
  // display, so nothing of the driver is still running at process exit.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void GlDeviceTest::ResetState() {
  device->SetViewport(0, 0, kSize, kSize);
  device->SetProjectionMatrix(kIdentity);
  device->SetViewMatrix(kIdentity);
  device->SetWorldMatrix(kIdentity);
  // Source times one plus destination times zero: a drawn colour replaces what was there.
  device->SetBlendState(Blend(kBlendOne, kBlendZero), 0.0f);
  device->SetDepthState(Depth(kCompareOff, true));
  device->SetRasterState(Raster(0));
  device->TurnOffFog();
  device->SetLightingState(false, false, 0);
}

void GlDeviceTest::DrawQuad(float x0, float y0, float x1, float y1, float z, const float color[4]) {
  device->BeginRecordedPrimitives(kTopologyQuads);
  // The colour is set once for all four corners, while a texture coordinate has to be set before
  // the vertex that takes it. Corner (x0, y0) gets (0, 0) and (x1, y1) gets (1, 1).
  device->SetRecordedColor(color[0], color[1], color[2], color[3]);
  device->SetRecordedTexCoordAllUnits(0, 0, 0);
  device->AddRecordedVertex(x0, y0, z);
  device->SetRecordedTexCoordAllUnits(1, 0, 0);
  device->AddRecordedVertex(x1, y0, z);
  device->SetRecordedTexCoordAllUnits(1, 1, 0);
  device->AddRecordedVertex(x1, y1, z);
  device->SetRecordedTexCoordAllUnits(0, 1, 0);
  device->AddRecordedVertex(x0, y1, z);
  device->EndRecordedPrimitives();
}

void GlDeviceTest::ClearTo(const float color[4], float depthValue) {
  device->Clear(kClearColor | kClearDepth | kClearStencil, color, depthValue, 0);
}

Rgba GlDeviceTest::ReadPixel(int32_t x, int32_t y) {
  uint8_t pixel[4] = {};
  // A failed read is recorded without stopping the test, and the pixel is still returned.
  EXPECT_TRUE(device->ReadPixelsRgba(x, y, 1, 1, pixel));
  return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

BlendStateHandle GlDeviceTest::Blend(int32_t source, int32_t destination, int32_t operation, int32_t mask,
                                     int32_t alphaCompare) {
  BlendStateDesc desc = {};
  desc.sourceBlend = source;
  desc.destinationBlend = destination;
  // Alpha uses the same factors and operation as colour.
  desc.sourceBlendAlpha = source;
  desc.destinationBlendAlpha = destination;
  desc.blendOperation = operation;
  desc.blendOperationAlpha = operation;
  desc.colorWriteMask = mask;
  desc.alphaTestCompare = alphaCompare;
  return device->CreateBlendState(&desc);
}

DepthStateHandle GlDeviceTest::Depth(int32_t compare, bool write) {
  DepthStateDesc desc = {};
  desc.depthWrite = write ? 1 : 0;
  desc.compareFunction = compare;
  return device->CreateDepthState(&desc);
}

RasterStateHandle GlDeviceTest::Raster(int32_t cull, float bias, float slope) {
  RasterStateDesc desc = {};
  desc.cullMode = cull;
  desc.depthBias = bias;
  desc.slopeScaledDepthBias = slope;
  return device->CreateRasterState(&desc);
}

int32_t GlDeviceTest::MakeTexture(int32_t width, int32_t height, const std::vector<uint8_t>& rgba, int32_t filter) {
  int32_t id = 0;
  device->CreateTextureId(&id);
  // The data must hold four bytes per texel, so a 2 x 2 texture needs 16.
  device->LoadTexture2DData(id, 2, rgba.data(), static_cast<int32_t>(rgba.size()), width, height, 4, 1, 1, 0, 0, 0);
  device->ApplySamplerSettings(id, 2, filter, 1, 1, false, nullptr);
  return id;
}

void GlDeviceTest::UseBlueLinearFog() {
  FogDesc fog = {};
  fog.mode = kFogLinear;
  fog.color[2] = 1.0f;
  fog.color[3] = 1.0f;
  // By the usual linear formula a point at distance 0.25 keeps 75% of its own colour and takes 25%
  // blue. Density plays no part in that formula.
  fog.start = 0.0f;
  fog.end = 1.0f;
  fog.density = 1.0f;
  device->ConfigureFog(&fog);
}

void DestroyDefaultScreenMaterial() {
  ShaderAsset* shader = GetDefaultScreenShader();
  DestroyObjectAndFree(GetDefaultScreenMaterial());
  DestroyObjectAndFree(shader);
  ForgetDefaultScreenMaterial();
}

void DestroyMaterialAndShader(MaterialAsset* material) {
  if (material == nullptr) return;
  // Fetched first, because the material cannot be asked once it is freed.
  ShaderAsset* shader = material->GetShader();
  DestroyObjectAndFree(material);
  if (shader != nullptr) DestroyObjectAndFree(shader);
}

void DestroyBlitCopyMaterial() {
  MaterialAsset* copy = FindBlitCopyMaterial();
  if (copy == nullptr) return;
  ShaderAsset* shader = copy->GetShader();
  ShaderNameRegistry* registry = GetShaderNameRegistry();
  const bool registered =
      registry != nullptr && shader != nullptr && registry->FindShader(kBlitCopyShaderName) == shader;
  DestroyObjectAndFree(copy);
  if (shader != nullptr && !registered) DestroyObjectAndFree(shader);
}

::testing::AssertionResult NearColor(const Rgba& actual, const Rgba& expected, int32_t tolerance) {
  for (int32_t i = 0; i < 4; ++i) {
    // The limit is inclusive and covers alpha too: with tolerance 3, 131 matches 128 but 132 does
    // not.
    if (std::abs(actual[i] - expected[i]) > tolerance) {
      return ::testing::AssertionFailure() << "got (" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                                           << actual[3] << "), expected (" << expected[0] << ", " << expected[1]
                                           << ", " << expected[2] << ", " << expected[3] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace orrery
