// Render surfaces of the Direct3D 11 device: colour surfaces of render
// textures, 2D, cube (a view pair per face) and volume, typeless from
// level 3 so that the plain and the sRGB view both exist, with mipmaps
// made when another target replaces them and random-write views at level
// 5; depth surfaces (the shadow-map form with comparison sampling, else
// 24-bit depth with stencil); their binding with the random-write slots,
// and their destruction. Copies and read-back: D3D11SurfaceCopies.cpp.
#include <cstdio>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/TextureFormat.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

// The runtime state keeps its interfaces as void pointers. This cast gives a borrowed pointer with
// no added reference, null while no device exists, so callers test it and never release it.
ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

// Clearing the pointer after the release makes a second call on the same field do nothing.
// Interface must fit the object that was stored, since the cast from void cannot be checked.
template <typename Interface>
void ReleaseInto(void*& object) {
  if (object != nullptr) static_cast<Interface*>(object)->Release();
  object = nullptr;
}

// The colour formats built so far: 0 32-bit colour (7, the default, is
// it), 2 half-float colour (9, the default high range, is it).
struct ColourFormats {
  uint32_t typeless, plain, srgb;
};
// Returns false and leaves out untouched for a format that is not built, so the result must be
// tested before the formats are read.
bool ColourFormatsFor(int32_t format, ColourFormats* out) {
  if (format == 7) format = 0;
  if (format == 9) format = 2;
  if (format == 0) {
    *out = {d3d11::kFormatR8G8B8A8Typeless, d3d11::kFormatR8G8B8A8Unorm, d3d11::kFormatR8G8B8A8UnormSrgb};
    return true;
  }
  // Half-float colour has no sRGB variant in DXGI, so the srgb entry repeats the plain one. Both
  // target views of such a surface then have the same format.
  if (format == 2) {
    *out = {d3d11::kFormatR16G16B16A16Typeless, d3d11::kFormatR16G16B16A16Float, d3d11::kFormatR16G16B16A16Float};
    return true;
  }
  return false;
}

// These bits belong to the flags word of colour surfaces and are tested one by one: a word of 6
// asks for mipmaps and sRGB together.
constexpr int32_t kSurfaceFlagMipmaps = 2;
constexpr int32_t kSurfaceFlagSrgb = 4;
constexpr int32_t kSurfaceFlagRandomWrite = 16;
constexpr int32_t kLargestVolumeDepth = 2048;
// The depth flags are read from the separate flags word of CreateDepthTargetSurface, so they may
// not be mixed with the colour flags above.
constexpr int32_t kDepthFlagShadowMap = 8;
constexpr int32_t kDepthFlagNoDepthView = 32;

}  // namespace

