// What the texture tables' rows call beyond one texture operation: textures
// made for scripts (destroyed again when they cannot be made), the readable
// check that raises the engine's exception naming the texture, pixel blocks
// sized from the texture, reading the frame back, PNG bytes and render
// textures' settings, buffers and the active target.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Color.h"
#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "texture/VolumeTexture.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class CubeImageTexture;
class ImageTexture;
class ObjectBase;
class RenderTargetTexture;
class TextureBase;
class VolumeTexture;

inline constexpr const char* kTextureNotMadeText = "The texture could not be made (see the report before).";
inline constexpr const char* kTextureNotReadableText =
    "Texture '%s' keeps no readable pixels: make it readable in its import settings, or do not change it by pixels.";
inline constexpr const char* kReadOutsideRenderingText =
    "Pixels can only be read back while a frame is drawn or a render texture is active.";
inline constexpr const char* kPixelCountText = "Texture '%s': %d colours given for a block of %d x %d pixels.";
// The largest side of a render texture scripts may ask for.
inline constexpr int32_t kMaxScriptTargetSide = 8192;
// The most texels a script's render texture may hold over all its faces or
// slices (8,192 x 8,192: 256 MiB at four bytes a texel, before the depth
// buffer): each side may reach 8,192 and a volume 2,048 slices, but not all
// at once, and a cube counts its six faces.
inline constexpr int64_t kMaxScriptTargetTexels = int64_t{1} << 26;
inline constexpr int32_t kMaxScriptTargetSlices = 2048;
// The largest width, height or slice count the render texture may take
// while its other sizes and its kind stay (at least 1, so that the lower
// bound's own check reports a value below it).
int64_t LargestTargetWidthForScript(const RenderTargetTexture& texture);
int64_t LargestTargetHeightForScript(const RenderTargetTexture& texture);
int64_t LargestTargetSlicesForScript(const RenderTargetTexture& texture);
// Whether the render texture's sizes fit the texel limit as the given kind
// (kTargetDimension2D, kTargetDimensionCube, kTargetDimensionVolume).
bool TargetFitsAsKindForScript(const RenderTargetTexture& texture, int32_t dimension);
// Makes the render texture of that kind; a kind its sizes would take past
// the texel limit raises the argument exception (naming `member`) and
// changes nothing.
void SetTargetKindForScript(RenderTargetTexture& texture, int32_t dimension, const char* member);
inline constexpr const char* kTargetKindOverLimitText =
    "RenderTargetTexture.%s: a texture of %d x %d with %lld faces or slices is above the limit of %lld texels.";
// The most texels a script's volume texture may hold (64 MiB of RGBA32):
// each side may reach 1024, but not all three at once.
inline constexpr int64_t kMaxScriptVolumeTexels = int64_t{1} << 24;
inline bool VolumeSizeForScript(int32_t width, int32_t height, int32_t depth) {
  if (width <= 0 || height <= 0 || depth <= 0) return false;
  if (width > kMaxVolumeSide || height > kMaxVolumeSide || depth > kMaxVolumeSide) return false;
  return int64_t{width} * height * depth <= kMaxScriptVolumeTexels;
}

void ConstructImageTexture(ScriptObject* wrapper, int32_t width, int32_t height, int32_t format, bool mipMaps,
                           bool linear);
void ConstructCubeTexture(ScriptObject* wrapper, int32_t size, int32_t format, bool mipMaps);
void ConstructVolumeTexture(ScriptObject* wrapper, int32_t width, int32_t height, int32_t depth, int32_t format,
                            bool mipMaps);
void ConstructRenderTexture(ScriptObject* wrapper, int32_t width, int32_t height, int32_t depthBits, int32_t format);

// False, with the engine's exception raised, when the texture keeps no
// readable pixels.
bool TextureReadableOrRaise(const ImageTexture& texture);

void SetTextureFilterMode(TextureBase& texture, int32_t mode);
void SetTextureWrapMode(TextureBase& texture, int32_t mode);
void SetTextureAnisoLevel(TextureBase& texture, int32_t level);
void SetTextureMipMapBias(TextureBase& texture, float bias);

int32_t LevelSideForScript(int32_t side, int32_t mipLevel);

void SetTexturePixel(ImageTexture& texture, int32_t image, int32_t x, int32_t y, const ColorRGBA& color);
ColorRGBA TexturePixel(ImageTexture& texture, int32_t image, int32_t x, int32_t y);
ColorRGBA TexturePixelBilinear(ImageTexture& texture, float u, float v);
std::vector<ColorRGBA> TexturePixels(ImageTexture& texture, int32_t image, int32_t x, int32_t y, int32_t width,
                                     int32_t height, int32_t mipLevel);
void SetTexturePixels(ImageTexture& texture, int32_t image, int32_t x, int32_t y, int32_t width, int32_t height,
                      ScriptArrayView<ColorRGBA> colors, int32_t mipLevel);
std::vector<ColorRGBA32> TexturePixels32(ImageTexture& texture, int32_t mipLevel);
void SetTexturePixels32(ImageTexture& texture, ScriptArrayView<ColorRGBA32> colors, int32_t mipLevel);
void ApplyTexture(ImageTexture& texture, bool updateMipMaps, bool makeNoLongerReadable);
bool ResizeTexture(ImageTexture& texture, int32_t width, int32_t height, int32_t format, bool mipMaps);
void CompressTexture(ImageTexture& texture, bool highQuality);
bool LoadImageForScript(ImageTexture& texture, ScriptArrayView<uint8_t> bytes);
std::vector<uint8_t> EncodeTextureToPng(ImageTexture& texture);
void ReadPixelsForScript(ImageTexture& texture, const Rect& rect, int32_t destinationX, int32_t destinationY,
                         bool recalculateMipMaps);

std::vector<ColorRGBA> VolumePixels(VolumeTexture& texture, int32_t mipLevel);
void SetVolumePixels(VolumeTexture& texture, ScriptArrayView<ColorRGBA> colors, int32_t mipLevel);

int32_t TargetDepthBits(const RenderTargetTexture& texture);
void SetTargetDepthBits(RenderTargetTexture& texture, int32_t bits);
bool TargetIsPowerOfTwo(const RenderTargetTexture& texture);
ObjectBase* TemporaryTargetForScript(int32_t width, int32_t height, int32_t depthBits, int32_t format,
                                     int32_t colorSpace);
void ReleaseTemporaryTargetForScript(RenderTargetTexture* texture);
void SetActiveTargetForScript(RenderTargetTexture* texture);
void SetTargetAsGlobalShaderTexture(RenderTargetTexture& texture, const LabeledString& name);

}  // namespace orrery
