// Copies out of the bound colour target: the resolve of multisampled
// targets into a cache of single-sample textures, the framebuffer copy
// into a render texture (texel copies between formats of equal width),
// the depth copy of ResolveTargetSurface, and read-back into memory (the
// buffer form: four bytes R, G, B, A per pixel; the image form: images of
// format 5 or 3 at an offset). Rows are measured from the bottom, as the
// rest of the program measures them; Direct3D's rows run top-down, so
// every box is flipped.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11FormatBits.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GpuProgram.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "texture/ImageBuffer.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

void Report(const LabeledString& text) { ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError); }

// The view format of a typeless colour format (the resolve needs a typed
// one): the sRGB or the plain form.
uint32_t TypedFormat(uint32_t format, bool srgb) {
  if (format == d3d11::kFormatR8G8B8A8Typeless) return srgb ? d3d11::kFormatR8G8B8A8UnormSrgb : d3d11::kFormatR8G8B8A8Unorm;
  if (format == d3d11::kFormatR16G16B16A16Typeless) return d3d11::kFormatR16G16B16A16Float;
  return format;
}

}  // namespace

D3D11ResolveEntry* D3D11RenderDevice::ResolveInto(void* source, int32_t width, int32_t height, uint32_t format,
                                                  bool srgb) {
  ID3D11Device* device = Device();
  ID3D11DeviceContext* context = Context();
  if (device == nullptr || context == nullptr || source == nullptr) return nullptr;
  ++resolveTick_;
  D3D11ResolveEntry* entry = nullptr;
  for (D3D11ResolveEntry& candidate : resolveCache_)
    if (candidate.texture != nullptr && candidate.width == width && candidate.height == height &&
        candidate.format == format && candidate.srgb == srgb)
      entry = &candidate;
  if (entry == nullptr) {
    // A free entry, else the one used longest ago.
    for (D3D11ResolveEntry& candidate : resolveCache_)
      if (entry == nullptr && candidate.texture == nullptr) entry = &candidate;
    if (entry == nullptr) {
      entry = &resolveCache_[0];
      for (D3D11ResolveEntry& candidate : resolveCache_)
        if (candidate.tick < entry->tick) entry = &candidate;
    }
    if (entry->view != nullptr) static_cast<ID3D11ShaderResourceView*>(entry->view)->Release();
    if (entry->texture != nullptr) static_cast<ID3D11Texture2D*>(entry->texture)->Release();
    *entry = D3D11ResolveEntry{};
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = static_cast<DXGI_FORMAT>(format);
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* texture = nullptr;
    const HRESULT created = device->CreateTexture2D(&desc, nullptr, &texture);
    if (FAILED(created) || texture == nullptr) {
      LogPrintf(d3d11::kResolveCreateFailedFormat, width, height, format, static_cast<unsigned>(created));
      LogPrintf("\n");
      return nullptr;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    viewDesc.Format = static_cast<DXGI_FORMAT>(TypedFormat(format, srgb));
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipLevels = 1;
    ID3D11ShaderResourceView* view = nullptr;
    if (FAILED(device->CreateShaderResourceView(texture, &viewDesc, &view)) || view == nullptr) {
      LogPrintf(d3d11::kResolveCreateFailedFormat, width, height, format, 0u);
      LogPrintf("\n");
      texture->Release();
      return nullptr;
    }
    char name[64];
    std::snprintf(name, sizeof(name), "resolve %dx%d", width, height);
    SetD3D11DebugName(texture, name);
    SetD3D11DebugName(view, name);
    entry->width = width;
    entry->height = height;
    entry->format = format;
    entry->srgb = srgb;
    entry->texture = texture;
    entry->view = view;
  }
  entry->tick = resolveTick_;
  context->ResolveSubresource(static_cast<ID3D11Texture2D*>(entry->texture), 0, static_cast<ID3D11Resource*>(source),
                              0, static_cast<DXGI_FORMAT>(TypedFormat(format, srgb)));
  return entry;
}

void D3D11RenderDevice::ReleaseResolveCache() {
  for (D3D11ResolveEntry& entry : resolveCache_) {
    if (entry.view != nullptr) static_cast<ID3D11ShaderResourceView*>(entry.view)->Release();
    if (entry.texture != nullptr) static_cast<ID3D11Texture2D*>(entry.texture)->Release();
    entry = D3D11ResolveEntry{};
  }
}

void* D3D11RenderDevice::SingleSampleSourceTexture(uint32_t* format, int32_t* width, int32_t* height, void** view) {
  RebindTargetsForSrgbWrite();
  const D3D11TargetSurface& surface = boundColourCount_ > 0 && boundColour_[0] != nullptr ? *boundColour_[0]
                                                                                          : backColour_;
  if (view != nullptr) *view = nullptr;
  if (surface.texture == nullptr) return nullptr;
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  static_cast<ID3D11Resource*>(surface.texture)->GetType(&dimension);
  if (dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D) return nullptr;
  D3D11_TEXTURE2D_DESC desc;
  static_cast<ID3D11Texture2D*>(surface.texture)->GetDesc(&desc);
  *format = static_cast<uint32_t>(desc.Format);
  *width = static_cast<int32_t>(desc.Width);
  *height = static_cast<int32_t>(desc.Height);
  if (desc.SampleDesc.Count <= 1) {
    // A cube's or a volume's view is no 2D view of the target.
    if (view != nullptr && desc.ArraySize == 1) *view = surface.shaderView;
    return surface.texture;
  }
  D3D11ResolveEntry* entry = ResolveInto(surface.texture, *width, *height, *format, surface.srgbSurface);
  if (entry == nullptr) return nullptr;
  if (view != nullptr) *view = entry->view;
  return entry->texture;
}

bool D3D11RenderDevice::MapTargetRectangle(int32_t x, int32_t y, int32_t width, int32_t height, void** staging,
                                           const uint8_t** rows, uint32_t* pitch) {
  *staging = nullptr;
  ID3D11Device* device = Device();
  ID3D11DeviceContext* context = Context();
  if (device == nullptr || context == nullptr) return false;
  uint32_t format = 0;
  int32_t targetWidth = 0, targetHeight = 0;
  // The format and the rectangle are checked before anything is resolved.
  {
    const D3D11TargetSurface& surface = boundColourCount_ > 0 && boundColour_[0] != nullptr ? *boundColour_[0]
                                                                                            : backColour_;
    if (surface.texture == nullptr) return false;
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    static_cast<ID3D11Resource*>(surface.texture)->GetType(&dimension);
    if (dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D) return false;
    D3D11_TEXTURE2D_DESC desc;
    static_cast<ID3D11Texture2D*>(surface.texture)->GetDesc(&desc);
    // A cube face is a slice of an array: not read back.
    if (desc.ArraySize != 1) return false;
    format = static_cast<uint32_t>(desc.Format);
    targetWidth = static_cast<int32_t>(desc.Width);
    targetHeight = static_cast<int32_t>(desc.Height);
  }
  if (!d3d11::IsReadBackFormat(format)) {
    Report(FormatString(d3d11::kReadbackFormatRefusedFormat, format));
    return false;
  }
  // Direct3D leaves a copy box outside the source undefined: refused here.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > targetWidth - x || height > targetHeight - y) {
    Report(FormatString(d3d11::kReadbackRectangleRefusedFormat, x, y, width, height, targetWidth, targetHeight));
    return false;
  }
  void* source = SingleSampleSourceTexture(&format, &targetWidth, &targetHeight);
  if (source == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* copy = nullptr;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &copy)) || copy == nullptr) return false;
  const D3D11_BOX box = {static_cast<UINT>(x), static_cast<UINT>(targetHeight - y - height), 0,
                         static_cast<UINT>(x + width), static_cast<UINT>(targetHeight - y), 1};
  context->CopySubresourceRegion(copy, 0, 0, 0, 0, static_cast<ID3D11Resource*>(source), 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (FAILED(context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped)) || mapped.pData == nullptr) {
    copy->Release();
    return false;
  }
  *staging = copy;
  *rows = static_cast<const uint8_t*>(mapped.pData);
  *pitch = mapped.RowPitch;
  return true;
}

