// Textures and samplers of the Direct3D 9 device: the texture set (id to
// Direct3D texture and its sampler values), 2D uploads planned by the
// texture library's upload helpers and written level by level into the
// managed pool, and the binding cache of the 16 pixel and 4 vertex
// samplers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"
#include "gfx/d3d/d3d9/D3D9TextureFormats.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/ImageSurface.h"
#include "texture/TextureFormat.h"
#include "texture/TextureLevelWrite.h"
#include "texture/TextureUploadPlanning.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

// The state keeps the device as an untyped pointer, which is null while no device exists, so the
// public methods test the result before they call Direct3D.
IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

// One cache index covers both sampler kinds: slots 0 to 15 are the pixel samplers and slots 16 to
// 19 the vertex samplers.
constexpr int32_t kPixelSamplers = 16;
constexpr int32_t kVertexSamplers = 4;
// A bias no caller gives: the next bias set reaches Direct3D.
constexpr float kUnsetBias = -1.0e30f;

void Report(const LabeledString& text) { ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError); }

// The converter's view of a Direct3D layout the device writes.
PixelFormatDesc DescForD3D9Format(d3d9::Format format) {
  // The masks follow the order red, green, blue, alpha for colour layouts and grey, alpha for the
  // others. They must match the bits Direct3D expects in the locked level, because the converter
  // places each channel by them.
  switch (format) {
    case d3d9::kFormatA8R8G8B8:
      return MakeColorPixelFormatDesc(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, kPixelFormatFlagInteger);
    // Same colour masks as the layout with alpha, but an alpha mask of 0, so the converter has no
    // alpha channel to fill.
    case d3d9::kFormatX8R8G8B8:
      return MakeColorPixelFormatDesc(32, 0xFF0000, 0xFF00, 0xFF, 0, kPixelFormatFlagInteger);
    case d3d9::kFormatA4R4G4B4:
      return MakeColorPixelFormatDesc(16, 0x0F00, 0x00F0, 0x000F, 0xF000, kPixelFormatFlagInteger);
    case d3d9::kFormatR5G6B5:
      return MakeColorPixelFormatDesc(16, 0xF800, 0x07E0, 0x001F, 0, kPixelFormatFlagInteger);
    case d3d9::kFormatA8:
      return MakeGreyPixelFormatDesc(8, 0, 0xFF, kPixelFormatFlagInteger);
    case d3d9::kFormatA8L8:
      return MakeGreyPixelFormatDesc(16, 0xFF, 0xFF00, kPixelFormatFlagInteger);
    default:
      return PixelFormatDesc{};
  }
}

