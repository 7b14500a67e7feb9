/*
 * Makes textures for script wrappers and carries pixels, encoded pictures and render-target
 * settings between scripts and the engine. Construction produces an object, resets it, sets it up
 * and then binds it to its wrapper or destroys it. Pixel block reads and writes on image textures
 * first pass the readable check, which raises a script exception, whereas a wrong colour count is
 * only reported as an error and leaves the texture alone. Render-target sizes are judged in 64-bit
 * texel counts, where a cube counts six faces and a volume its slices.
 */
#include "bindings/TexturesHelpers.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "render/device/IndexHelpers.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectBinding.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageFileCodecs.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"
#include "texture/TextureFormat.h"
#include "texture/VolumeTexture.h"
#include "core/objects/InstanceIdTable.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

namespace {

void ReportTextureMisuse(const LabeledString& text) {
  ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError);
}

// Binds a made texture, or destroys it and raises when it could not be
// made: a script never holds a half-made texture.
template <class T>
void BindOrDiscard(ScriptObject* wrapper, T* texture, bool made) {
  if (!made) {
    // The wrapper stays unbound and the texture is gone, so callers must not use their pointer
    // after this call.
    DestroyObjectAndFree(texture);
    RaiseEngineScriptException("%s", kTextureNotMadeText);
    return;
  }
  BindScriptObject(wrapper, texture);
  texture->AfterLoad(kAfterLoadCreatedAtRuntime);
}

// Bit counts of the stored depth formats (none, 16, 24).
constexpr int32_t kDepthBitsOfFormat[3] = {0, 16, 24};

}  // namespace

void ConstructImageTexture(ScriptObject* wrapper, int32_t width, int32_t height, int32_t format, bool mipMaps,
                           bool linear) {
  auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
  if (texture == nullptr) {
    RaiseEngineScriptException("%s", kTextureNotMadeText);
    return;
  }
  texture->Reset();
  const bool made = texture->InitTexture(width, height, format, mipMaps ? kInitMipMaps : 0, 1);
  // The colour space is 0 for linear data and 1 otherwise, set before binding and only on a
  // texture that was made, since a failed one is about to be destroyed.
  if (made) texture->SetColorSpace(linear ? 0 : 1);
  BindOrDiscard(wrapper, texture, made);
}

void ConstructCubeTexture(ScriptObject* wrapper, int32_t size, int32_t format, bool mipMaps) {
  auto* texture = ProduceObjectOfClass<CubeImageTexture>(0, kLabelTextureAssets);
  if (texture == nullptr) {
    RaiseEngineScriptException("%s", kTextureNotMadeText);
    return;
  }
  texture->Reset();
  // Width and height are both the one size, because cube faces are square; the 6 asks for one
  // image a face.
  BindOrDiscard(wrapper, texture, texture->InitTexture(size, size, format, mipMaps ? kInitMipMaps : 0, 6));
}

void ConstructVolumeTexture(ScriptObject* wrapper, int32_t width, int32_t height, int32_t depth, int32_t format,
                            bool mipMaps) {
  auto* texture = ProduceObjectOfClass<VolumeTexture>(0, kLabelTextureAssets);
  if (texture == nullptr) {
    RaiseEngineScriptException("%s", kTextureNotMadeText);
    return;
  }
  texture->Reset();
  BindOrDiscard(wrapper, texture, texture->InitTexture(width, height, depth, format, mipMaps));
}

void ConstructRenderTexture(ScriptObject* wrapper, int32_t width, int32_t height, int32_t depthBits, int32_t format) {
  auto* texture = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets);
  if (texture == nullptr) {
    RaiseEngineScriptException("%s", kTextureNotMadeText);
    return;
  }
  texture->Reset();
  texture->SetWidth(width);
  texture->SetHeight(height);
  texture->SetDepthBufferFormat(DepthBitsToFormat(depthBits));
  texture->SetFormat(format);
  BindOrDiscard(wrapper, texture, true);
}

bool TextureReadableOrRaise(const ImageTexture& texture) {
  // Both tests are needed: the flag states the setting, the pointer shows that pixel data is
  // present in memory.
  if (texture.IsReadable() && texture.GetPixelData() != nullptr) return true;
  RaiseEngineScriptException(kTextureNotReadableText, texture.GetName());
  return false;
}