void D3D11RenderDevice::UnmapTargetRectangle(void* staging) {
  if (staging == nullptr) return;
  Context()->Unmap(static_cast<ID3D11Texture2D*>(staging), 0);
  static_cast<ID3D11Texture2D*>(staging)->Release();
}

bool D3D11RenderDevice::CopyPixelsToImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                          ImageReference* image) {
  // The destination is a packed block of width x height pixels of R, G, B,
  // A, its first row the rectangle's bottom row.
  if (image == nullptr) return false;
  void* staging = nullptr;
  const uint8_t* rows = nullptr;
  uint32_t pitch = 0;
  if (!MapTargetRectangle(x, y, width, height, &staging, &rows, &pitch)) return false;
  auto* out = reinterpret_cast<uint8_t*>(image);
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(out + static_cast<int64_t>(height - 1 - row) * width * 4, rows + static_cast<size_t>(row) * pitch,
                static_cast<size_t>(width) * 4);
  UnmapTargetRectangle(staging);
  return true;
}

bool D3D11RenderDevice::CopyPixelsToTextureImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                                 void* destination, int32_t destinationX, int32_t destinationY) {
  auto* image = static_cast<ImageReference*>(destination);
  if (image == nullptr) return false;
  const int32_t bytes = image->format == 5 ? 4 : image->format == 3 ? 3 : 0;
  // An image of another format receives nothing (still true once mapped);
  // a destination rectangle outside the image is refused.
  if (bytes != 0 && (image->pixels == nullptr || destinationX < 0 || destinationY < 0 || width <= 0 || height <= 0 ||
                     width > image->width - destinationX || height > image->height - destinationY ||
                     image->rowBytes < image->width * bytes)) {
    Report(FormatString(d3d11::kReadbackDestinationRefusedFormat, image->width, image->height, destinationX,
                        destinationY, width, height));
    return false;
  }
  void* staging = nullptr;
  const uint8_t* rows = nullptr;
  uint32_t pitch = 0;
  if (!MapTargetRectangle(x, y, width, height, &staging, &rows, &pitch)) return false;
  for (int32_t row = 0; bytes != 0 && row < height; ++row) {
    const uint8_t* source = rows + static_cast<size_t>(row) * pitch;
    uint8_t* out = image->pixels + static_cast<int64_t>(destinationY + height - 1 - row) * image->rowBytes +
                   static_cast<int64_t>(destinationX) * bytes;
    for (int32_t column = 0; column < width; ++column) {
      const uint8_t* rgba = source + 4 * column;
      if (bytes == 4) {
        // Image format 5 holds A, R, G, B.
        out[4 * column + 0] = rgba[3];
        out[4 * column + 1] = rgba[0];
        out[4 * column + 2] = rgba[1];
        out[4 * column + 3] = rgba[2];
      } else {
        out[3 * column + 0] = rgba[0];
        out[3 * column + 1] = rgba[1];
        out[3 * column + 2] = rgba[2];
      }
    }
  }
  UnmapTargetRectangle(staging);
  return true;
}