// Counts the levels from the larger side down to 1, halving with rounding down. A 256 x 64 texture
// gives 9 levels (256, 128, 64, 32, 16, 8, 4, 2, 1) and a 5 x 3 texture gives 3 (5, 2, 1).
int32_t ChainLength(int32_t width, int32_t height) {
  int32_t levels = 1;
  for (int32_t side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

// Writes one level into a locked rectangle: the source level is `width` x
// `height` in `sourceLayout`, the locked level `targetWidth` x
// `targetHeight`. False when the layouts cannot be converted.
bool WriteLevel(const D3D9TextureFormatChoice& choice, int32_t sourceLayout, const uint8_t* source, int32_t width,
                int32_t height, int32_t sourceRowBytes, uint8_t* bits, int32_t pitch, int32_t targetWidth,
                int32_t targetHeight) {
  switch (choice.write) {
    case D3D9LevelWrite::kRowCopy:
      if (IsDxtTextureFormat(sourceLayout)) {
        // Rows of 4 x 4 blocks (sizes equal: a compressed level is never
        // scaled here).
        const int64_t rowBytes = ComputeCompressedLevelBytes(sourceLayout, width, 4);
        // The copy goes row by row because the locked pitch may be larger than a packed row of
        // blocks. The row count rounds up, so a level 10 pixels high has 3 block rows and one 2
        // pixels high still has 1. The caller's sourceRowBytes plays no part for blocks.
        for (int32_t row = 0; row < (height + 3) / 4; ++row)
          std::memcpy(bits + static_cast<int64_t>(row) * pitch, source + row * rowBytes, static_cast<size_t>(rowBytes));
        return true;
      }
      // An uncompressed row copy also goes through the converter, with the source's own layout as
      // the target layout. The pixels keep their format while the pitch and, where planned, the
      // size change.
      [[fallthrough]];
    case D3D9LevelWrite::kConvert: {
      // Scaled as the other devices scale a level planned down, then
      // converted at the target size.
      const PixelFormatDesc desc =
          choice.write == D3D9LevelWrite::kRowCopy ? GetPixelFormatDesc(sourceLayout) : DescForD3D9Format(choice.format);
      return WriteConvertedTextureLevel(sourceLayout, source, width, height, sourceRowBytes, desc, bits, pitch,
                                        targetWidth, targetHeight);
    }
    default: {
      // The 16-bit single channel, nearest-sampled to the target size.
      for (int32_t y = 0; y < targetHeight; ++y) {
        // Maps a target row to a source row: with 8 source rows and 4 target rows, row 3 reads row
        // 6. The product is taken in 64 bits so that large sides cannot overflow, and since y
        // stays below targetHeight the result stays below height.
        const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * height / targetHeight);
        const uint8_t* row = source + static_cast<int64_t>(sy) * sourceRowBytes;
        uint8_t* out = bits + static_cast<int64_t>(y) * pitch;
        for (int32_t x = 0; x < targetWidth; ++x) {
          const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * width / targetWidth);
          uint16_t sample;
          // Samples are moved with memcpy because neither buffer promises the alignment of a
          // 16-bit value.
          std::memcpy(&sample, row + 2 * sx, 2);
          // Where the target has 8 bits a channel, only the upper half of the sample survives:
          // 0xABCD becomes 0xAB.
          const uint32_t high = sample >> 8;
          if (choice.write == D3D9LevelWrite::kL16Copy) {
            std::memcpy(out + 2 * x, &sample, 2);
          } else if (choice.write == D3D9LevelWrite::kL8HighByte) {
            out[x] = static_cast<uint8_t>(high);
          } else {
            // The multiplication repeats the byte in red, green and blue under full alpha, so 0xAB
            // gives 0xFFABABAB. A value of at most 255 cannot carry from one channel into the
            // next.
            const uint32_t grey = 0xFF000000u + high * 0x010101u;
            std::memcpy(out + 4 * x, &grey, 4);
          }
        }
      }
      return true;
    }
  }
}

// Writes one stored level (or volume slice) of `format`, decompressed first
// when the path says so.
bool WriteStoredLevel(const D3D9TextureFormatChoice& choice, const UploadPath& path, int32_t format,
                      const uint8_t* level, int32_t width, int32_t height, uint8_t* bits, int32_t pitch,
                      int32_t targetWidth, int32_t targetHeight, std::vector<uint8_t>& decoded) {
  if (!path.decompress)
    return WriteLevel(choice, format, level, width, height, ComputeImageByteSize(width, 1, format), bits, pitch,
                      targetWidth, targetHeight);
  // The buffer is at least 4 x 4 pixels of 4 bytes, since a compressed level smaller than a block
  // is still stored as a whole block. A 2 x 1 level therefore gets 64 bytes. The caller passes the
  // same vector for each level, so its memory is reused.
  decoded.assign(static_cast<size_t>(std::max(4, width)) * std::max(4, height) * 4, 0);
  if (!DecompressForUpload(width, height, format, level, decoded.data(), path.usage)) return false;
  // The decoded rows are max(4, width) pixels apart, not width: a level 2 pixels wide has rows 16
  // bytes apart. Layout 4 is the one the decompressed pixels are passed on in.
  return WriteLevel(choice, 4, decoded.data(), width, height, std::max(4, width) * 4, bits, pitch, targetWidth,
                    targetHeight);
}

// The whole levels of a chain of `levels` that `bytes` hold, each level
// `depth` slices of ComputeImageByteSize.
int32_t LevelsPresent(int64_t bytes, int32_t width, int32_t height, int32_t depth, int32_t format, int32_t levels) {
  int32_t present = 0;
  int64_t needed = 0;
  for (int32_t level = 0; level < levels; ++level) {
    // The running total is kept in 64 bits and tested before the level is counted, so a level that
    // is only partly there does not count. At 4 bytes a pixel an 8 x 8 chain needs 256, 64, 16 and
    // 4 bytes; 330 bytes hold the first two levels (320) but not the third (336).
    needed += ComputeImageByteSize64(width, height, format) * depth;
    if (needed > bytes) break;
    ++present;
    width = std::max(1, width / 2);
    height = std::max(1, height / 2);
    depth = std::max(1, depth / 2);
  }
  return present;
}

// Folding the depth into both sides makes the largest of the three decide: 4 x 4 x 32 gives 6
// levels.
int32_t ChainLength3(int32_t width, int32_t height, int32_t depth) {
  return ChainLength(std::max(width, depth), std::max(height, depth));
}

}  // namespace