void SetTextureFilterMode(TextureBase& texture, int32_t mode) { texture.SetFilterMode(mode); }
void SetTextureWrapMode(TextureBase& texture, int32_t mode) { texture.SetWrapMode(mode); }
void SetTextureAnisoLevel(TextureBase& texture, int32_t level) { texture.SetAnisoLevel(level); }
void SetTextureMipMapBias(TextureBase& texture, float bias) { texture.SetMipMapBias(bias); }

// Halves the side once per level and stops at 1: 256 at level 3 gives 32, and 5 at level 2 gives
// 1. Levels outside 0 to 30 give 1 directly, because shifting a 32-bit value by a negative count
// or by 32 and more is undefined.
int32_t LevelSideForScript(int32_t side, int32_t mipLevel) {
  return mipLevel < 0 || mipLevel > 30 ? 1 : std::max(side >> mipLevel, 1);
}

void SetTexturePixel(ImageTexture& texture, int32_t image, int32_t x, int32_t y, const ColorRGBA& color) {
  if (TextureReadableOrRaise(texture)) texture.SetPixel(image, x, y, color);
}

ColorRGBA TexturePixel(ImageTexture& texture, int32_t image, int32_t x, int32_t y) {
  if (!TextureReadableOrRaise(texture)) return ColorRGBA(0, 0, 0, 0);
  return texture.GetPixel(image, x, y);
}

ColorRGBA TexturePixelBilinear(ImageTexture& texture, float u, float v) {
  if (!TextureReadableOrRaise(texture)) return ColorRGBA(0, 0, 0, 0);
  return texture.GetPixelBilinear(0, u, v);
}

std::vector<ColorRGBA> TexturePixels(ImageTexture& texture, int32_t image, int32_t x, int32_t y, int32_t width,
                                     int32_t height, int32_t mipLevel) {
  std::vector<ColorRGBA> out;
  if (!TextureReadableOrRaise(texture)) return out;
  // The row checks kept the block inside the level, so the product fits.
  out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // A failed read gives an empty list instead of a block of unset colours.
  if (!texture.GetPixels(x, y, width, height, mipLevel, out.data(), image)) out.clear();
  return out;
}

void SetTexturePixels(ImageTexture& texture, int32_t image, int32_t x, int32_t y, int32_t width, int32_t height,
                      ScriptArrayView<ColorRGBA> colors, int32_t mipLevel) {
  if (!TextureReadableOrRaise(texture)) return;
  // The product is taken in 64 bits: 65,536 x 65,536 would overflow 32 bits, and the count could
  // then not be compared reliably.
  if (static_cast<int64_t>(colors.count) != static_cast<int64_t>(width) * height) {
    ReportTextureMisuse(FormatString(kPixelCountText, texture.GetName(), colors.count, width, height));
    return;
  }
  texture.SetPixels(x, y, width, height, colors.data, colors.count, mipLevel, image);
}

std::vector<ColorRGBA32> TexturePixels32(ImageTexture& texture, int32_t mipLevel) {
  std::vector<ColorRGBA32> out;
  if (!TextureReadableOrRaise(texture)) return out;
  // The buffer must match the level, not the whole texture: 64 x 16 at level 2 is 16 x 4, so 64
  // colours.
  const int32_t w = LevelSideForScript(texture.GetDataWidth(), mipLevel);
  const int32_t h = LevelSideForScript(texture.GetDataHeight(), mipLevel);
  out.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (!texture.GetPixels32(mipLevel, out.data())) out.clear();
  return out;
}

void SetTexturePixels32(ImageTexture& texture, ScriptArrayView<ColorRGBA32> colors, int32_t mipLevel) {
  if (!TextureReadableOrRaise(texture)) return;
  const int32_t w = LevelSideForScript(texture.GetDataWidth(), mipLevel);
  const int32_t h = LevelSideForScript(texture.GetDataHeight(), mipLevel);
  if (static_cast<int64_t>(colors.count) != static_cast<int64_t>(w) * h) {
    ReportTextureMisuse(FormatString(kPixelCountText, texture.GetName(), colors.count, w, h));
    return;
  }
  texture.SetPixels32(mipLevel, colors.data, colors.count);
}

void ApplyTexture(ImageTexture& texture, bool updateMipMaps, bool makeNoLongerReadable) {
  if (TextureReadableOrRaise(texture)) texture.Apply(updateMipMaps, makeNoLongerReadable);
}

bool ResizeTexture(ImageTexture& texture, int32_t width, int32_t height, int32_t format, bool mipMaps) {
  if (!TextureReadableOrRaise(texture)) return false;
  return texture.Resize(width, height, format, mipMaps);
}

void CompressTexture(ImageTexture& texture, bool highQuality) {
  if (TextureReadableOrRaise(texture)) texture.Compress(highQuality);
}

