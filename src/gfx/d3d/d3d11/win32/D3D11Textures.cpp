// Textures and samplers of the Direct3D 11 device: the texture table (id to
// texture, shader view and sampler key), 2D uploads planned by the texture
// library's shared upload helpers and written level by level, sampler
// objects made once per key, and the per-stage binding tables.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11TextureFormats.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "render/device/GpuProgram.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/TextureFormat.h"
#include "texture/TextureLevelWrite.h"
#include "texture/TextureUploadPlanning.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

// The runtime state keeps its device and context as untyped pointers, and they are read again at
// each call, so nothing here holds on to an old one. Either may be null: callers test the result
// before using it.
ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

// The file and line passed on are those of this helper, not of its caller, so the text has to say
// which texture and which refusal it was.
void Report(const LabeledString& text) { ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError); }

// Counts the halvings of the larger side down to 1, plus the first level: 256 x 64 gives 9, 5 x 3
// goes 5, 2, 1 and gives 3. A side of 0 or 1 gives 1.
int32_t ChainLength(int32_t width, int32_t height) {
  int32_t levels = 1;
  for (int32_t side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

// The whole levels of a chain of `levels` that `bytes` hold.
int32_t LevelsPresent(int64_t bytes, int32_t width, int32_t height, int32_t format, int32_t levels) {
  // A level that is only partly there does not count. A 4 x 4 image of 4-byte pixels needs 64, 16
  // and 4 bytes for its three levels, so 84 bytes give 3 and 80 give 2.
  int32_t present = 0;
  int64_t needed = 0;
  for (int32_t level = 0; level < levels; ++level) {
    // The running sum is 64-bit, because a long chain of a large texture can pass what 32 bits
    // hold.
    needed += ComputeImageByteSize64(width, height, format);
    if (needed > bytes) break;
    ++present;
    // Each side stops at 1 on its own, so a narrow chain goes on: 8 x 2, 4 x 1, 2 x 1, 1 x 1.
    width = std::max(1, width / 2);
    height = std::max(1, height / 2);
  }
  return present;
}

// 32-bit RGBA in memory order r, g, b, a: what converted data becomes.
PixelFormatDesc RgbaDesc() { return GetPixelFormatDesc(kFormatRGBA32); }

// Packs the key field by field, so padding in the struct can never make two equal keys differ in
// the sampler map. The mip bias takes part as its four raw bytes: two biases match only when those
// bytes do.
std::array<uint8_t, 8> SamplerKeyBytes(const D3D11SamplerKey& key) {
  std::array<uint8_t, 8> bytes;
  std::memcpy(bytes.data(), &key.mipBias, 4);
  bytes[4] = key.filter;
  bytes[5] = key.wrap;
  bytes[6] = key.anisotropy;
  bytes[7] = key.flags;
  return bytes;
}

// Stage numbers are 1 vertex, 2 pixel, 3 geometry, 4 hull and 5 domain; any other number does
// nothing. A null view empties the slot. The bound tables are not touched here, so callers must
// update them alongside.
void SetStageViews(ID3D11DeviceContext* context, int32_t stage, UINT slot, ID3D11ShaderResourceView* view) {
  switch (stage) {
    case 1: context->VSSetShaderResources(slot, 1, &view); break;
    case 2: context->PSSetShaderResources(slot, 1, &view); break;
    case 3: context->GSSetShaderResources(slot, 1, &view); break;
    case 4: context->HSSetShaderResources(slot, 1, &view); break;
    case 5: context->DSSetShaderResources(slot, 1, &view); break;
    default: break;
  }
}

// Uses the same stage numbers as SetStageViews. A null sampler is allowed: Direct3D then samples
// with its default state.
void SetStageSampler(ID3D11DeviceContext* context, int32_t stage, UINT slot, ID3D11SamplerState* sampler) {
  switch (stage) {
    case 1: context->VSSetSamplers(slot, 1, &sampler); break;
    case 2: context->PSSetSamplers(slot, 1, &sampler); break;
    case 3: context->GSSetSamplers(slot, 1, &sampler); break;
    case 4: context->HSSetSamplers(slot, 1, &sampler); break;
    case 5: context->DSSetSamplers(slot, 1, &sampler); break;
    default: break;
  }
}

}  // namespace

// Returns the one sampler object that textures with equal keys share, making it on first use. The
// map owns it and the caller only borrows it, so it must not be released by whoever binds it.
void* D3D11RenderDevice::SamplerForKey(const D3D11SamplerKey& key) {
  const std::array<uint8_t, 8> bytes = SamplerKeyBytes(key);
  auto found = samplers_.find(bytes);
  if (found != samplers_.end()) return found->second;
  // The capability level goes in along with the key, so the fields can be kept to what the
  // device's level takes.
  const D3D11SamplerFields fields = D3D11SamplerFieldsFor(key, GetD3D11RuntimeState().capabilityLevel);
  D3D11_SAMPLER_DESC desc = {};
  desc.Filter = static_cast<D3D11_FILTER>(fields.filter);
  desc.AddressU = desc.AddressV = desc.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(fields.address);
  desc.MipLODBias = fields.mipBias;
  desc.MaxAnisotropy = fields.maxAnisotropy;
  desc.ComparisonFunc = static_cast<D3D11_COMPARISON_FUNC>(fields.comparison);
  desc.MinLOD = fields.minLod;
  desc.MaxLOD = fields.maxLod;
  ID3D11SamplerState* sampler = nullptr;
  if (ID3D11Device* device = Device()) {
    // A failed creation is turned into a null sampler rather than an error, so the texture can
    // still be bound.
    if (FAILED(device->CreateSamplerState(&desc, &sampler))) sampler = nullptr;
  }
  char name[64];
  std::snprintf(name, sizeof(name), "sampler filter %u wrap %u", static_cast<unsigned>(key.filter),
                static_cast<unsigned>(key.wrap));
  SetD3D11DebugName(sampler, name);
  // A null result is stored as well: a key that failed once is not tried again until
  // ReleaseTextures clears the map.
  samplers_.emplace(bytes, sampler);
  return sampler;
}

// Takes a texture out of every shader slot and forgets it in the tables. It runs before a texture
// is replaced, released or given new sampler settings, because SetTexture skips ids that the
// tables still name and would otherwise leave the old view or sampler in place.
void D3D11RenderDevice::UnbindTextureEverywhere(int32_t textureId) {
  ID3D11DeviceContext* context = Context();
  // Stage 0 is not in use: the stage numbers of SetStageViews start at 1.
  for (int32_t stage = 1; stage < kD3D11ShaderStages; ++stage) {
    for (int32_t slot = 0; slot < kD3D11StageSlots; ++slot) {
      if (boundTextures_[stage][slot] == textureId) {
        if (context != nullptr) SetStageViews(context, stage, static_cast<UINT>(slot), nullptr);
        // The entry is reset even without a context, so that the next SetTexture of this id goes
        // all the way through.
        boundTextures_[stage][slot] = -1;
      }
      // Only the id is forgotten. The sampler object stays on the context and in
      // boundSamplerObjects_, since it may serve other textures with the same key.
      if (boundSamplers_[stage][slot] == textureId) boundSamplers_[stage][slot] = -1;
    }
  }
}

// Binds a texture's view to `unit` and its sampler to `samplerUnit`, two slots that need not be
// equal. A negative samplerUnit binds the view alone. The tables let repeated bindings return
// early, so whatever changes a view or key must go through UnbindTextureEverywhere first.
void D3D11RenderDevice::SetTexture(int32_t stage, int32_t unit, int32_t samplerUnit, int32_t textureId,
                                   int32_t dimension, float mipBias) {
  // The fixed-function key's units and their cube and volume bits.
  if (stage == kGpuProgramFragment) fixed_.SetPixelTexture(unit, dimension);
  // Units come from content's shaders: the tables hold 16 per stage.
  if (stage < 1 || stage >= kD3D11ShaderStages || unit < 0 || unit >= kD3D11StageSlots ||
      samplerUnit >= kD3D11StageSlots) {
    // The same shader can ask for the same bad unit at every draw, so only the first refusal is
    // reported.
    if (!reportedTextureUnit_) {
      reportedTextureUnit_ = true;
      Report(FormatString(d3d11::kTextureUnitRefusedFormat, unit, samplerUnit, stage));
    }
    return;
  }
  // Nothing to do when both slots already hold this texture. The samplerUnit test comes first
  // because a negative one must not index the table; a binding without a sampler therefore always
  // goes on to the code below.
  if (samplerUnit >= 0 && boundTextures_[stage][unit] == textureId && boundSamplers_[stage][samplerUnit] == textureId)
    return;
  auto found = textures_.find(textureId);
  if (found == textures_.end()) return;
  D3D11TextureRecord& record = found->second;
  // The colour target drawn into now is not sampled (Direct3D would take
  // it off the output), unless it takes random writes.
  if (record.writeView == nullptr && IsBoundColourTexture(record.texture)) return;
  // The bias becomes part of the texture's own key, so it lasts for later bindings that pass
  // kNoMipBias.
  if (mipBias != d3d11::kNoMipBias) record.sampler.mipBias = mipBias;
  ID3D11DeviceContext* context = Context();
  if (context == nullptr) return;
  SetStageViews(context, stage, static_cast<UINT>(unit), static_cast<ID3D11ShaderResourceView*>(record.view));
  boundTextures_[stage][unit] = textureId;
  if (samplerUnit >= 0) {
    // The sampler is looked up only now, at binding, so key changes made since the last binding
    // take effect here.
    void* sampler = SamplerForKey(record.sampler);
    // Objects are compared rather than ids: two textures with equal keys share a sampler, and
    // switching between them costs no sampler call.
    if (boundSamplerObjects_[stage][samplerUnit] != sampler) {
      SetStageSampler(context, stage, static_cast<UINT>(samplerUnit), static_cast<ID3D11SamplerState*>(sampler));
      boundSamplerObjects_[stage][samplerUnit] = sampler;
    }
    boundSamplers_[stage][samplerUnit] = textureId;
  }
  // Keeps the highest pixel unit used, plus one, for units 0 to 7: binding unit 3 raises the count
  // to at least 4, and binding unit 0 afterwards leaves it there.
  if (stage == 2 && unit < 8 && unit + 1 > boundCounts_[stage]) boundCounts_[stage] = unit + 1;
}

// Changes only the stored key; the matching sampler object is found or made at the next
// SetTexture. Settings for an id not in the table are dropped, so the texture must be loaded
// first. The mip bias in the key is left as it was.
void D3D11RenderDevice::ApplySamplerSettings(int32_t textureId, int32_t, int32_t filter, int32_t wrap,
                                             int32_t anisotropy, bool hasMipMaps, const uint8_t*) {
  UnbindTextureEverywhere(textureId);
  auto found = textures_.find(textureId);
  if (found == textures_.end()) return;
  D3D11SamplerKey& key = found->second.sampler;
  // Values outside the key's range are pulled to the nearest end instead of refused: an anisotropy
  // of 0 becomes 1 and one of 40 becomes 16. The clamp also makes the narrowing to a byte
  // lossless.
  key.filter = static_cast<uint8_t>(std::clamp(filter, 0, 2));
  key.wrap = static_cast<uint8_t>(std::clamp(wrap, 0, 1));
  key.anisotropy = static_cast<uint8_t>(std::clamp(anisotropy, 1, 16));
  // Only the mipmap bit is replaced; the other flags keep their values.
  key.flags = static_cast<uint8_t>((key.flags & ~kD3D11SamplerHasMips) | (hasMipMaps ? kD3D11SamplerHasMips : 0));
}

// Checks the request, plans which levels go up and in what form, creates the texture and view,
// then writes each level. The checks and planning come before the old texture is released, so a
// refused upload leaves it in the table, though no longer bound.
void D3D11RenderDevice::LoadTexture2DData(int32_t textureId, int32_t dimension, const void* data, int32_t dataSize,
                                          int32_t width, int32_t height, int32_t format, int32_t mipCount,
                                          int32_t uploadFlags, int32_t skipMips, int32_t usage, int32_t colorSpace) {
  // Must come first: the shader slots may hold the view that is released further down.
  UnbindTextureEverywhere(textureId);
  if (dimension != 2) {
    Report(FormatString(d3d11::kTextureDimensionRefusedFormat, textureId, dimension));
    return;
  }
  // An empty image is no error: it returns without a report and any earlier texture stays in the
  // table.
  if (width == 0 || height == 0) return;
  if (width < 0 || height < 0 || width > d3d11::kLargestTextureSide || height > d3d11::kLargestTextureSide) {
    Report(FormatString(d3d11::kTextureSizeRefusedFormat, textureId, width, height));
    return;
  }
  const int32_t level = GetD3D11RuntimeState().capabilityLevel;
  const D3D11TextureFormatEntry entry = D3D11TextureFormatFor(format, level);
  // A plain format of 0 marks a format that has no Direct3D counterpart at this capability level.
  if (entry.plain == 0) {
    Report(FormatString(d3d11::kTextureFormatRefusedFormat, textureId, format));
    return;
  }
  ID3D11Device* device = Device();
  ID3D11DeviceContext* context = Context();
  if (device == nullptr || context == nullptr || data == nullptr || dataSize <= 0) return;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  UploadPath path = SelectTextureUploadPath(format, usage, colorSpace, caps.hasDxt != 0, caps.maxTextureUnits, false);
  // At least one level is asked for and never more than the size allows: a 64 x 64 texture has 7,
  // so a mipCount of 10 becomes 7.
  int32_t levels = std::clamp(mipCount, 1, ChainLength(width, height));
  const int32_t present = LevelsPresent(dataSize, width, height, format, levels);
  if (present < levels) {
    // Short data is not refused outright: the whole levels it holds are uploaded and the chain is
    // cut there. Only data without a whole first level gives up.
    Report(FormatString(d3d11::kTextureDataShortFormat, textureId, dataSize, present, levels));
    if (present == 0) return;
    levels = present;
  }
  // A limit of 0 in the capabilities would leave no valid size, so at least 1 is used.
  const int32_t maxSize = std::max(1, caps.maxTextureSize);
  bool compressed = path.isDxt && !path.decompress;
  // The range names the levels to send. Its width and height are the first level's size in the
  // data, its target sizes those of the texture; they differ when the level has to be scaled to
  // fit maxSize.
  UploadMipRange range = SelectUploadMipRange(skipMips, format, compressed ? format : kFormatRGBA32, levels,
                                              compressed, static_cast<const uint8_t*>(data), width, height, maxSize,
                                              INT64_MAX / 4);
  if (compressed && (range.targetWidth != range.width || range.targetHeight != range.height)) {
    // Blocks cannot be scaled: the level goes up decompressed instead.
    path.decompress = true;
    compressed = false;
    // The plan is made anew for 32-bit RGBA, since the first one was for blocks. The two flags
    // above must be changed before this point, because the conversion, format and pitch below
    // follow from them.
    range = SelectUploadMipRange(skipMips, format, kFormatRGBA32, levels, false, static_cast<const uint8_t*>(data),
                                 width, height, maxSize, INT64_MAX / 4);
  }
  if (range.downscaled && range.width != range.targetWidth)
    LogPrintf("Direct3D 11: texture %d: its %d x %d level is scaled to %d x %d\n", textureId, range.width,
              range.height, range.targetWidth, range.targetHeight);
  const bool gdi = (uploadFlags & 2) != 0;
  // GDI-compatible textures are B8G8R8A8: their data is converted too.
  const bool converts = !compressed && (path.decompress || entry.convertsToRgba || gdi ||
                                        range.width != range.targetWidth || range.height != range.targetHeight);
  // Colour spaces 1 and 2 both take the sRGB form; any other value takes the plain one.
  const bool srgb = colorSpace == 1 || colorSpace == 2;
  uint32_t apiFormat = srgb ? entry.srgb : entry.plain;
  // Decompressed blocks no longer match the format table's entry, so the 8-bit RGBA format
  // replaces it.
  if (path.decompress) apiFormat = srgb ? d3d11::kFormatR8G8B8A8UnormSrgb : d3d11::kFormatR8G8B8A8Unorm;
  if (gdi && apiFormat == d3d11::kFormatR8G8B8A8Unorm) apiFormat = d3d11::kFormatB8G8R8A8Unorm;
  if (gdi && apiFormat == d3d11::kFormatR8G8B8A8UnormSrgb) apiFormat = d3d11::kFormatB8G8R8A8UnormSrgb;
  // A scaled texture has a shorter chain than its source: nine levels from a 256 wide image scaled
  // to 64 x 64 leave 7. Creation fails if more levels are asked for than the size has.
  const int32_t uploadLevels =
      std::min(range.lastLevel - range.firstLevel + 1, ChainLength(range.targetWidth, range.targetHeight));
  // This iterator is used again after creation, to erase or refill the record, so nothing may add
  // to or remove from the table in between.
  auto found = textures_.find(textureId);
  if (found != textures_.end()) {
    // A new upload replaces the texture (its size or format may differ);
    // the sampler key stays.
    if (found->second.view != nullptr) static_cast<ID3D11ShaderResourceView*>(found->second.view)->Release();
    if (found->second.texture != nullptr) static_cast<ID3D11Resource*>(found->second.texture)->Release();
    // Cleared so that the record does not point at released objects while the new texture is made.
    found->second.view = found->second.texture = nullptr;
  }
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = static_cast<UINT>(range.targetWidth);
  desc.Height = static_cast<UINT>(range.targetHeight);
  desc.MipLevels = static_cast<UINT>(uploadLevels);
  desc.ArraySize = 1;
  desc.Format = static_cast<DXGI_FORMAT>(apiFormat);
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  // Direct3D accepts the GDI-compatible flag only on a texture that can also be a render target.
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | (gdi ? D3D11_BIND_RENDER_TARGET : 0);
  desc.MiscFlags = gdi ? D3D11_RESOURCE_MISC_GDI_COMPATIBLE : 0;
  ID3D11Texture2D* texture = nullptr;
  // No initial data is given, because the levels may need converting one by one; the default usage
  // lets UpdateSubresource fill them afterwards.
  const HRESULT created = device->CreateTexture2D(&desc, nullptr, &texture);
  ID3D11ShaderResourceView* view = nullptr;
  if (SUCCEEDED(created) && texture != nullptr && FAILED(device->CreateShaderResourceView(texture, nullptr, &view)))
    view = nullptr;
  if (FAILED(created) || texture == nullptr || view == nullptr) {
    Report(FormatString(d3d11::kTextureCreateFailedFormat, textureId, range.targetWidth, range.targetHeight,
                        uploadLevels, apiFormat, static_cast<unsigned>(created)));
    // The texture can exist although its view failed; it is not in the table yet, so it has to be
    // released here.
    if (texture != nullptr) texture->Release();
    // The old objects are gone by now, so the whole record goes, its sampler key included, and
    // SetTexture finds no such id.
    if (found != textures_.end()) textures_.erase(found);
    return;
  }
  char name[64];
  std::snprintf(name, sizeof(name), "texture %d %dx%d", textureId, range.targetWidth, range.targetHeight);
  SetD3D11DebugName(texture, name);
  SetD3D11DebugName(view, name);
  D3D11TextureRecord& record = found != textures_.end() ? found->second : textures_[textureId];
  // The table takes over the references that creation returned; a later upload or release gives
  // them back.
  record.texture = texture;
  record.view = view;
  record.dimension = 2;
  const uint8_t* source = range.data;
  // w and h follow the level in the source data, tw and th the level in the texture. Both pairs
  // are needed because a scaled upload keeps them different at each step.
  int32_t w = range.width, h = range.height, tw = range.targetWidth, th = range.targetHeight;
  std::vector<uint8_t> decoded, converted;
  // The byte order of converted data must be that of the texture, which is blue first when it is
  // GDI-compatible.
  const PixelFormatDesc target = gdi ? GetPixelFormatDesc(kFormatBGRA32) : RgbaDesc();
  for (int32_t index = 0; index < uploadLevels; ++index) {
    const uint8_t* bytes = source;
    UINT pitch = static_cast<UINT>(ComputeTextureRowBytes(w, format));
    int32_t layout = format;
    int32_t rowBytes = static_cast<int32_t>(pitch);
    if (path.decompress) {
      // Blocks decode to 4 x 4 pixels at a time, so a smaller level still needs room for a whole
      // block: a 2 x 2 level gets 64 bytes in rows of 16. The row size set below carries that
      // wider row into the conversion.
      decoded.assign(static_cast<size_t>(std::max(4, w)) * std::max(4, h) * 4, 0);
      if (!DecompressForUpload(w, h, format, source, decoded.data(), path.usage)) break;
      bytes = decoded.data();
      layout = kFormatRGBA32;
      rowBytes = std::max(4, w) * 4;
    }
    if (compressed) {
      // Rows of 4 x 4 blocks: 8 bytes each for DXT1, 16 for the others.
      pitch = static_cast<UINT>(std::max(w, 4) * (format == kFormatDXT1 ? 2 : 4));
    } else if (converts || layout != format) {
      // This step does both jobs at once: it reorders the pixels for the texture and scales w x h
      // to tw x th. Its result is tightly packed, four bytes a pixel.
      converted.assign(static_cast<size_t>(tw) * th * 4, 0);
      if (!WriteConvertedTextureLevel(layout, bytes, w, h, rowBytes, target, converted.data(), tw * 4, tw, th)) break;
      bytes = converted.data();
      pitch = static_cast<UINT>(tw * 4);
    }
    // Direct3D copies the bytes before the call returns, so both buffers can be used again for the
    // next level.
    context->UpdateSubresource(texture, static_cast<UINT>(index), nullptr, bytes, pitch, 0);
    // Steps through the stored data, not the converted bytes, and so takes the source format. It
    // moves all five values together to the next level.
    AdvanceUploadMip(format, source, w, h, tw, th);
  }
}

// Writes a rectangle into one level of a 2D texture already in the table. The texture and its view
// stay the same objects, so bindings remain valid and nothing is unbound. `format` describes the
// incoming data; the conversion also looks at the format the texture was created with.
void D3D11RenderDevice::UpdateTexture2DRegion(int32_t textureId, const void* data, int32_t dataSize, int32_t mip,
                                              int32_t x, int32_t y, int32_t width, int32_t height, int32_t format,
                                              int32_t) {
  auto found = textures_.find(textureId);
  ID3D11DeviceContext* context = Context();
  if (found == textures_.end() || found->second.dimension != 2 || context == nullptr || data == nullptr) return;
  ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(static_cast<ID3D11Resource*>(found->second.texture));
  D3D11_TEXTURE2D_DESC desc;
  // The size is asked of the texture itself, because the upload may have skipped or scaled levels.
  // `mip` therefore counts from the texture's own first level.
  texture->GetDesc(&desc);
  const D3D11TextureFormatEntry entry = D3D11TextureFormatFor(format, GetD3D11RuntimeState().capabilityLevel);
  // Direct3D leaves an update outside the level undefined: the box must lie
  // in the level and the data hold it, in whole blocks for compressed data.
  const int32_t levelWidth = mip >= 0 && mip < 31 ? std::max(1, static_cast<int32_t>(desc.Width) >> mip) : 0;
  // The mip is checked before the shift, since shifting by a negative or too large count is
  // undefined. A bad mip gives a side of 0, which no box fits. A height of 256 gives 32 at mip 3.
  const int32_t levelHeight = mip >= 0 && mip < 31 ? std::max(1, static_cast<int32_t>(desc.Height) >> mip) : 0;
  const bool compressed = IsDxtTextureFormat(format);
  // The room left is found by subtraction, because x + width could overflow. At x 60 in a level 64
  // wide, a width of 8 is refused since only 4 remain.
  const bool inLevel = mip >= 0 && static_cast<UINT>(mip) < desc.MipLevels && x >= 0 && y >= 0 && width > 0 &&
                       height > 0 && width <= levelWidth - x && height <= levelHeight - y;
  // Or-ing x and y tests both for a multiple of 4 at once. A width or height that is not one is
  // accepted only where it ends at the level's edge: in a level 10 wide, x 8 with width 2 passes,
  // x 4 with width 2 does not.
  const bool blocksAligned = !compressed || ((x | y) % 4 == 0 && (width % 4 == 0 || x + width == levelWidth) &&
                                             (height % 4 == 0 || y + height == levelHeight));
  if (!inLevel || !blocksAligned || entry.plain == 0 || dataSize < ComputeImageByteSize64(width, height, format)) {
    Report(FormatString(d3d11::kTextureRegionRefusedFormat, textureId, x, y, width, height, mip));
    return;
  }
  // The right, bottom and back sides of a box lie just outside it, so a back of 1 covers the
  // single slice of a 2D texture.
  const D3D11_BOX box = {static_cast<UINT>(x), static_cast<UINT>(y), 0, static_cast<UINT>(x + width),
                         static_cast<UINT>(y + height), 1};
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  UINT pitch = static_cast<UINT>(ComputeTextureRowBytes(width, format));
  std::vector<uint8_t> converted;
  // A blue-first texture came from a GDI-compatible upload, so data for it must be reordered even
  // when its format needs no other conversion.
  if (entry.convertsToRgba || desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB) {
    const bool gdi = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
    converted.assign(static_cast<size_t>(width) * height * 4, 0);
    if (!WriteConvertedTextureLevel(format, bytes, width, height, static_cast<int32_t>(pitch),
                                    gdi ? GetPixelFormatDesc(kFormatBGRA32) : RgbaDesc(), converted.data(), width * 4,
                                    width, height))
      return;
    bytes = converted.data();
    pitch = static_cast<UINT>(width * 4);
  } else if (compressed) {
    pitch = static_cast<UINT>(std::max(width, 4) * (format == kFormatDXT1 ? 2 : 4));
  }
  // With one array slice, the subresource number is simply the mip.
  context->UpdateSubresource(texture, static_cast<UINT>(mip), &box, bytes, pitch, 0);
}

// Loads six square faces into one cube texture. Faces are never scaled, so an edge above the
// device's limit is refused. A load that passes the checks drops the old record with its sampler
// key, so sampler settings must be applied again afterwards.
void D3D11RenderDevice::LoadCubeTextureData(int32_t textureId, const void* data, int32_t totalSize, int32_t faceSize,
                                            int32_t edge, int32_t format, int32_t mipCount, int32_t,
                                            int32_t colorSpace) {
  UnbindTextureEverywhere(textureId);
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  ID3D11Device* device = Device();
  ID3D11DeviceContext* context = Context();
  if (device == nullptr || context == nullptr || data == nullptr) return;
  if (edge <= 0 || edge > std::max(1, caps.maxCubeMapSize)) {
    Report(FormatString(d3d11::kTextureSizeRefusedFormat, textureId, edge, edge));
    return;
  }
  const D3D11TextureFormatEntry entry = D3D11TextureFormatFor(format, GetD3D11RuntimeState().capabilityLevel);
  if (entry.plain == 0) {
    Report(FormatString(d3d11::kTextureFormatRefusedFormat, textureId, format));
    return;
  }
  // Six faces of faceSize bytes follow each other; each face holds its
  // whole levels.
  int32_t levels = std::clamp(mipCount, 1, ChainLength(edge, edge));
  // Counts the whole faces in the data, at most 6; a total of five and a half faces gives 5. The
  // test on faceSize prevents a division by zero, and the 64-bit product cannot overflow.
  const int64_t faces = faceSize > 0 ? std::min<int64_t>(totalSize, int64_t{faceSize} * 6) / faceSize : 0;
  // Since every face takes faceSize bytes, counting the levels of one speaks for all six. With a
  // face missing the count is 0 and the load is refused.
  const int32_t present = faces == 6 ? LevelsPresent(faceSize, edge, edge, format, levels) : 0;
  if (present < levels) {
    // The size reported is the one that fell short: the total when a face is missing, otherwise
    // that of a single face.
    Report(FormatString(d3d11::kTextureDataShortFormat, textureId, faces == 6 ? faceSize : totalSize, present, levels));
    if (present == 0) return;
    levels = present;
  }
  const UploadPath path = SelectTextureUploadPath(format, 0, colorSpace, caps.hasDxt != 0, caps.maxTextureUnits, false);
  const bool compressed = path.isDxt && !path.decompress;
  const bool srgb = colorSpace == 1 || colorSpace == 2;
  uint32_t apiFormat = srgb ? entry.srgb : entry.plain;
  if (path.decompress) apiFormat = srgb ? d3d11::kFormatR8G8B8A8UnormSrgb : d3d11::kFormatR8G8B8A8Unorm;
  // Comes after the last check, so a refused load keeps the earlier texture in the table.
  ReleaseTexture(textureId);
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = desc.Height = static_cast<UINT>(edge);
  desc.MipLevels = static_cast<UINT>(levels);
  // Direct3D stores a cube as a six-slice array; the cube flag below is what allows a cube view of
  // it.
  desc.ArraySize = 6;
  desc.Format = static_cast<DXGI_FORMAT>(apiFormat);
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.MiscFlags = D3D11_RESOURCE_MISC_TEXTURECUBE;
  ID3D11Texture2D* texture = nullptr;
  const HRESULT created = device->CreateTexture2D(&desc, nullptr, &texture);
  ID3D11ShaderResourceView* view = nullptr;
  if (SUCCEEDED(created) && texture != nullptr) {
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    viewDesc.Format = desc.Format;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
    viewDesc.TextureCube.MostDetailedMip = 0;
    viewDesc.TextureCube.MipLevels = static_cast<UINT>(levels);
    if (FAILED(device->CreateShaderResourceView(texture, &viewDesc, &view))) view = nullptr;
  }
  if (FAILED(created) || texture == nullptr || view == nullptr) {
    Report(FormatString(d3d11::kTextureCreateFailedFormat, textureId, edge, edge, levels, apiFormat,
                        static_cast<unsigned>(created)));
    if (texture != nullptr) texture->Release();
    return;
  }
  char name[64];
  std::snprintf(name, sizeof(name), "cube %d %dx%d", textureId, edge, edge);
  SetD3D11DebugName(texture, name);
  SetD3D11DebugName(view, name);
  D3D11TextureRecord& record = textures_[textureId];
  record.texture = texture;
  record.view = view;
  // Records of this class hold 2 for 2D, 3 for volume and 4 for cube textures.
  // UpdateTexture2DRegion relies on the number to turn away everything that is not 2D.
  record.dimension = 4;
  std::vector<uint8_t> decoded, converted;
  for (int32_t face = 0; face < 6; ++face) {
    // Each face is found from its own offset, not from where the last one ended, because a face
    // may hold more bytes than the levels uploaded.
    const uint8_t* level = static_cast<const uint8_t*>(data) + static_cast<int64_t>(face) * faceSize;
    int32_t side = edge;
    for (int32_t m = 0; m < levels; ++m) {
      const uint8_t* bytes = level;
      UINT pitch = static_cast<UINT>(ComputeTextureRowBytes(side, format));
      if (compressed) {
        pitch = static_cast<UINT>(std::max(side, 4) * (format == kFormatDXT1 ? 2 : 4));
      } else if (path.decompress || entry.convertsToRgba) {
        int32_t layout = format;
        int32_t rowBytes = static_cast<int32_t>(pitch);
        if (path.decompress) {
          // As in the 2D upload, a level smaller than a block still decodes into a whole 4 x 4
          // one.
          decoded.assign(static_cast<size_t>(std::max(4, side)) * std::max(4, side) * 4, 0);
          if (!DecompressForUpload(side, side, format, level, decoded.data(), path.usage)) return;
          bytes = decoded.data();
          layout = kFormatRGBA32;
          rowBytes = std::max(4, side) * 4;
        }
        converted.assign(static_cast<size_t>(side) * side * 4, 0);
        if (!WriteConvertedTextureLevel(layout, bytes, side, side, rowBytes, RgbaDesc(), converted.data(), side * 4,
                                        side, side))
          return;
        bytes = converted.data();
        pitch = static_cast<UINT>(side * 4);
      }
      // Face f, level m: subresource f x levels + m.
      context->UpdateSubresource(texture, static_cast<UINT>(face * levels + m), nullptr, bytes, pitch, 0);
      // Advances by the size in the stored format, whatever form the level was uploaded in.
      level += ComputeImageByteSize64(side, side, format);
      side = std::max(1, side / 2);
    }
  }
}

// Loads a volume whose levels follow each other, each stored slice by slice. As with cubes, a load
// that passes the checks starts a fresh record, so sampler settings have to be applied after it.
void D3D11RenderDevice::LoadVolumeTextureData(int32_t textureId, const void* data, int32_t dataSize, int32_t width,
                                              int32_t height, int32_t depth, int32_t format, int32_t mipCount,
                                              int32_t) {
  UnbindTextureEverywhere(textureId);
  ID3D11Device* device = Device();
  ID3D11DeviceContext* context = Context();
  if (device == nullptr || context == nullptr || data == nullptr) return;
  // Volume sides come from content: Direct3D 11 volumes reach 2048 a side.
  constexpr int32_t kLargestVolumeSide = 2048;
  if (width <= 0 || height <= 0 || depth <= 0 || width > kLargestVolumeSide || height > kLargestVolumeSide ||
      depth > kLargestVolumeSide) {
    Report(FormatString(d3d11::kTextureSizeRefusedFormat, textureId, width, height));
    return;
  }
  const D3D11TextureFormatEntry entry = D3D11TextureFormatFor(format, GetD3D11RuntimeState().capabilityLevel);
  // Block-compressed data is refused for volumes, so the code below can count in plain rows of
  // pixels.
  if (entry.plain == 0 || IsDxtTextureFormat(format)) {
    Report(FormatString(d3d11::kTextureFormatRefusedFormat, textureId, format));
    return;
  }
  // The chain length follows the largest of the three sides: 16 x 8 x 64 has 7 levels, set by its
  // depth.
  int32_t levels = std::clamp(mipCount, 1, ChainLength(std::max(width, depth), height));
  int32_t present = 0;
  {
    int64_t needed = 0;
    for (int32_t m = 0, w = width, h = height, d = depth; m < levels; ++m) {
      // LevelsPresent knows no depth, so the count is made here with all slices of a level. For 4
      // x 4 x 4 at four bytes a pixel the levels take 256, 32 and 4 bytes, 292 in all.
      needed += ComputeImageByteSize64(w, h, format) * d;
      if (needed > dataSize) break;
      ++present;
      w = std::max(1, w / 2);
      h = std::max(1, h / 2);
      d = std::max(1, d / 2);
    }
  }
  if (present < levels) {
    Report(FormatString(d3d11::kTextureDataShortFormat, textureId, dataSize, present, levels));
    if (present == 0) return;
    levels = present;
  }
  ReleaseTexture(textureId);
  // Volumes have no sRGB form.
  D3D11_TEXTURE3D_DESC desc = {};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.Depth = static_cast<UINT>(depth);
  desc.MipLevels = static_cast<UINT>(levels);
  desc.Format = static_cast<DXGI_FORMAT>(entry.plain);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture3D* texture = nullptr;
  const HRESULT created = device->CreateTexture3D(&desc, nullptr, &texture);
  ID3D11ShaderResourceView* view = nullptr;
  if (SUCCEEDED(created) && texture != nullptr && FAILED(device->CreateShaderResourceView(texture, nullptr, &view)))
    view = nullptr;
  if (FAILED(created) || texture == nullptr || view == nullptr) {
    Report(FormatString(d3d11::kTextureCreateFailedFormat, textureId, width, height, levels, entry.plain,
                        static_cast<unsigned>(created)));
    if (texture != nullptr) texture->Release();
    return;
  }
  char name[64];
  std::snprintf(name, sizeof(name), "volume %d %dx%dx%d", textureId, width, height, depth);
  SetD3D11DebugName(texture, name);
  SetD3D11DebugName(view, name);
  D3D11TextureRecord& record = textures_[textureId];
  record.texture = texture;
  record.view = view;
  record.dimension = 3;
  const uint8_t* level = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> converted;
  for (int32_t m = 0, w = width, h = height, d = depth; m < levels; ++m) {
    // This is the slice size in the source data. It finds each slice for conversion and moves
    // `level` on below, even when the converted slices have another size.
    const int64_t sliceBytes = ComputeImageByteSize64(w, h, format);
    const uint8_t* bytes = level;
    UINT pitch = static_cast<UINT>(ComputeTextureRowBytes(w, format));
    if (entry.convertsToRgba) {
      // Slice by slice into 32-bit RGBA.
      converted.assign(static_cast<size_t>(w) * h * d * 4, 0);
      // Converted slices are packed without gaps at four bytes a pixel: in an 8 x 8 level, slice 2
      // starts at byte 512.
      for (int32_t slice = 0; slice < d; ++slice)
        if (!WriteConvertedTextureLevel(format, level + slice * sliceBytes, w, h, static_cast<int32_t>(pitch),
                                        RgbaDesc(), converted.data() + static_cast<size_t>(slice) * w * h * 4, w * 4,
                                        w, h))
          return;
      bytes = converted.data();
      pitch = static_cast<UINT>(w * 4);
    }
    // The last argument is the distance between slices, and a volume needs it: 8 x 8 slices of
    // four-byte pixels have rows of 32 bytes and lie 256 apart.
    context->UpdateSubresource(texture, static_cast<UINT>(m), nullptr, bytes, pitch, pitch * static_cast<UINT>(h));
    level += sliceBytes * d;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    d = std::max(1, d / 2);
  }
}

// Unbinding goes first, so that the context lets go of the view before the table gives up its own
// references. An unknown id is harmless, which lets the cube and volume loads call this for new
// textures.
void D3D11RenderDevice::ReleaseTexture(int32_t textureId) {
  UnbindTextureEverywhere(textureId);
  auto found = textures_.find(textureId);
  if (found == textures_.end()) return;
  if (found->second.view != nullptr) static_cast<ID3D11ShaderResourceView*>(found->second.view)->Release();
  if (found->second.texture != nullptr) static_cast<ID3D11Resource*>(found->second.texture)->Release();
  textures_.erase(found);
}

// The handle is borrowed: no reference is added, and it goes stale once the texture is released or
// loaded again. An unknown id gives null.
void* D3D11RenderDevice::GetApiTextureHandle(int32_t textureId) {
  auto found = textures_.find(textureId);
  return found != textures_.end() ? found->second.texture : nullptr;
}

// Empties the device's texture and sampler maps in one go. The slots are cleared first, since the
// context keeps its own references to bound views and would hold those textures alive.
void D3D11RenderDevice::ReleaseTextures() {
  if (ID3D11DeviceContext* context = Context()) {
    for (int32_t stage = 1; stage < kD3D11ShaderStages; ++stage)
      for (int32_t slot = 0; slot < kD3D11StageSlots; ++slot)
        if (boundTextures_[stage][slot] != -1) SetStageViews(context, stage, static_cast<UINT>(slot), nullptr);
  }
  for (auto& [id, record] : textures_) {
    if (record.view != nullptr) static_cast<ID3D11ShaderResourceView*>(record.view)->Release();
    if (record.texture != nullptr) static_cast<ID3D11Resource*>(record.texture)->Release();
  }
  textures_.clear();
  // Samplers belong to the map rather than to any texture, so this is the one place here that
  // releases them. Entries whose creation failed are null and are skipped.
  for (auto& [key, sampler] : samplers_)
    if (sampler != nullptr) static_cast<ID3D11SamplerState*>(sampler)->Release();
  samplers_.clear();
}

}  // namespace orrery