// Touches only the cache and leaves Direct3D as it is. With -1 in every slot and a bias no caller
// gives, the next SetTexture on a slot sends its values again.
void D3D9RenderDevice::ForgetTextureBindings() {
  for (int32_t slot = 0; slot < kSamplerSlots; ++slot) {
    boundTextureIds_[slot] = -1;
    boundMipBias_[slot] = kUnsetBias;
  }
}

void D3D9RenderDevice::UnbindTexture(int32_t textureId) {
  for (int32_t slot = 0; slot < kSamplerSlots; ++slot) {
    if (boundTextureIds_[slot] != textureId) continue;
    // The slot is cleared before the device test, so the cache forgets the id even while the
    // device is lost or absent.
    boundTextureIds_[slot] = -1;
    if (lost_ || Device() == nullptr) continue;
    // Turns the cache slot back into Direct3D's sampler number; slot 17, for example, is
    // D3DVERTEXTEXTURESAMPLER0 + 1.
    const DWORD sampler = slot < kPixelSamplers ? static_cast<DWORD>(slot)
                                                : D3DVERTEXTEXTURESAMPLER0 + static_cast<DWORD>(slot - kPixelSamplers);
    // Direct3D holds its own reference to a bound texture. Setting null gives that reference back,
    // so the texture can go once the record's reference is released as well.
    Device()->SetTexture(sampler, nullptr);
  }
}

void D3D9RenderDevice::ReleaseTextures() {
  for (auto& entry : textures_) {
    // The base interface is enough here, as 2D, cube and volume textures all derive from it and
    // share its reference count.
    if (entry.second.texture != nullptr) static_cast<IDirect3DBaseTexture9*>(entry.second.texture)->Release();
  }
  textures_.clear();
  ForgetTextureBindings();
}

// Gives out the pointer without adding a reference: the record still owns the texture, and the
// handle is good only until the id is uploaded again or released. An unknown id gives null.
void* D3D9RenderDevice::GetApiTextureHandle(int32_t textureId) {
  auto found = textures_.find(textureId);
  return found == textures_.end() ? nullptr : found->second.texture;
}

void D3D9RenderDevice::SetTexture(int32_t shaderStage, int32_t unit, int32_t, int32_t textureId, int32_t,
                                  float mipBias) {
  // The fixed-function key records how many units are in use. This runs before the stage and
  // device tests, so it holds for any stage and for a lost device. The count is only raised here:
  // unit 2 lifts it to 3, and a later unit 0 leaves it at 3.
  if (unit >= 0 && unit < d3d9::kKeyUnitCount && d3d9::UnitsInUse(fixed_.key) < unit + 1)
    fixed_.key = d3d9::WithUnitsInUse(fixed_.key, unit + 1);
  // Stage 2 selects the pixel samplers and stage 1 the vertex samplers; other stages have no
  // samplers here.
  if (shaderStage != 1 && shaderStage != 2) return;
  const int32_t samplers = shaderStage == 2 ? kPixelSamplers : kVertexSamplers;
  if (unit < 0 || unit >= samplers) {
    // The cache has 16 pixel and 4 vertex slots; a unit beyond them would
    // index past it.
    if (!reportedSamplerUnit_) Report(FormatString(d3d9::kSamplerUnitRefusedFormat, shaderStage, unit));
    // Once set, the flag keeps further refusals silent, so a unit that is refused on each draw is
    // reported a single time.
    reportedSamplerUnit_ = true;
    return;
  }
  if (lost_ || Device() == nullptr) return;
  const int32_t slot = shaderStage == 2 ? unit : kPixelSamplers + unit;
  const DWORD sampler = shaderStage == 2 ? static_cast<DWORD>(unit) : D3DVERTEXTEXTURESAMPLER0 + static_cast<DWORD>(unit);
  // Nothing is sent when the slot already holds the id. An unknown id changes neither Direct3D nor
  // the cache: the slot keeps its earlier texture, and a later call looks the id up again.
  if (boundTextureIds_[slot] != textureId) {
    auto found = textures_.find(textureId);
    if (found != textures_.end()) {
      const TextureRecord& record = found->second;
      IDirect3DDevice9* device = Device();
      device->SetTexture(sampler, static_cast<IDirect3DBaseTexture9*>(record.texture));
      // In Direct3D 9 these states belong to the sampler and not to the texture. The values of the
      // record must therefore follow each new bind, or the texture would be read with those of the
      // one bound before it.
      device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, record.addressMode);
      device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, record.addressMode);
      device->SetSamplerState(sampler, D3DSAMP_ADDRESSW, record.addressMode);
      device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, record.magFilter);
      device->SetSamplerState(sampler, D3DSAMP_MINFILTER, record.minFilter);
      device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, record.mipFilter);
      device->SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, record.maxAnisotropy);
      device->SetSamplerState(sampler, D3DSAMP_SRGBTEXTURE, record.srgb);
      boundTextureIds_[slot] = textureId;
    }
  }
  // The bias comes with the call and not from the record, so it has its own cache entry and may
  // change while the texture stays the same. It is sent for pixel samplers only.
  if (shaderStage == 2 && GetGraphicsCapabilities().hasLodBias && mipBias != boundMipBias_[slot]) {
    DWORD bits;
    // SetSamplerState takes a DWORD but reads the bias as a float, so the bits are carried over
    // unchanged: 1.0 goes out as 0x3F800000, where a plain cast would send 1.
    std::memcpy(&bits, &mipBias, sizeof(bits));
    Device()->SetSamplerState(sampler, D3DSAMP_MIPMAPLODBIAS, bits);
    boundMipBias_[slot] = mipBias;
  }
}