bool LoadImageForScript(ImageTexture& texture, ScriptArrayView<uint8_t> bytes) {
  // The format is taken before decoding, so that a texture holding DXT1, DXT3 or DXT5 asks for a
  // compressed result and the others for an uncompressed one.
  const TextureFormat format = texture.GetFormat();
  const bool compress = format == kFormatDXT1 || format == kFormatDXT3 || format == kFormatDXT5;
  PictureDecodeReport report;
  if (!DecodeImageIntoTexture(texture, bytes.data, static_cast<size_t>(bytes.count),
                              compress ? kLoadDxtHighQuality : kLoadUncompressed, &report)) {
    ReportTextureMisuse(FormatString("Texture '%s': the bytes are no picture that can be loaded (%s).",
                                     texture.GetName(), report.problem.CStr()));
    return false;
  }
  // This call asks for no mip map update and keeps the pixels readable for later script calls.
  texture.Apply(false, false);
  return true;
}

std::vector<uint8_t> EncodeTextureToPng(ImageTexture& texture) {
  std::vector<uint8_t> bytes;
  if (!TextureReadableOrRaise(texture)) return bytes;
  // Partial output is dropped, so a caller sees either a whole PNG or an empty list.
  if (!texture.EncodeToPNG(bytes)) bytes.clear();
  return bytes;
}

void ReadPixelsForScript(ImageTexture& texture, const Rect& rect, int32_t destinationX, int32_t destinationY,
                         bool recalculateMipMaps) {
  if (!TextureReadableOrRaise(texture)) return;
  RenderDevice* device = GetRenderDevice();
  // Either condition is enough: a frame being drawn, or an active render texture outside a frame.
  // The null test has to come first because the others call through the pointer.
  if (device == nullptr || (!device->IsInsideFrame() && device->GetActiveRenderTexture() == nullptr)) {
    RaiseStateScriptException("%s", kReadOutsideRenderingText);
    return;
  }
  texture.ReadPixels(0, TruncateSaturated(rect.x), TruncateSaturated(rect.y), TruncateSaturated(rect.width),
                     TruncateSaturated(rect.height), destinationX, destinationY, device->GetFlipProjectionY(),
                     recalculateMipMaps);
}

std::vector<ColorRGBA> VolumePixels(VolumeTexture& texture, int32_t mipLevel) {
  std::vector<ColorRGBA> out;
  // All three sides shrink with the level, so 32 x 32 x 32 at level 1 takes 16 x 16 x 16 = 4,096
  // colours.
  const size_t count = static_cast<size_t>(LevelSideForScript(texture.GetDataWidth(), mipLevel)) *
                       static_cast<size_t>(LevelSideForScript(texture.GetDataHeight(), mipLevel)) *
                       static_cast<size_t>(LevelSideForScript(texture.GetDepth(), mipLevel));
  out.resize(count);
  if (!texture.GetPixels(out.data(), mipLevel)) out.clear();
  return out;
}

void SetVolumePixels(VolumeTexture& texture, ScriptArrayView<ColorRGBA> colors, int32_t mipLevel) {
  const int64_t count = static_cast<int64_t>(LevelSideForScript(texture.GetDataWidth(), mipLevel)) *
                        LevelSideForScript(texture.GetDataHeight(), mipLevel) *
                        LevelSideForScript(texture.GetDepth(), mipLevel);
  if (colors.count != count) {
    ReportTextureMisuse(FormatString("Volume texture '%s': %d colours given for a level of %d.", texture.GetName(),
                                     colors.count, static_cast<int32_t>(count)));
    return;
  }
  texture.SetPixels(colors.data, colors.count, mipLevel);
}

int32_t TargetDepthBits(const RenderTargetTexture& texture) {
  const int32_t format = texture.GetDepthBufferFormat();
  // A format outside the table counts as no depth buffer and gives 0 bits; format 2 gives 24.
  return format >= 0 && format < 3 ? kDepthBitsOfFormat[format] : 0;
}

void SetTargetDepthBits(RenderTargetTexture& texture, int32_t bits) {
  texture.SetDepthBufferFormat(DepthBitsToFormat(bits));
}

bool TargetIsPowerOfTwo(const RenderTargetTexture& texture) {
  const int32_t w = texture.GetWidth(), h = texture.GetHeight();
  // A power of two has one bit set, so clearing the lowest leaves zero: 256 & 255 is 0, while 96 &
  // 95 is 64. Zero passes as well.
  return (w & (w - 1)) == 0 && (h & (h - 1)) == 0;
}

