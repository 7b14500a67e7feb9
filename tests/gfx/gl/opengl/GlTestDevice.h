// A desktop OpenGL device on Mesa (offscreen) drawing into a 64 x 64 render
// texture with depth, and the helpers the rendering tests share: quads
// through the recorded primitives, state objects, and pixel read-back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class MaterialAsset;

using Rgba = std::array<int32_t, 4>;

class GlDeviceTest : public ::testing::Test {
 protected:
  static constexpr int32_t kSize = 64;

  void SetUp() override;
  void TearDown() override;

  // Identity matrices, full viewport, no blending, depth test off, no cull.
  void ResetState();
  // A quad over the rectangle (clip-space coordinates) at depth z.
  void DrawQuad(float x0, float y0, float x1, float y1, float z, const float color[4]);
  void DrawFullQuad(float z, const float color[4]) { DrawQuad(-1, -1, 1, 1, z, color); }
  void ClearTo(const float color[4], float depth = 1.0f);
  Rgba ReadPixel(int32_t x, int32_t y);
  BlendStateHandle Blend(int32_t source, int32_t destination, int32_t operation = 0, int32_t mask = 15,
                         int32_t alphaCompare = 0);
  DepthStateHandle Depth(int32_t compare, bool write);
  RasterStateHandle Raster(int32_t cull, float bias = 0.0f, float slope = 0.0f);
  // A new device texture id uploaded from RGBA bytes (format 4).
  int32_t MakeTexture(int32_t width, int32_t height, const std::vector<uint8_t>& rgba, int32_t filter = 0);
  // Linear fog in opaque blue, from eye distance 0 to 1.
  void UseBlueLinearFog();

  OpenGLRenderDevice* device = nullptr;
  int32_t colorTexture = 0;
  // The window-and-context service before set-up, put back by tear-down so
  // that no later test finds a desktop OpenGL device it did not ask for.
  const GlWindowContextService* savedContextService = nullptr;
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
};

// Destroys the default screen material and its shader (made on first use
// by any screen-texture draw, the GUI's included) and forgets them: their
// programs belong to the test's device, and the next test makes its own
// from the shaders it registers.
void DestroyDefaultScreenMaterial();

// Destroys a material made from shader text and the shader made with it,
// which the material does not own: a shader left behind keeps programs of
// this test's device, and a later warm-up of every shader (on another
// device kind) would take them for its own.
void DestroyMaterialAndShader(MaterialAsset* material);

// The same for the copy blit's material, once a copy made it (its shader
// is its own when no registry lists the copy shader).
void DestroyBlitCopyMaterial();

// Each channel within the tolerance (0-255 scale).
::testing::AssertionResult NearColor(const Rgba& actual, const Rgba& expected, int32_t tolerance = 3);

}  // namespace orrery