void D3D9RenderDevice::ApplySamplerSettings(int32_t textureId, int32_t dimension, int32_t filterMode,
                                            int32_t wrapMode, int32_t anisoLevel, bool hasMipMaps,
                                            const uint8_t* textureFlag) {
  auto found = textures_.find(textureId);
  // The values live in the texture's record, so there has to have been an upload for the id before
  // settings can be stored.
  if (found == textures_.end()) return;
  // Anisotropic filtering for magnification is a separate ability of the adapter, so it is asked
  // for here and handed to the choice of filters.
  const bool magnifies = (GetD3D9DeviceState().adapterCaps.textureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC) != 0;
  const D3D9SamplerValues values =
      ChooseD3D9SamplerValues(dimension, filterMode, wrapMode, anisoLevel, hasMipMaps,
                              textureFlag != nullptr ? *textureFlag : 0, GetGraphicsCapabilities(), magnifies);
  TextureRecord& record = found->second;
  // Only the record changes here; SetTexture carries the values to Direct3D when the id is next
  // bound.
  record.addressMode = values.addressMode;
  record.magFilter = values.magFilter;
  record.minFilter = values.minFilter;
  record.mipFilter = values.mipFilter;
  record.maxAnisotropy = values.maxAnisotropy;
  record.srgb = values.srgb;
  // The next bind of the id sends the new values.
  for (int32_t& bound : boundTextureIds_) {
    if (bound == textureId) bound = -1;
  }
}

// Does nothing: the record and its texture go in ReleaseTexture, not when the id is freed.
void D3D9RenderDevice::FreeTextureId(int32_t) {}

void D3D9RenderDevice::ReleaseTexture(int32_t textureId) {
  auto found = textures_.find(textureId);
  if (found == textures_.end()) return;
  // Unbinding comes first because it needs a live texture id in the cache to find the slots. The
  // record's own reference is released next, and the record is erased last, since the iterator is
  // still read until then.
  UnbindTexture(textureId);
  // Slots the device could not clear in Direct3D (no device) still forget
  // the id, so that a recycled id binds again.
  for (int32_t& bound : boundTextureIds_) {
    if (bound == textureId) bound = -1;
  }
  if (found->second.texture != nullptr) static_cast<IDirect3DBaseTexture9*>(found->second.texture)->Release();
  textures_.erase(found);
}