ObjectBase* TemporaryTargetForScript(int32_t width, int32_t height, int32_t depthBits, int32_t format,
                                     int32_t colorSpace) {
  TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool();
  if (pool == nullptr) return nullptr;
  return pool->GetTemporary(width, height, DepthBitsToFormat(depthBits), format, 2, colorSpace);
}

void ReleaseTemporaryTargetForScript(RenderTargetTexture* texture) {
  if (TemporaryRenderTargetPool* pool = GetTemporaryRenderTargetPool()) pool->ReleaseTemporary(texture);
}

void SetActiveTargetForScript(RenderTargetTexture* texture) { RenderTargetTexture::SetActive(texture, 0, 0, 0); }

void SetTargetAsGlobalShaderTexture(RenderTargetTexture& texture, const LabeledString& name) {
  SetGlobalShaderTexture(&texture, MakePropertyNameId(name.CStr()));
}

// --- Render texture sizes ---

namespace {

// Faces or slices a render texture of that kind holds.
int64_t TargetLayers(int32_t dimension, int32_t slices) {
  // Slices are ignored unless the kind is a volume, so a 2D target with a stored slice count of 64
  // still counts one layer.
  if (dimension == kTargetDimensionCube) return 6;
  if (dimension == kTargetDimensionVolume) return std::max<int64_t>(slices, 1);
  return 1;
}

// The largest value of one size when the other sizes make `others` texels
// per step of it.
int64_t LargestWithin(int64_t others) {
  // Rounds down: with 8,192 x 6 texels per step, 67,108,864 / 49,152 gives 1,365. The inner bound
  // prevents a division by zero, the outer one keeps the answer at 1 or more.
  return std::max<int64_t>(kMaxScriptTargetTexels / std::max<int64_t>(others, 1), 1);
}

// Sizes below 1 count as 1, so a side not yet set does not turn the product to zero. The 64-bit
// result also widens the products built from it.
int64_t AtLeastOne(int32_t size) { return std::max<int64_t>(size, 1); }

}  // namespace

// Leaves the current width out of the product, since it is what would be replaced. The answer
// follows the texel limit only: a 2D target of height 16 allows 4,194,304, far above
// kMaxScriptTargetSide, which is a separate bound.
int64_t LargestTargetWidthForScript(const RenderTargetTexture& texture) {
  return LargestWithin(AtLeastOne(texture.GetHeight()) *
                       TargetLayers(texture.GetDimension(), texture.GetVolumeDepth()));
}

int64_t LargestTargetHeightForScript(const RenderTargetTexture& texture) {
  return LargestWithin(AtLeastOne(texture.GetWidth()) *
                       TargetLayers(texture.GetDimension(), texture.GetVolumeDepth()));
}

// With 1,024 x 1,024 texels a slice the limit leaves 64 slices; with 16 x 16 it would leave
// 262,144, and the slice cap of 2,048 decides.
int64_t LargestTargetSlicesForScript(const RenderTargetTexture& texture) {
  // Slices count only in a volume; the limit still holds for a texture that
  // becomes one later (TargetFitsAsKindForScript).
  return std::min<int64_t>(LargestWithin(AtLeastOne(texture.GetWidth()) * AtLeastOne(texture.GetHeight())),
                           kMaxScriptTargetSlices);
}

// A total equal to the limit still fits. At 4,096 x 4,096 a 2D target has 16,777,216 texels and a
// volume of 4 slices exactly 67,108,864, but a cube has 100,663,296 and is refused.
bool TargetFitsAsKindForScript(const RenderTargetTexture& texture, int32_t dimension) {
  return AtLeastOne(texture.GetWidth()) * AtLeastOne(texture.GetHeight()) *
             TargetLayers(dimension, texture.GetVolumeDepth()) <=
         kMaxScriptTargetTexels;
}

void SetTargetKindForScript(RenderTargetTexture& texture, int32_t dimension, const char* member) {
  // Tested before the change because the same sizes can fit one kind and not another; the current
  // kind stays on refusal.
  if (!TargetFitsAsKindForScript(texture, dimension)) {
    RaiseArgumentScriptException(kTargetKindOverLimitText, member, texture.GetWidth(), texture.GetHeight(),
                                 static_cast<long long>(TargetLayers(dimension, texture.GetVolumeDepth())),
                                 static_cast<long long>(kMaxScriptTargetTexels));
    return;
  }
  texture.SetDimension(dimension);
}

}  // namespace orrery