void D3D11RenderDevice::CopyFramebufferToTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle,
                                                       int32_t x, int32_t y, int32_t width, int32_t height) {
  ID3D11DeviceContext* context = Context();
  auto* destination = reinterpret_cast<D3D11TargetSurface*>(color);
  if (context == nullptr || destination == nullptr || destination->texture == nullptr) return;
  uint32_t format = 0;
  int32_t targetWidth = 0, targetHeight = 0;
  void* sourceView = nullptr;
  void* source = SingleSampleSourceTexture(&format, &targetWidth, &targetHeight, &sourceView);
  if (source == nullptr || source == destination->texture) return;
  // Direct3D leaves a box outside the source or the destination undefined:
  // the copy is clipped to both.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  if (width > targetWidth - x) width = targetWidth - x;
  if (height > targetHeight - y) height = targetHeight - y;
  if (width > destination->width) width = destination->width;
  if (height > destination->height) height = destination->height;
  if (width <= 0 || height <= 0) return;
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  static_cast<ID3D11Resource*>(destination->texture)->GetType(&dimension);
  uint32_t destinationFormat = 0;
  if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    D3D11_TEXTURE2D_DESC desc;
    static_cast<ID3D11Texture2D*>(destination->texture)->GetDesc(&desc);
    destinationFormat = static_cast<uint32_t>(desc.Format);
  }
  const int32_t bits = d3d11::DxgiFormatBitsPerPixel(format);
  if (bits == 0 || bits != d3d11::DxgiFormatBitsPerPixel(destinationFormat)) {
    // Direct3D copies texels only between formats of one width: others
    // are drawn as a textured quad, which converts each texel.
    CopyFramebufferByQuad(*destination, sourceView, targetWidth, targetHeight, x, y, width, height);
    return;
  }
  const D3D11_BOX box = {static_cast<UINT>(x), static_cast<UINT>(targetHeight - y - height), 0,
                         static_cast<UINT>(x + width), static_cast<UINT>(targetHeight - y), 1};
  context->CopySubresourceRegion(static_cast<ID3D11Resource*>(destination->texture), 0, 0, 0, 0,
                                 static_cast<ID3D11Resource*>(source), 0, &box);
}