// Everything that can be refused from the arguments or the data is tested before the old texture
// is touched, so such a refusal leaves the id with its earlier texture. Only a failed creation
// costs the id its record.
void D3D9RenderDevice::LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize,
                                         int32_t width, int32_t height, int32_t format, int32_t mipCount,
                                         int32_t, int32_t skipMips, int32_t usage, int32_t colorSpace) {
  if (dimension != 2) {
    Report(FormatString(d3d9::kTextureDimensionRefusedFormat, textureId, dimension));
    return;
  }
  // An empty image is not an error: it returns without a report and leaves the id as it was.
  if (width == 0 || height == 0) return;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // Sides beyond what any level chain can address are refused outright;
  // sizes beyond the device's maximum are planned down below.
  if (width < 0 || height < 0 || width > (1 << 24) || height > (1 << 24)) {
    Report(FormatString(d3d9::kTextureSizeRefusedFormat, textureId, width, height));
    return;
  }
  if (lost_ || Device() == nullptr || data == nullptr) return;
  UploadPath path = SelectTextureUploadPath(format, usage, colorSpace, caps.hasDxt != 0, caps.maxTextureUnits, false);
  D3D9TextureFormatChoice choice = ChooseD3D9TextureFormat(format, path.decompress, false, caps);
  // Format 0 means that the device offers no layout for this upload.
  if (choice.format == 0) {
    Report(FormatString(d3d9::kTextureFormatRefusedFormat, textureId, format));
    return;
  }
  const bool mipmaps = (GetD3D9DeviceState().adapterCaps.textureCaps & D3DPTEXTURECAPS_MIPMAP) != 0;
  // A count of 0 or less becomes 1, and a count beyond the chain is cut to it: 20 levels asked for
  // a 64 x 64 image become 7.
  int32_t levels = std::clamp(mipCount, 1, ChainLength(width, height));
  // Only the levels the data holds whole are read.
  int32_t present = 0;
  int64_t needed = 0;
  for (int32_t level = 0, w = width, h = height; level < levels; ++level) {
    needed += ComputeImageByteSize64(w, h, format);
    if (needed > dataSize) break;
    ++present;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  if (present < levels) {
    Report(FormatString(d3d9::kTextureDataShortFormat, textureId, dataSize, present, levels));
    if (present == 0) return;
    // Short data shortens the chain instead of failing the upload, as long as the first level is
    // whole.
    levels = present;
  }
  if (!mipmaps) levels = 1;
  const int32_t uploadFormat = path.decompress ? 4 : format;
  const int64_t budget = TextureBudgetKilobytes(caps.videoMemoryMB, 0);
  const int32_t maxSize = std::max(1, caps.maxTextureSize);
  // The plan gives the first and last level to read, where the first one starts in the data, and
  // its stored and target size. The two sizes differ when the image must shrink to fit.
  UploadMipRange range = SelectUploadMipRange(skipMips, format, uploadFormat, levels, path.isDxt && !path.decompress,
                                              static_cast<const uint8_t*>(data), width, height, maxSize, budget);
  if (path.isDxt && !path.decompress && (range.targetWidth != range.width || range.targetHeight != range.height)) {
    // Blocks cannot be scaled: the level goes up decompressed instead.
    path.decompress = true;
    // The format choice and the plan both depend on whether the blocks are decompressed, so both
    // are made again. The new plan works with layout 4 and may scale.
    choice = ChooseD3D9TextureFormat(format, true, false, caps);
    range = SelectUploadMipRange(skipMips, format, 4, levels, false, static_cast<const uint8_t*>(data), width, height,
                                 maxSize, budget);
  }
  // A target that was scaled down may have a shorter chain than the planned levels, and Direct3D
  // refuses more levels than the size allows. With 11 planned levels and a 256 x 256 target, 9 are
  // made.
  const int32_t uploadLevels =
      std::min(range.lastLevel - range.firstLevel + 1, ChainLength(range.targetWidth, range.targetHeight));
  auto found = textures_.find(textureId);
  if (found != textures_.end()) {
    // A new upload replaces the texture (its size or format may differ);
    // the sampler values stay.
    UnbindTexture(textureId);
    if (found->second.texture != nullptr) static_cast<IDirect3DBaseTexture9*>(found->second.texture)->Release();
    found->second.texture = nullptr;
  }
  IDirect3DTexture9* texture = nullptr;
  // In the managed pool Direct3D keeps a copy in system memory and restores the texture from it
  // after a device reset, and the levels can be locked for writing.
  const HRESULT created =
      Device()->CreateTexture(static_cast<UINT>(range.targetWidth), static_cast<UINT>(range.targetHeight),
                              static_cast<UINT>(uploadLevels), 0, static_cast<D3DFORMAT>(choice.format),
                              D3DPOOL_MANAGED, &texture, nullptr);
  if (FAILED(created) || texture == nullptr) {
    Report(FormatString(d3d9::kTextureCreateFailedFormat, textureId, range.targetWidth, range.targetHeight,
                        uploadLevels, static_cast<unsigned>(choice.format), D3D9ErrorText(created)));
    // The old texture is already gone, so the record would hold a null pointer; erasing it makes
    // the id unknown again.
    if (found != textures_.end()) textures_.erase(found);
    return;
  }
  TextureRecord& record = found != textures_.end() ? found->second : textures_[textureId];
  // The record takes over the reference that creation returned; it is given back on release or
  // when a new upload replaces the texture.
  record.texture = texture;
  record.dimension = 2;
  const uint8_t* level = range.data;
  // w and h follow the stored level, tw and th the level in Direct3D. They are kept apart because
  // each source level may be scaled down on its way.
  int32_t w = range.width, h = range.height, tw = range.targetWidth, th = range.targetHeight;
  std::vector<uint8_t> decoded;
  for (int32_t index = 0; index < uploadLevels; ++index) {
    D3DLOCKED_RECT locked;
    const HRESULT lockedResult = texture->LockRect(static_cast<UINT>(index), &locked, nullptr, 0);
    if (FAILED(lockedResult)) {
      Report(FormatString(d3d9::kTextureLockFailedFormat, textureId, index, D3D9ErrorText(lockedResult)));
      // The texture stays registered with the levels written so far.
      break;
    }
    WriteStoredLevel(choice, path, format, level, w, h, static_cast<uint8_t*>(locked.pBits), locked.Pitch, tw, th,
                     decoded);
    texture->UnlockRect(static_cast<UINT>(index));
    // Moves the data pointer and both sizes on to the next level. It must come after the write,
    // which still needs the present ones.
    AdvanceUploadMip(format, level, w, h, tw, th);
  }
}

void D3D9RenderDevice::UpdateTexture2DRegion(int32_t textureId, const void* data, int32_t dataSize, int32_t mip,
                                             int32_t x, int32_t y, int32_t width, int32_t height, int32_t format,
                                             int32_t) {
  if (lost_ || Device() == nullptr || data == nullptr) return;
  // Without mipmaps the upload made only level 0, so changes to further levels are dropped without
  // a report.
  if (mip > 0 && (GetD3D9DeviceState().adapterCaps.textureCaps & D3DPTEXTURECAPS_MIPMAP) == 0) return;
  auto found = textures_.find(textureId);
  // The record's dimension is 2 for a 2D texture, 3 for a volume and 4 for a cube map. The test is
  // what makes the cast to the 2D interface valid.
  if (found == textures_.end() || found->second.dimension != 2) return;
  auto* texture = static_cast<IDirect3DTexture9*>(static_cast<IDirect3DBaseTexture9*>(found->second.texture));
  D3DSURFACE_DESC desc;
  // The format is chosen without decompression and must equal that of the existing level, because
  // a region is written straight into the layout the texture already has.
  const D3D9TextureFormatChoice choice = ChooseD3D9TextureFormat(format, false, false, GetGraphicsCapabilities());
  // The rectangle must lie in the level and the data hold it: the copy
  // reads the caller's data before Direct3D sees the rectangle.
  const bool inLevel = mip >= 0 && static_cast<DWORD>(mip) < texture->GetLevelCount() &&
                       SUCCEEDED(texture->GetLevelDesc(static_cast<UINT>(mip), &desc)) && x >= 0 && y >= 0 &&
                       width > 0 && height > 0 && width <= static_cast<int32_t>(desc.Width) - x &&
                       height <= static_cast<int32_t>(desc.Height) - y;
  // Blocks cannot be written in part. The two low bits of x | y are clear only if both are
  // multiples of 4: 4 | 8 passes, 4 | 6 does not. A side must be a multiple of 4 or end at the
  // level's edge, so x = 8 with width 2 is accepted in a level 10 pixels wide.
  const bool blocksAligned = !IsDxtTextureFormat(format) || ((x | y) % 4 == 0 && (width % 4 == 0 || x + width == static_cast<int32_t>(desc.Width)) &&
                                                             (height % 4 == 0 || y + height == static_cast<int32_t>(desc.Height)));
  if (!inLevel || !blocksAligned || choice.format == 0 || choice.format != static_cast<d3d9::Format>(desc.Format) ||
      dataSize < ComputeImageByteSize64(width, height, format)) {
    Report(FormatString(d3d9::kTextureRegionRefusedFormat, textureId, mip, x, y, width, height));
    return;
  }
  // The right and bottom edges are exclusive, as Direct3D expects.
  RECT rect{x, y, x + width, y + height};
  D3DLOCKED_RECT locked;
  const HRESULT result = texture->LockRect(static_cast<UINT>(mip), &locked, &rect, 0);
  if (FAILED(result)) {
    Report(FormatString(d3d9::kTextureLockFailedFormat, textureId, mip, D3D9ErrorText(result)));
    return;
  }
  // With a locked rectangle pBits points at its top left pixel while the pitch is still that of
  // the whole level, so the write starts at offset 0. Source and target size are equal: nothing is
  // scaled.
  WriteLevel(choice, format, static_cast<const uint8_t*>(data), width, height, ComputeImageByteSize(width, 1, format),
             static_cast<uint8_t*>(locked.pBits), locked.Pitch, width, height);
  texture->UnlockRect(static_cast<UINT>(mip));
}

void D3D9RenderDevice::LoadCubeTextureData(int32_t textureId, const void* data, int32_t totalSize, int32_t faceSize,
                                           int32_t edge, int32_t format, int32_t mipCount, int32_t, int32_t colorSpace) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (lost_ || Device() == nullptr || data == nullptr || caps.hasCubeMaps == 0) return;
  // Unlike 2D images, cube maps are not planned down to fit: an edge above the device's maximum is
  // refused.
  if (edge <= 0 || edge > std::max(1, caps.maxCubeMapSize)) {
    Report(FormatString(d3d9::kTextureSizeRefusedFormat, textureId, edge, edge));
    return;
  }
  const UploadPath path = SelectTextureUploadPath(format, 0, colorSpace, caps.hasDxt != 0, caps.maxTextureUnits, false);
  const D3D9TextureFormatChoice choice = ChooseD3D9TextureFormat(format, path.decompress, false, caps);
  if (choice.format == 0) {
    Report(FormatString(d3d9::kTextureFormatRefusedFormat, textureId, format));
    return;
  }
  int32_t levels = std::clamp(mipCount, 1, ChainLength(edge, edge));
  // Mipmapped cube maps are an ability of their own. The count drops to 1 before the data is
  // measured, so missing further levels are not reported on such a device.
  if ((GetD3D9DeviceState().adapterCaps.textureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) == 0) levels = 1;
  // Six faces of faceSize bytes each, every face holding its levels.
  const int64_t faceBytes = totalSize >= 0 && faceSize >= 0 ? std::min<int64_t>(faceSize, totalSize / 6) : 0;
  // The levels are measured against the smaller of the stated face size and a sixth of the data:
  // 600 bytes with a face size of 120 leave 100 for each face. A negative size counts as 0 and so
  // holds no level.
  const int32_t present = LevelsPresent(faceBytes, edge, edge, 1, format, levels);
  if (present < levels) {
    Report(FormatString(d3d9::kTextureDataShortFormat, textureId, totalSize, present, levels));
    if (present == 0) return;
    levels = present;
  }
  // Reached only once the checks have passed. The whole record goes, with its sampler values,
  // whereas a 2D upload keeps them.
  ReleaseTexture(textureId);
  IDirect3DCubeTexture9* texture = nullptr;
  const HRESULT created = Device()->CreateCubeTexture(static_cast<UINT>(edge), static_cast<UINT>(levels), 0,
                                                      static_cast<D3DFORMAT>(choice.format), D3DPOOL_MANAGED, &texture,
                                                      nullptr);
  if (FAILED(created) || texture == nullptr) {
    Report(FormatString(d3d9::kTextureCreateFailedFormat, textureId, edge, edge, levels,
                        static_cast<unsigned>(choice.format), D3D9ErrorText(created)));
    return;
  }
  TextureRecord& record = textures_[textureId];
  record.texture = texture;
  record.dimension = 4;
  std::vector<uint8_t> decoded;
  for (int32_t face = 0; face < 6; ++face) {
    // Each face starts at a multiple of faceSize, however many of its levels are read: with 1000
    // bytes a face, face 2 starts at 2000. The face number is used directly as Direct3D's, which
    // runs +X, -X, +Y, -Y, +Z, -Z.
    const uint8_t* level = static_cast<const uint8_t*>(data) + static_cast<int64_t>(face) * faceSize;
    // Sizes restart at the full edge for each face, and the target equals the source, so no level
    // is scaled.
    int32_t w = edge, h = edge, tw = edge, th = edge;
    for (int32_t index = 0; index < levels; ++index) {
      D3DLOCKED_RECT locked;
      const HRESULT result =
          texture->LockRect(static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(index), &locked, nullptr, 0);
      if (FAILED(result)) {
        Report(FormatString(d3d9::kCubeFaceLockFailedFormat, textureId, face, index, D3D9ErrorText(result)));
        // Ends the whole upload, not just this face; the texture stays registered with what was
        // written.
        return;
      }
      WriteStoredLevel(choice, path, format, level, w, h, static_cast<uint8_t*>(locked.pBits), locked.Pitch, tw, th,
                       decoded);
      texture->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(index));
      AdvanceUploadMip(format, level, w, h, tw, th);
    }
  }
}