// Checks the request, makes the texture, then its views, and last enters it in the texture table
// if textureId is not 0. The returned handle is the address of the surface record itself;
// DestroyTargetSurface frees it. Refusals come before the record is allocated, so those paths
// return null with nothing to undo.
TargetSurfaceHandle D3D11RenderDevice::CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                int32_t width, int32_t height, int32_t depth,
                                                                int32_t format, int32_t dimension, int32_t flags) {
  if (outHandle != nullptr) *outHandle = nullptr;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  ID3D11Device* device = Device();
  // The order matters here: format is checked against the slot count before it is used as an index
  // into renderTextureFormats.
  if (device == nullptr || caps.hasFramebufferObjects == 0 || format < 0 || format >= kRenderTargetFormatSlots ||
      caps.renderTextureFormats[format] == 0 || width <= 0 || height <= 0 || width > caps.maxRenderTextureSize ||
      height > caps.maxRenderTextureSize)
    return nullptr;
  // An unknown dimension is treated as 2D. Depth is then forced to 1 for all but volumes, so a
  // caller's depth of 0 for a 2D or cube surface still passes the range check below.
  if (dimension != 2 && dimension != 3 && dimension != 4) dimension = 2;
  if (dimension != 3) depth = 1;
  // A volume's slices are bounded as its sides are (Direct3D's own limit
  // for 3D textures is 2048).
  if (depth <= 0 || depth > kLargestVolumeDepth || (dimension == 4 && width != height)) return nullptr;
  ColourFormats formats;
  if (!ColourFormatsFor(format, &formats)) {
    ReportPending(D3D11PendingGroup::kRenderSurfaces);
    return nullptr;
  }
  const int32_t level = GetD3D11RuntimeState().capabilityLevel;
  const bool srgbSurface = (flags & kSurfaceFlagSrgb) != 0;
  const bool mipmaps = (flags & kSurfaceFlagMipmaps) != 0;
  // Below level 5 a random-write request is dropped without failing: the surface is made, but its
  // writeView stays unset.
  const bool randomWrite = (flags & kSurfaceFlagRandomWrite) != 0 && level >= 5;
  // The steps below test mipCount > 1 and not the flag, so a surface whose chain has a single
  // level counts as one without mipmaps.
  const UINT mipCount = mipmaps ? static_cast<UINT>(ComputeMipCount(width, height, depth)) : 1;
  // Direct3D generates mips by sampling the texture itself, so a surface with mipmaps needs the
  // shader binding even when no texture id asks for it.
  const bool shaderBinding = textureId != 0 || mipCount > 1;
  const UINT bindFlags = D3D11_BIND_RENDER_TARGET | (shaderBinding ? D3D11_BIND_SHADER_RESOURCE : 0) |
                         (randomWrite ? D3D11_BIND_UNORDERED_ACCESS : 0);
  // A typeless texture can be viewed both as plain and as sRGB. Below level 3 the texture gets the
  // plain typed format, and both views then have to use it too.
  const DXGI_FORMAT textureFormat = static_cast<DXGI_FORMAT>(level >= 3 ? formats.typeless : formats.plain);
  ID3D11Resource* texture = nullptr;
  HRESULT created = E_FAIL;
  if (dimension == 3) {
    D3D11_TEXTURE3D_DESC desc = {};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.Depth = static_cast<UINT>(depth);
    desc.MipLevels = mipCount;
    desc.Format = textureFormat;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    // Direct3D accepts this flag only together with the render-target and shader-resource
    // bindings; shaderBinding above makes sure of the second whenever there is more than one
    // level.
    desc.MiscFlags = mipCount > 1 ? D3D11_RESOURCE_MISC_GENERATE_MIPS : 0;
    ID3D11Texture3D* made = nullptr;
    created = device->CreateTexture3D(&desc, nullptr, &made);
    texture = made;
  } else {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = mipCount;
    // A cube is a 2D array of six slices, one per face, marked as a cube by the misc flag set
    // below.
    desc.ArraySize = dimension == 4 ? 6 : 1;
    desc.Format = textureFormat;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    desc.MiscFlags = (mipCount > 1 ? D3D11_RESOURCE_MISC_GENERATE_MIPS : 0) |
                     (dimension == 4 ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0);
    ID3D11Texture2D* made = nullptr;
    created = device->CreateTexture2D(&desc, nullptr, &made);
    texture = made;
  }
  // No surface record exists yet at this point, so returning null leaves nothing behind.
  if (FAILED(created) || texture == nullptr) {
    LogPrintf(d3d11::kSurfaceCreateFailedFormat, width, height, format, static_cast<unsigned>(created));
    LogPrintf("\n");
    return nullptr;
  }
  // The record takes over the reference that the create call returned. From here on nothing makes
  // the call fail: a view that cannot be created is stored as null and the surface is still handed
  // out.
  D3D11TargetSurface* surface = ORRERY_NEW(D3D11TargetSurface, kLabelDeviceObjects);
  surface->texture = texture;
  surface->width = width;
  surface->height = height;
  surface->depth = depth;
  surface->dimension = dimension;
  surface->mipmaps = mipCount > 1;
  surface->samples = 1;
  surface->formatIndex = format;
  surface->srgbSurface = srgbSurface;
  surface->textureId = textureId;
  // View 0 in the surface's own format, view 1 in the other (the plain one
  // below level 3, where the texture is not typeless).
  const uint32_t own = srgbSurface && level >= 3 ? formats.srgb : formats.plain;
  const uint32_t other = level >= 3 ? (srgbSurface ? formats.plain : formats.srgb) : formats.plain;
  const uint32_t viewFormats[2] = {own, other};
  char name[64];
  std::snprintf(name, sizeof(name), "render surface %dx%d", width, height);
  SetD3D11DebugName(texture, name);
  const int32_t faces = dimension == 4 ? 6 : 1;
  // Each face of a cube gets its own pair of views. Face 0 goes to targetViews, where 2D and
  // volume surfaces keep theirs, and faces 1 to 5 go to otherFaceViews at face - 1.
  for (int32_t face = 0; face < faces; ++face) {
    for (int32_t i = 0; i < 2; ++i) {
      // Zeroing the description leaves the mip slice at 0, so rendering goes to the largest level.
      // The lower ones are filled by GenerateMips.
      D3D11_RENDER_TARGET_VIEW_DESC view = {};
      view.Format = static_cast<DXGI_FORMAT>(viewFormats[i]);
      if (dimension == 3) {
        view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
        // The view spans all slices of the volume.
        view.Texture3D.WSize = static_cast<UINT>(depth);
      } else if (dimension == 4) {
        view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
        view.Texture2DArray.FirstArraySlice = static_cast<UINT>(face);
        view.Texture2DArray.ArraySize = 1;
      } else {
        view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
      }
      ID3D11RenderTargetView* made = nullptr;
      if (FAILED(device->CreateRenderTargetView(texture, &view, &made))) made = nullptr;
      (face == 0 ? surface->targetViews[i] : surface->otherFaceViews[face - 1][i]) = made;
      SetD3D11DebugName(made, name);
    }
  }
  // Builds a view over the whole mip chain in the given format, with one reference that the caller
  // must store or release, or null on failure. It serves both the mip view and the view that
  // shaders sample.
  auto makeShaderView = [&](uint32_t viewFormat) {
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = static_cast<DXGI_FORMAT>(viewFormat);
    if (dimension == 3) {
      view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
      view.Texture3D.MipLevels = mipCount;
    } else if (dimension == 4) {
      view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
      view.TextureCube.MipLevels = mipCount;
    } else {
      view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      view.Texture2D.MipLevels = mipCount;
    }
    ID3D11ShaderResourceView* made = nullptr;
    if (FAILED(device->CreateShaderResourceView(texture, &view, &made))) made = nullptr;
    SetD3D11DebugName(made, name);
    return made;
  };
  // Mips are generated through a view in the plain format.
  if (mipCount > 1) surface->mipView = makeShaderView(formats.plain);
  if (randomWrite) {
    // Random writes go through the plain format (sRGB formats take none).
    D3D11_UNORDERED_ACCESS_VIEW_DESC view = {};
    view.Format = static_cast<DXGI_FORMAT>(formats.plain);
    if (dimension == 3) {
      view.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE3D;
      view.Texture3D.WSize = static_cast<UINT>(depth);
    } else if (dimension == 4) {
      // Direct3D has no cube form of a random-write view, so the six faces are exposed as the
      // slices of a 2D array.
      view.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
      view.Texture2DArray.ArraySize = 6;
    } else {
      view.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
    }
    ID3D11UnorderedAccessView* made = nullptr;
    if (FAILED(device->CreateUnorderedAccessView(texture, &view, &made))) made = nullptr;
    surface->writeView = made;
    SetD3D11DebugName(made, name);
  }
  if (textureId != 0) {
    // Sampling uses the surface's own format, so an sRGB surface is converted to linear when it is
    // read, whereas the mip view above is always plain.
    ID3D11ShaderResourceView* made = makeShaderView(own);
    surface->shaderView = made;
    // The texture table holds its own references.
    ReleaseTexture(textureId);
    // The record is filled only after ReleaseTexture has run for the same id. In the other order
    // that release would act on the new texture.
    D3D11TextureRecord& record = textures_[textureId];
    // The texture now has one reference for the surface and one for the table, and the sampled
    // view likewise, so each side can release its own.
    texture->AddRef();
    record.texture = texture;
    if (made != nullptr) made->AddRef();
    record.view = made;
    record.writeView = surface->writeView;
    record.dimension = dimension;
  }
  TargetSurfaceHandle handle = reinterpret_cast<TargetSurfaceHandle>(surface);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Makes a single-level 2D depth texture with up to two views: one for depth testing and one for
// sampling. As with colour surfaces, a failed texture returns null, while a failed view is only
// left null in the record.
TargetSurfaceHandle D3D11RenderDevice::CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                                int32_t width, int32_t height, int32_t depthFormat,
                                                                int32_t flags) {
  if (outHandle != nullptr) *outHandle = nullptr;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  ID3D11Device* device = Device();
  if (device == nullptr || caps.hasFramebufferObjects == 0 || width <= 0 || height <= 0 ||
      width > caps.maxRenderTextureSize || height > caps.maxRenderTextureSize)
    return nullptr;
  const int32_t level = GetD3D11RuntimeState().capabilityLevel;
  const bool shadowMap = (flags & kDepthFlagShadowMap) != 0;
  // The request for no depth view is honoured from level 5 on; on lower levels the view is made in
  // spite of the flag.
  const bool depthView = (flags & kDepthFlagNoDepthView) == 0 || level < 5;
  // Sampling needs an id to publish the texture under and at least level 3. Otherwise no shader
  // view is made and the texture table is not touched.
  const bool shaderView = textureId != 0 && level >= 3;
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  // With flags 8 the texture is 16-bit typeless on each level. With flags 0 it is 24-bit typeless
  // on level 4, so that depth and shader views can read it differently, and on level 2 the fixed
  // depth-stencil format, which only the depth view uses.
  desc.Format = static_cast<DXGI_FORMAT>(shadowMap ? d3d11::kFormatR16Typeless
                                                   : level >= 3 ? d3d11::kFormatR24G8Typeless
                                                                : d3d11::kFormatD24UnormS8Uint);
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = (depthView ? D3D11_BIND_DEPTH_STENCIL : 0) | (shaderView ? D3D11_BIND_SHADER_RESOURCE : 0);
  ID3D11Texture2D* texture = nullptr;
  const HRESULT created = device->CreateTexture2D(&desc, nullptr, &texture);
  if (FAILED(created) || texture == nullptr) {
    LogPrintf(d3d11::kSurfaceCreateFailedFormat, width, height, depthFormat, static_cast<unsigned>(created));
    LogPrintf("\n");
    return nullptr;
  }
  D3D11TargetSurface* surface = ORRERY_NEW(D3D11TargetSurface, kLabelDeviceObjects);
  surface->texture = texture;
  surface->width = width;
  surface->height = height;
  surface->samples = 1;
  surface->formatIndex = depthFormat;
  surface->depthSurface = true;
  surface->textureId = textureId;
  char name[64];
  std::snprintf(name, sizeof(name), "depth surface %dx%d", width, height);
  SetD3D11DebugName(texture, name);
  if (depthView) {
    D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
    // The view gives the typeless bits a depth meaning: 16-bit depth for a shadow map, else 24-bit
    // depth with 8-bit stencil. It must match the texture format chosen above.
    view.Format = static_cast<DXGI_FORMAT>(shadowMap ? d3d11::kFormatD16Unorm : d3d11::kFormatD24UnormS8Uint);
    view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    ID3D11DepthStencilView* made = nullptr;
    if (FAILED(device->CreateDepthStencilView(texture, &view, &made))) made = nullptr;
    surface->depthView = made;
    SetD3D11DebugName(made, name);
  }
  if (shaderView) {
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    // The same bits are read here as a plain number between 0 and 1. In the 24-bit form the X8
    // part is the stencil, which this view does not deliver.
    view.Format = static_cast<DXGI_FORMAT>(shadowMap ? d3d11::kFormatR16Unorm : d3d11::kFormatR24UnormX8Typeless);
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = 1;
    ID3D11ShaderResourceView* made = nullptr;
    if (FAILED(device->CreateShaderResourceView(texture, &view, &made))) made = nullptr;
    surface->shaderView = made;
    SetD3D11DebugName(made, name);
    ReleaseTexture(textureId);
    D3D11TextureRecord& record = textures_[textureId];
    // As for colour textures, the table takes a reference of its own beside the surface's.
    texture->AddRef();
    record.texture = texture;
    if (made != nullptr) made->AddRef();
    record.view = made;
    record.dimension = 2;
    // Shadow maps are sampled with comparison.
    if (shadowMap) record.sampler.flags |= kD3D11SamplerComparison;
  }
  TargetSurfaceHandle handle = reinterpret_cast<TargetSurfaceHandle>(surface);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Gives up the surface's own references and clears its fields, but does not free the record.
// Releasing the texture first is harmless, because each view holds its resource until the view
// itself goes.
void D3D11RenderDevice::ReleaseSurface(D3D11TargetSurface& surface) {
  ReleaseInto<ID3D11Resource>(surface.texture);
  for (auto& pair : surface.otherFaceViews) {
    ReleaseInto<ID3D11RenderTargetView>(pair[0]);
    ReleaseInto<ID3D11RenderTargetView>(pair[1]);
  }
  ReleaseInto<ID3D11ShaderResourceView>(surface.mipView);
  ReleaseInto<ID3D11UnorderedAccessView>(surface.writeView);
  ReleaseInto<ID3D11ShaderResourceView>(surface.shaderView);
  ReleaseInto<ID3D11RenderTargetView>(surface.targetViews[0]);
  ReleaseInto<ID3D11RenderTargetView>(surface.targetViews[1]);
  ReleaseInto<ID3D11DepthStencilView>(surface.depthView);
}

// Ends the life of the surface and clears the caller's handle. The order is fixed: unbind, give up
// the table's texture, release the interfaces, then delete the record.
void D3D11RenderDevice::DestroyTargetSurface(TargetSurfaceHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  D3D11TargetSurface* surface = reinterpret_cast<D3D11TargetSurface*>(*handle);
  *handle = nullptr;
  // The surface may sit in several colour slots; each hit is reported, but the unbinding below is
  // done once.
  bool bound = false;
  for (int32_t i = 0; i < boundColourCount_; ++i) {
    if (boundColour_[i] == surface) {
      ReportError(d3d11::kBoundSurfaceDestroyedText, 0, __FILE__, __LINE__, kReportError);
      bound = true;
    }
  }
  if (boundDepth_ == surface) {
    ReportError(d3d11::kBoundSurfaceDestroyedText, 0, __FILE__, __LINE__, kReportError);
    bound = true;
  }
  // This drops the whole binding, not just this surface, and goes back to the back buffer. It must
  // come before the release, because BindSurfaces may still generate mips through this surface's
  // mipView.
  if (bound) BindSurfaces(0, nullptr, nullptr, true);
  if (surface->textureId != 0) ReleaseTexture(surface->textureId);
  ReleaseSurface(*surface);
  ORRERY_DELETE(surface, kLabelDeviceObjects);
}

// The mask keeps the low three bits: a word of 18 gives face 2. The values 6 and 7 that it lets
// through are brought down to 5 in BindSurfaces.
void D3D11RenderDevice::BindTargetSurfaces(int32_t count, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                           int32_t, int32_t faceAndFlags) {
  // Render textures bind one level (the first); the word's face picks a
  // cube's face (0-5), its higher bits are flags this device has no use for.
  BindTargetSurfacesSimple(count, color, depth, faceAndFlags & 7);
}

void D3D11RenderDevice::BindTargetSurfacesSimple(int32_t count, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                                 int32_t face) {
  D3D11TargetSurface* colour[4] = {nullptr, nullptr, nullptr, nullptr};
  // The local array holds four surfaces, so the count is clamped to 0-4 before the copy. With a
  // null color array the entries stay null, and BindSurfaces then takes the count as 0.
  count = count < 0 ? 0 : count > 4 ? 4 : count;
  for (int32_t i = 0; i < count && color != nullptr; ++i) colour[i] = reinterpret_cast<D3D11TargetSurface*>(color[i]);
  BindSurfaces(count, colour, reinterpret_cast<D3D11TargetSurface*>(depth), false, face);
}

// The one place where targets change. It skips a repeated binding unless force is set, makes the
// mips of the outgoing surface, remembers the new binding, and then binds the back buffer,
// nothing, or the views with the random-write slots behind them.
void D3D11RenderDevice::BindSurfaces(int32_t count, D3D11TargetSurface* const* colour, D3D11TargetSurface* depth,
                                     bool force, int32_t face) {
  // Without a first colour surface the others are dropped too, since the first one gives the
  // target size.
  if (colour == nullptr || colour[0] == nullptr) count = 0;
  face = face < 0 ? 0 : face > 5 ? 5 : face;
  // The requested sRGB writing and the face take part in the comparison because each selects other
  // views of the same surfaces.
  bool same = !force && bindingRemembered_ && count == boundColourCount_ && depth == boundDepth_ &&
              bindingSrgb_ == srgbWriteRequested_ && face == boundFace_;
  for (int32_t i = 0; same && i < count; ++i) same = colour[i] == boundColour_[i];
  if (same) {
    // The first colour surface's size is still reported.
    if (count > 0) SetTargetSize(colour[0]->width, colour[0]->height);
    return;
  }
  // Mips of the surface that was first are made once another replaces it.
  D3D11TargetSurface* previousFirst = boundColourCount_ > 0 ? boundColour_[0] : nullptr;
  // This has to run before boundColour_ is overwritten. Only slot 0 is looked at, and binding
  // another face of the same cube makes no mips, as the surface is still the first one.
  if (previousFirst != nullptr && previousFirst->mipView != nullptr && (count == 0 || colour[0] != previousFirst) &&
      Context() != nullptr)
    Context()->GenerateMips(static_cast<ID3D11ShaderResourceView*>(previousFirst->mipView));
  bindingRemembered_ = true;
  bindingSrgb_ = srgbWriteRequested_;
  boundColourCount_ = count;
  // ClearShaderWriteBindings passes boundColour_ itself as colour. The copy then writes each used
  // entry onto itself, which keeps it intact.
  for (int32_t i = 0; i < 4; ++i) boundColour_[i] = i < count ? colour[i] : nullptr;
  boundDepth_ = depth;
  boundFace_ = face;
  if (count == 0 && depth == nullptr) {
    BindBackBuffer();
    return;
  }
  // Both a first colour surface and a depth surface are needed; with only
  // one of them nothing is bound (the binding is remembered).
  if (count == 0 || depth == nullptr) return;
  ID3D11DeviceContext* context = Context();
  if (context == nullptr) return;
  // Direct3D 11 does not allow a texture to be read by a shader and written as a target at once,
  // so the new targets are taken out of the texture slots first.
  for (int32_t i = 0; i < count; ++i)
    if (colour[i]->textureId != 0) UnbindTextureEverywhere(colour[i]->textureId);
  if (depth->textureId != 0) UnbindTextureEverywhere(depth->textureId);
  ID3D11RenderTargetView* views[4] = {};
  for (int32_t i = 0; i < count; ++i) {
    // View 0 has the surface's own format. An sRGB surface with sRGB writing requested uses 0;
    // with it off it uses 1, the plain view. A plain surface with sRGB writing on also uses 1, its
    // sRGB view.
    const int32_t which = colour[i]->srgbSurface == srgbWriteRequested_ ? 0 : 1;
    // Face 3 of a cube is found at otherFaceViews[2]. Surfaces that are not cubes ignore the face.
    void* view = colour[i]->dimension == 4 && face > 0 ? colour[i]->otherFaceViews[face - 1][which]
                                                        : colour[i]->targetViews[which];
    views[i] = static_cast<ID3D11RenderTargetView*>(view);
  }
  srgbWriteApplied_ = srgbWriteRequested_;
  // Colour targets and random-write views share one row of output slots. With no write slot in use
  // highestWriteSlot_ is -1, and the plain call below is taken.
  if (highestWriteSlot_ >= count) {
    // Random-write slots follow the colour targets; a slot below the
    // colour count is hidden by them (the count never goes negative).
    ID3D11UnorderedAccessView* writeViews[4] = {};
    const UINT first = static_cast<UINT>(count);
    // With 2 colour targets and a highest write slot of 3, first is 2 and the count is 2, covering
    // slots 2 and 3. As count is at least 1 here, no more than three entries are filled.
    const UINT writeCount = static_cast<UINT>(highestWriteSlot_ - count + 1);
    for (UINT i = 0; i < writeCount; ++i) {
      const int32_t slot = count + static_cast<int32_t>(i);
      const D3D11TextureRecord* record = writeTextures_[slot] != 0 ? TextureRecordOf(writeTextures_[slot]) : nullptr;
      // A structured buffer without a random-write view (level 4, draw
      // arguments) leaves its slot empty.
      const D3D11StructuredBuffer* buffer = writeBuffers_[slot] != 0 ? StructuredBufferOf(writeBuffers_[slot]) : nullptr;
      void* view = record != nullptr ? record->writeView : buffer != nullptr ? buffer->writeView : nullptr;
      writeViews[i] = static_cast<ID3D11UnorderedAccessView*>(view);
    }
    // An initial count of 0 resets the hidden counter of append and counter buffers at each
    // binding; other views ignore it.
    const UINT initialCounts[4] = {0, 0, 0, 0};
    context->OMSetRenderTargetsAndUnorderedAccessViews(static_cast<UINT>(count), views,
                                                       static_cast<ID3D11DepthStencilView*>(depth->depthView), first,
                                                       writeCount, writeViews, initialCounts);
  } else {
    context->OMSetRenderTargets(static_cast<UINT>(count), views,
                                static_cast<ID3D11DepthStencilView*>(depth->depthView));
  }
  boundColourView_ = views[0];
  boundDepthView_ = depth->depthView;
  SetTargetSize(colour[0]->width, colour[0]->height);
  blendApplied_ = false;
  ++targetSwitches_;
}

// Gives null for an index outside the bound count, and so for each index while the back buffer is
// bound. The handle is the device's remembered one, with no ownership passed on.
TargetSurfaceHandle D3D11RenderDevice::GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) {
  TargetSurfaceHandle handle = index >= 0 && index < boundColourCount_
                                   ? reinterpret_cast<TargetSurfaceHandle>(boundColour_[index])
                                   : nullptr;
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

TargetSurfaceHandle D3D11RenderDevice::GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) {
  TargetSurfaceHandle handle = reinterpret_cast<TargetSurfaceHandle>(boundDepth_);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Compares the Direct3D resource and not a texture id, so it also finds surfaces made without an
// id.
bool D3D11RenderDevice::IsBoundColourTexture(const void* texture) const {
  // Only a binding that reached Direct3D (a colour and a depth surface).
  if (texture == nullptr || boundDepth_ == nullptr) return false;
  for (int32_t i = 0; i < boundColourCount_; ++i)
    if (boundColour_[i] != nullptr && boundColour_[i]->texture == texture) return true;
  return false;
}

// Random-write bindings: slots 0-3 only (scripts choose the slot; the
// tables hold four), others refused with one report.
void D3D11RenderDevice::BindShaderWriteTexture(int32_t slot, int32_t textureId) {
  if (slot < 0 || slot >= 4) {
    ReportError(FormatString(d3d11::kWriteSlotRefusedFormat, slot).CStr(), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  // A slot holds either a texture or a buffer, so setting one clears the other. BindSurfaces reads
  // both tables when it sets the targets.
  writeTextures_[slot] = textureId;
  writeBuffers_[slot] = 0;
  // The mark only rises here: slot 3 followed by slot 1 leaves it at 3. ClearShaderWriteBindings
  // is what takes it back to -1.
  if (slot > highestWriteSlot_) highestWriteSlot_ = slot;
}

void D3D11RenderDevice::BindShaderWriteBuffer(int32_t slot, StructuredBufferHandle buffer) {
  if (slot < 0 || slot >= 4) {
    ReportError(FormatString(d3d11::kWriteSlotRefusedFormat, slot).CStr(), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  // Recorded; the buffer's view is bound with the targets.
  writeBuffers_[slot] = buffer;
  writeTextures_[slot] = 0;
  if (slot > highestWriteSlot_) highestWriteSlot_ = slot;
}

// Empties both tables and, if a slot was in use, binds the current targets again. The mark is read
// into inUse before its reset, and the reset comes before BindSurfaces so that it takes the branch
// without write views. Force is needed because the surfaces themselves have not changed.
void D3D11RenderDevice::ClearShaderWriteBindings() {
  const bool inUse = highestWriteSlot_ >= 0;
  for (int32_t slot = 0; slot < 4; ++slot) {
    writeTextures_[slot] = 0;
    writeBuffers_[slot] = 0;
  }
  highestWriteSlot_ = -1;
  // The targets again without random-write views (the back buffer when
  // nothing is bound).
  if (inUse) BindSurfaces(boundColourCount_, boundColour_, boundDepth_, true, boundFace_);
}

}  // namespace orrery