void D3D11RenderDevice::CopyFramebufferByQuad(D3D11TargetSurface& destination, void* sourceView, int32_t sourceWidth,
                                              int32_t sourceHeight, int32_t x, int32_t y, int32_t width,
                                              int32_t height) {
  ID3D11DeviceContext* context = Context();
  const int32_t which = destination.srgbSurface == srgbWriteRequested_ ? 0 : 1;
  auto* targetView = static_cast<ID3D11RenderTargetView*>(destination.targetViews[which]);
  void* sampler = SamplerForKey(D3D11SamplerKey{0.0f, 0, 1, 1, 0});  // point sampling, clamped
  if (context == nullptr || targetView == nullptr || sourceView == nullptr || sampler == nullptr ||
      sourceWidth <= 0 || sourceHeight <= 0) {
    // A depth-format destination has no colour view; a cube or volume
    // target no 2D view to sample.
    LogPrintf(d3d11::kCopyQuadRefusedFormat, destination.width, destination.height);
    LogPrintf("\n");
    return;
  }
  // What the draw changes and puts back: viewport, scissor, the targets,
  // the matrices and the projection's flip, the render states, the
  // fixed-function state and fog, unit 0's texture matrix.
  int32_t viewport[4], scissor[4];
  std::memcpy(viewport, viewport_, sizeof(viewport));
  std::memcpy(scissor, scissor_, sizeof(scissor));
  const bool scissorWasOn = scissorEnabled_;
  D3D11TargetSurface* colour[4];
  std::copy(std::begin(boundColour_), std::end(boundColour_), colour);
  const int32_t colourCount = boundColourCount_;
  D3D11TargetSurface* depth = boundDepth_;
  const int32_t face = boundFace_;
  const bool flipped = projectionFlipped_;
  const bool wireframe = wireframe_;
  DeviceMatrixSnapshot matrices;
  matrices.Capture(*this);
  const d3d11::FixedFunctionState fixed = fixed_;
  const int32_t fogMode = GetFogMode(), fogModeSet = fogModeSet_;
  const BlendStateHandle blend = appliedBlend_;
  const float alphaReference = alphaReference_[0];
  const DepthStateDesc* depthState = currentDepth_;
  const RasterStateDesc* rasterState = currentRaster_;
  float textureMatrix[16];
  std::memcpy(textureMatrix, textureMatrices_[0], sizeof(textureMatrix));

  // The destination alone (no depth surface), its corner as large as the
  // copied rectangle: the pixels the texel copy of equal formats writes.
  context->OMSetRenderTargets(1, &targetView, nullptr);
  boundColourView_ = targetView;
  boundDepthView_ = nullptr;
  SetViewport(0, 0, width, height);
  DisableScissor();
  SetFlipProjectionY(false);
  SetLineFillMode(false);
  static constexpr BlendStateDesc kOpaque{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd,
                                          kColorWriteAll, kCompareOff, 0};
  static constexpr DepthStateDesc kNoDepth{0, {0, 0, 0}, kCompareAlways};
  static constexpr RasterStateDesc kNoCulling{0, 0.0f, 0.0f};
  SetBlendState(CreateBlendState(&kOpaque), 0.0f);
  SetDepthState(CreateDepthState(&kNoDepth));
  SetRasterState(CreateRasterState(&kNoCulling));
  // No programs: one texture stage that takes the source's texel, unlit
  // and unfogged. The next pass sets its own programs again.
  D3D11DrawState& state = ProgramDrawState();
  std::fill(std::begin(state.programs), std::end(state.programs), nullptr);
  fixed_.SetLightingState(false, false, 0);
  TextureCombinerStage stage;
  stage.colorCombiner = MakeCombinerWord(1, kCombinerTexture, kCombinerReplace, kCombinerPrevious);
  stage.alphaCombiner =
      MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerReplace, kCombinerPrevious | kCombinerAlphaBit);
  fixed_.ApplyStages(1, &stage, nullptr);
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  SetTexCoordTransform(0, 2, 0, true, kIdentity);
  SetFogMode(0);
  fogModeSet_ = 0;
  auto* view = static_cast<ID3D11ShaderResourceView*>(sourceView);
  context->PSSetShaderResources(0, 1, &view);
  context->PSSetSamplers(0, 1, reinterpret_cast<ID3D11SamplerState* const*>(&sampler));
  boundTextures_[kGpuProgramFragment][0] = -1;
  boundSamplers_[kGpuProgramFragment][0] = -1;
  boundSamplerObjects_[kGpuProgramFragment][0] = sampler;

  LoadUnitOrthoMatrix(*this);
  // The quad's bottom edge (y 0) shows the rectangle's bottom row, which
  // Direct3D's top-down rows put at H - y.
  const float w = static_cast<float>(sourceWidth), h = static_cast<float>(sourceHeight);
  const float left = static_cast<float>(x) / w, right = static_cast<float>(x + width) / w;
  const float bottom = static_cast<float>(sourceHeight - y) / h;
  const float top = static_cast<float>(sourceHeight - y - height) / h;
  BeginRecordedPrimitives(kTopologyQuads);
  SetRecordedTexCoord(0, left, bottom, 0.0f);
  AddRecordedVertex(0.0f, 0.0f, 0.0f);
  SetRecordedTexCoord(0, right, bottom, 0.0f);
  AddRecordedVertex(1.0f, 0.0f, 0.0f);
  SetRecordedTexCoord(0, right, top, 0.0f);
  AddRecordedVertex(1.0f, 1.0f, 0.0f);
  SetRecordedTexCoord(0, left, top, 0.0f);
  AddRecordedVertex(0.0f, 1.0f, 0.0f);
  EndRecordedPrimitives();

  ID3D11ShaderResourceView* none = nullptr;
  context->PSSetShaderResources(0, 1, &none);
  BindSurfaces(colourCount, colour, depth, true, face);
  SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  if (scissorWasOn) SetScissorRect(scissor[0], scissor[1], scissor[2], scissor[3]);
  std::memcpy(scissor_, scissor, sizeof(scissor));
  SetFlipProjectionY(flipped);
  matrices.Restore(*this);
  SetLineFillMode(wireframe);
  fixed_ = fixed;
  std::memcpy(textureMatrices_[0], textureMatrix, sizeof(textureMatrix));
  SetFogMode(fogMode);
  fogModeSet_ = fogModeSet;
  if (blend != nullptr) SetBlendState(blend, alphaReference);
  SetDepthState(reinterpret_cast<DepthStateHandle>(depthState));
  SetRasterState(reinterpret_cast<RasterStateHandle>(rasterState));
}