void D3D9RenderDevice::LoadVolumeTextureData(int32_t textureId, const void* data, int32_t dataSize, int32_t width,
                                             int32_t height, int32_t depth, int32_t format, int32_t mipCount,
                                             int32_t) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (lost_ || Device() == nullptr || data == nullptr || caps.has3DTextures == 0) return;
  // A fixed bound that keeps the sides small enough for the size arithmetic. A size the device
  // itself cannot take shows up as a failed creation below.
  constexpr int32_t kLargestVolumeSide = 2048;
  if (width <= 0 || height <= 0 || depth <= 0 || width > kLargestVolumeSide || height > kLargestVolumeSide ||
      depth > kLargestVolumeSide) {
    Report(FormatString(d3d9::kTextureSizeRefusedFormat, textureId, width, height));
    return;
  }
  const UploadPath path = SelectTextureUploadPath(format, 0, 0, caps.hasDxt != 0, caps.maxTextureUnits, false);
  // Volumes take no blocks here: compressed slices go up decompressed.
  UploadPath slicePath = path;
  if (path.isDxt) slicePath.decompress = true;
  // The format is chosen for the slices as they will be written, so it follows slicePath and not
  // path.
  const D3D9TextureFormatChoice choice = ChooseD3D9TextureFormat(format, slicePath.decompress, true, caps);
  if (choice.format == 0) {
    Report(FormatString(d3d9::kTextureFormatRefusedFormat, textureId, format));
    return;
  }
  // The depth counts towards the chain: a volume deeper than it is wide or high has levels until
  // its depth reaches 1 too.
  int32_t levels = std::clamp(mipCount, 1, ChainLength3(width, height, depth));
  if ((GetD3D9DeviceState().adapterCaps.textureCaps & D3DPTEXTURECAPS_MIPVOLUMEMAP) == 0) levels = 1;
  const int32_t present = LevelsPresent(std::max(0, dataSize), width, height, depth, format, levels);
  if (present < levels) {
    Report(FormatString(d3d9::kTextureDataShortFormat, textureId, dataSize, present, levels));
    if (present == 0) return;
    levels = present;
  }
  ReleaseTexture(textureId);
  IDirect3DVolumeTexture9* texture = nullptr;
  const HRESULT created = Device()->CreateVolumeTexture(
      static_cast<UINT>(width), static_cast<UINT>(height), static_cast<UINT>(depth), static_cast<UINT>(levels), 0,
      static_cast<D3DFORMAT>(choice.format), D3DPOOL_MANAGED, &texture, nullptr);
  if (FAILED(created) || texture == nullptr) {
    Report(FormatString(d3d9::kTextureCreateFailedFormat, textureId, width, height, levels,
                        static_cast<unsigned>(choice.format), D3D9ErrorText(created)));
    return;
  }
  TextureRecord& record = textures_[textureId];
  record.texture = texture;
  record.dimension = 3;
  const uint8_t* level = static_cast<const uint8_t*>(data);
  int32_t w = width, h = height, d = depth;
  std::vector<uint8_t> decoded;
  for (int32_t index = 0; index < levels; ++index) {
    D3DLOCKED_BOX box;
    const HRESULT result = texture->LockBox(static_cast<UINT>(index), &box, nullptr, 0);
    if (FAILED(result)) {
      Report(FormatString(d3d9::kTextureLockFailedFormat, textureId, index, D3D9ErrorText(result)));
      return;
    }
    // Measured in the stored format, before any decompression, because it steps through the
    // caller's data.
    const int64_t sliceBytes = ComputeImageByteSize64(w, h, format);
    for (int32_t slice = 0; slice < d; ++slice) {
      // The source slices lie packed one after another, while those in the locked box are
      // SlicePitch apart with rows RowPitch apart, so each slice is written on its own.
      WriteStoredLevel(choice, slicePath, format, level + slice * sliceBytes, w, h,
                       static_cast<uint8_t*>(box.pBits) + static_cast<int64_t>(slice) * box.SlicePitch, box.RowPitch,
                       w, h, decoded);
    }
    texture->UnlockBox(static_cast<UINT>(index));
    // The step covers all slices of this level and must come before d is halved. At 4 bytes a
    // pixel an 8 x 8 x 4 level takes 4 x 256 bytes, so the 4 x 4 x 2 level starts at 1024.
    level += sliceBytes * d;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    // A side that has reached 1 stays there while the others go on: a 16 x 16 x 4 volume has the
    // depths 4, 2, 1, 1, 1.
    d = std::max(1, d / 2);
  }
}

}  // namespace orrery