void D3D11RenderDevice::ResolveTargetSurface(TargetSurfaceHandle color, TargetSurfaceHandle) {
  // The bound depth surface's texture into the texture of the given
  // surface's id.
  ID3D11DeviceContext* context = Context();
  const auto* surface = reinterpret_cast<const D3D11TargetSurface*>(color);
  if (context == nullptr || surface == nullptr || surface->textureId == 0) return;
  const D3D11TextureRecord* record = TextureRecordOf(surface->textureId);
  if (record == nullptr || record->texture == nullptr || boundDepth_ == nullptr || boundDepth_->texture == nullptr ||
      record->texture == boundDepth_->texture)
    return;
  // Direct3D copies whole resources only between equal sizes and formats
  // of one family; anything else would be dropped silently, so it is not
  // asked.
  D3D11_RESOURCE_DIMENSION into = D3D11_RESOURCE_DIMENSION_UNKNOWN, from = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  static_cast<ID3D11Resource*>(record->texture)->GetType(&into);
  static_cast<ID3D11Resource*>(boundDepth_->texture)->GetType(&from);
  if (into != D3D11_RESOURCE_DIMENSION_TEXTURE2D || from != D3D11_RESOURCE_DIMENSION_TEXTURE2D) return;
  D3D11_TEXTURE2D_DESC intoDesc, fromDesc;
  static_cast<ID3D11Texture2D*>(record->texture)->GetDesc(&intoDesc);
  static_cast<ID3D11Texture2D*>(boundDepth_->texture)->GetDesc(&fromDesc);
  if (intoDesc.Width != fromDesc.Width || intoDesc.Height != fromDesc.Height || intoDesc.Format != fromDesc.Format ||
      intoDesc.SampleDesc.Count != fromDesc.SampleDesc.Count || intoDesc.MipLevels != fromDesc.MipLevels ||
      intoDesc.ArraySize != fromDesc.ArraySize)
    return;
  context->CopyResource(static_cast<ID3D11Resource*>(record->texture),
                        static_cast<ID3D11Resource*>(boundDepth_->texture));
}

}  // namespace orrery
