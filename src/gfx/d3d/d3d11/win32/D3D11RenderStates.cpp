// Render-state descriptions as stable handles, the immutable Direct3D
// state objects built once per distinct combination, and the context
// calls made only when the applied object changes; viewport, scissor and
// clears.
#include <cstdio>
#include <cstring>

#include "gfx/d3d/d3d11/D3D11StateObjects.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

// The runtime state keeps its device and context as untyped pointers, so these helpers cast them
// back. They read the pointer afresh on each call and take no reference. Callers here test the
// result for null before using it.
ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

// D3D11BlendFieldsFor does the translation and returns plain numbers that already hold Direct3D
// enum values, which is why the code below only casts. A missing device or a failed creation gives
// null, and the caller stores that as it is.
void* BuildBlendObject(const BlendStateDesc& desc) {
  ID3D11Device* device = Device();
  if (device == nullptr) return nullptr;
  const D3D11BlendFields fields = D3D11BlendFieldsFor(desc);
  D3D11_BLEND_DESC blend = {};
  blend.AlphaToCoverageEnable = fields.alphaToCoverage ? TRUE : FALSE;
  blend.IndependentBlendEnable = fields.independentBlend ? TRUE : FALSE;
  // Only slot 0 is filled. While IndependentBlendEnable is false, Direct3D applies this slot to
  // every bound render target.
  D3D11_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[0];
  target.BlendEnable = fields.blendEnable ? TRUE : FALSE;
  target.SrcBlend = static_cast<D3D11_BLEND>(fields.sourceBlend);
  target.DestBlend = static_cast<D3D11_BLEND>(fields.destinationBlend);
  target.BlendOp = static_cast<D3D11_BLEND_OP>(fields.blendOp);
  target.SrcBlendAlpha = static_cast<D3D11_BLEND>(fields.sourceBlendAlpha);
  target.DestBlendAlpha = static_cast<D3D11_BLEND>(fields.destinationBlendAlpha);
  target.BlendOpAlpha = static_cast<D3D11_BLEND_OP>(fields.blendOpAlpha);
  target.RenderTargetWriteMask = fields.writeMask;
  ID3D11BlendState* object = nullptr;
  if (FAILED(device->CreateBlendState(&blend, &object))) return nullptr;
  char name[64];
  std::snprintf(name, sizeof(name), "blend %d %d", desc.sourceBlend, desc.destinationBlend);
  SetD3D11DebugName(object, name);
  return object;
}

}  // namespace

// The returned handle is the address of the map entry, so an entry must neither move nor be erased
// while a handle to it may still be in use. Descriptions with equal keys get the same handle,
// which lets SetBlendState detect a change by comparing handles alone. A null description gives a
// null handle.
BlendStateHandle D3D11RenderDevice::CreateBlendState(const BlendStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  // Only the low eight bits of the write mask count: 0x10F and 0x0F both become 0x0F and share one
  // entry. The stored copy is masked the same way below, so the record agrees with its key.
  const std::array<int32_t, 9> key = {desc->sourceBlend,        desc->destinationBlend, desc->sourceBlendAlpha,
                                      desc->destinationBlendAlpha, desc->blendOperation,   desc->blendOperationAlpha,
                                      desc->colorWriteMask & 0xFF, desc->alphaTestCompare, desc->alphaToCoverage};
  auto [entry, inserted] = blends_.try_emplace(key);
  if (inserted) {
    entry->second.desc = *desc;
    entry->second.desc.colorWriteMask &= 0xFF;
    entry->second.object = BuildBlendObject(entry->second.desc);
  }
  return reinterpret_cast<BlendStateHandle>(&entry->second);
}

// No Direct3D object is built here, because Direct3D 11 holds depth and stencil settings in one
// object. ApplyDepthStencilState builds it once both halves are known.
DepthStateHandle D3D11RenderDevice::CreateDepthState(const DepthStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  const std::array<int32_t, 2> key = {desc->depthWrite, desc->compareFunction};
  auto [entry, inserted] = depths_.try_emplace(key, D3D11DefaultDepthDesc());
  // Only the two keyed fields are copied over the defaults, so anything else in the caller's
  // description cannot leak into an entry that other callers share.
  if (inserted) {
    entry->second.depthWrite = desc->depthWrite;
    entry->second.compareFunction = desc->compareFunction;
  }
  return reinterpret_cast<DepthStateHandle>(&entry->second);
}

// The reference value is not part of the description or the key. It is passed to SetStencilState
// instead, so changing it needs no new entry.
StencilStateHandle D3D11RenderDevice::CreateStencilState(const StencilStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  const std::array<int32_t, 11> key = {
      desc->enabled,           desc->readMask,          desc->writeMask,
      desc->front.compareFunction, desc->front.failOperation, desc->front.depthFailOperation,
      desc->front.passOperation,   desc->back.compareFunction, desc->back.failOperation,
      desc->back.depthFailOperation, desc->back.passOperation};
  auto [entry, inserted] = stencils_.try_emplace(key, D3D11DefaultStencilDesc());
  if (inserted) {
    StencilStateDesc& stored = entry->second;
    stored.enabled = desc->enabled;
    stored.readMask = desc->readMask;
    stored.writeMask = desc->writeMask;
    stored.front = desc->front;
    stored.back = desc->back;
  }
  return reinterpret_cast<StencilStateHandle>(&entry->second);
}

RasterStateHandle D3D11RenderDevice::CreateRasterState(const RasterStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  std::array<uint32_t, 3> key;
  key[0] = static_cast<uint32_t>(desc->cullMode);
  // The bias values enter the key as raw bits, so two values share an entry only when they match
  // bit for bit.
  std::memcpy(&key[1], &desc->depthBias, 4);
  std::memcpy(&key[2], &desc->slopeScaledDepthBias, 4);
  auto [entry, inserted] = rasters_.try_emplace(key, D3D11DefaultRasterDesc());
  if (inserted) entry->second = *desc;
  return reinterpret_cast<RasterStateHandle>(&entry->second);
}

// A null handle is valid and binds a null state, which Direct3D treats as its default blend state.
// A record whose object is null has the same effect.
void D3D11RenderDevice::SetBlendState(BlendStateHandle handle, float alphaReference) {
  const D3D11BlendRecord* record = reinterpret_cast<const D3D11BlendRecord*>(handle);
  // blendApplied_ separates "nothing applied yet" from "null applied". Without it, a first call
  // with a null handle could match appliedBlend_ and be skipped.
  if (!blendApplied_ || handle != appliedBlend_) {
    if (ID3D11DeviceContext* context = Context())
      context->OMSetBlendState(record != nullptr ? static_cast<ID3D11BlendState*>(record->object) : nullptr, nullptr,
                               0xFFFFFFFFu);
    appliedBlend_ = handle;
    blendApplied_ = true;
  }
  // The fixed-function emulation reads these on every draw.
  alphaTestFunction_ = record != nullptr ? record->desc.alphaTestCompare : 0;
  // This stays outside the handle check because the reference can change while the blend handle
  // stays the same.
  for (float& component : alphaReference_) component = alphaReference;
}

// Comparing addresses is enough, since CreateRasterState returns one address per distinct key. The
// object itself is chosen later in ApplyRasterizerState, because it also depends on winding,
// wireframe and scissor.
void D3D11RenderDevice::SetRasterState(RasterStateHandle handle) {
  const RasterStateDesc* raster = reinterpret_cast<const RasterStateDesc*>(handle);
  if (raster != currentRaster_) rasterizerDirty_ = true;
  currentRaster_ = raster;
}

void D3D11RenderDevice::SetDepthState(DepthStateHandle handle) {
  const DepthStateDesc* depth = reinterpret_cast<const DepthStateDesc*>(handle);
  if (depth != currentDepth_) depthStencilDirty_ = true;
  currentDepth_ = depth;
}

// A new reference alone does not set the dirty flag. ApplyDepthStencilState compares it
// separately, so the object lookup is skipped when only the reference changed.
void D3D11RenderDevice::SetStencilState(StencilStateHandle handle, int32_t reference) {
  const StencilStateDesc* stencil = reinterpret_cast<const StencilStateDesc*>(handle);
  if (stencil != currentStencil_) depthStencilDirty_ = true;
  currentStencil_ = stencil;
  stencilReference_ = reference;
}

// Works in two stages: find or build the object for the current depth and stencil pair, then bind
// it if the object or the reference differs from what was last applied. A null applied object also
// forces the lookup, which is how objects come back after ReleaseStateObjects.
void D3D11RenderDevice::ApplyDepthStencilState() {
  void* object = appliedDepthStencil_;
  if (depthStencilDirty_ || object == nullptr) {
    const D3D11DepthStencilKey key = MakeD3D11DepthStencilKey(currentDepth_, currentStencil_);
    auto found = depthStencilObjects_.find(key);
    if (found == depthStencilObjects_.end()) {
      const D3D11DepthStencilFields fields = D3D11DepthStencilFieldsFor(currentDepth_, currentStencil_);
      D3D11_DEPTH_STENCIL_DESC desc = {};
      desc.DepthEnable = fields.depthEnable ? TRUE : FALSE;
      desc.DepthWriteMask = static_cast<D3D11_DEPTH_WRITE_MASK>(fields.depthWriteMask);
      desc.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(fields.depthFunction);
      desc.StencilEnable = fields.stencilEnable ? TRUE : FALSE;
      desc.StencilReadMask = fields.readMask;
      desc.StencilWriteMask = fields.writeMask;
      // Each row of values holds fail, depth-fail, pass and then the comparison function. The
      // fourth entry therefore needs a different cast from the first three.
      D3D11_DEPTH_STENCILOP_DESC* faces[2] = {&desc.FrontFace, &desc.BackFace};
      const uint32_t* values[2] = {fields.front, fields.back};
      for (int32_t face = 0; face < 2; ++face) {
        faces[face]->StencilFailOp = static_cast<D3D11_STENCIL_OP>(values[face][0]);
        faces[face]->StencilDepthFailOp = static_cast<D3D11_STENCIL_OP>(values[face][1]);
        faces[face]->StencilPassOp = static_cast<D3D11_STENCIL_OP>(values[face][2]);
        faces[face]->StencilFunc = static_cast<D3D11_COMPARISON_FUNC>(values[face][3]);
      }
      ID3D11DepthStencilState* created = nullptr;
      if (ID3D11Device* device = Device()) {
        // A failed creation is stored in the map as null, so later lookups of this key find that
        // null and do not try the device again.
        if (FAILED(device->CreateDepthStencilState(&desc, &created))) created = nullptr;
      }
      char name[64];
      std::snprintf(name, sizeof(name), "depth %d stencil %d", key.depth.compareFunction, key.stencil.enabled);
      SetD3D11DebugName(created, name);
      found = depthStencilObjects_.emplace(key, created).first;
    }
    object = found->second;
    depthStencilDirty_ = false;
  }
  // Direct3D takes the object and the reference in one call, so a change in either resends both.
  // With the same object and a reference going from 1 to 2, the lookup above is skipped but the
  // call is still made. The unset marker forces a bind even when both comparisons see equal
  // values, for example a null object against a null applied pointer.
  if (object != appliedDepthStencil_ || stencilReference_ != appliedStencilReference_ ||
      appliedStencilReference_ == kD3D11UnsetStencilReference) {
    if (ID3D11DeviceContext* context = Context())
      context->OMSetDepthStencilState(static_cast<ID3D11DepthStencilState*>(object),
                                      static_cast<UINT>(stencilReference_));
    appliedDepthStencil_ = object;
    appliedStencilReference_ = stencilReference_;
  }
}

// With no raster state set, this returns and leaves the dirty flag as it is, so the work is still
// pending when a state arrives.
void D3D11RenderDevice::ApplyRasterizerState() {
  if (currentRaster_ == nullptr) return;
  if (!rasterizerDirty_ && appliedRasterizer_ != nullptr) return;
  // Flipping the projection, mirroring and reversed winding each feed into which winding counts as
  // front. The result goes into the key, so both windings of one raster description can have their
  // own cached object.
  const bool frontCounterClockwise =
      D3D11FrontCounterClockwise(currentRaster_->cullMode, projectionFlipped_, mirrored_, reverseWinding_);
  const D3D11RasterKey key = MakeD3D11RasterKey(*currentRaster_, frontCounterClockwise, wireframe_, scissorEnabled_);
  auto found = rasterizerObjects_.find(key);
  if (found == rasterizerObjects_.end()) {
    const D3D11RasterFields fields = D3D11RasterFieldsFor(key);
    D3D11_RASTERIZER_DESC desc = {};
    desc.FillMode = static_cast<D3D11_FILL_MODE>(fields.fillMode);
    desc.CullMode = static_cast<D3D11_CULL_MODE>(fields.cullMode);
    desc.FrontCounterClockwise = fields.frontCounterClockwise ? TRUE : FALSE;
    desc.DepthBias = fields.depthBias;
    desc.DepthBiasClamp = fields.depthBiasClamp;
    desc.SlopeScaledDepthBias = fields.slopeScaledDepthBias;
    desc.DepthClipEnable = fields.depthClipEnable ? TRUE : FALSE;
    desc.ScissorEnable = fields.scissorEnable ? TRUE : FALSE;
    desc.MultisampleEnable = fields.multisampleEnable ? TRUE : FALSE;
    desc.AntialiasedLineEnable = fields.antialiasedLineEnable ? TRUE : FALSE;
    ID3D11RasterizerState* created = nullptr;
    if (ID3D11Device* device = Device()) {
      if (FAILED(device->CreateRasterizerState(&desc, &created))) created = nullptr;
    }
    char name[64];
    std::snprintf(name, sizeof(name), "raster fill %u %s", fields.fillMode,
                  fields.frontCounterClockwise ? "counter-clockwise" : "clockwise");
    SetD3D11DebugName(created, name);
    found = rasterizerObjects_.emplace(key, created).first;
  }
  rasterizerDirty_ = false;
  // The dirty flag only says an input changed, not that the object differs. If reverse winding is
  // switched on and off again between two calls, the lookup returns the applied object and nothing
  // is sent. A null object is always sent, because null is also what appliedRasterizer_ holds
  // after a release and so does not prove that anything is bound.
  if (found->second != appliedRasterizer_ || found->second == nullptr) {
    if (ID3D11DeviceContext* context = Context())
      context->RSSetState(static_cast<ID3D11RasterizerState*>(found->second));
    appliedRasterizer_ = found->second;
  }
}

void D3D11RenderDevice::SetReverseWinding(bool reverse) {
  if (reverse != reverseWinding_) rasterizerDirty_ = true;
  reverseWinding_ = reverse;
}

void D3D11RenderDevice::SetLineFillMode(bool wireframe) {
  if (wireframe != wireframe_) rasterizerDirty_ = true;
  wireframe_ = wireframe;
}

// Only the mirrored flag matters here, through its effect on the front-face winding. The mode
// argument is ignored.
void D3D11RenderDevice::SetNormalizationMode(int32_t, bool mirrored) {
  if (mirrored != mirrored_) rasterizerDirty_ = true;
  mirrored_ = mirrored;
}

// The early return is essential: negation undoes itself, so repeating the same request would turn
// the row back while projectionFlipped_ still claimed otherwise. The winding depends on the flip
// as well, hence the rasterizer flag.
void D3D11RenderDevice::SetFlipProjectionY(bool flip) {
  if (flip == projectionFlipped_) return;
  projectionFlipped_ = flip;
  // The whole second row: an off-centre projection has a Y term in its
  // third column too.
  for (int32_t column = 0; column < 4; ++column) deviceProjection_[column * 4 + 1] = -deviceProjection_[column * 4 + 1];
  transformDirty_ |= 4;
  rasterizerDirty_ = true;
}

// The integers are kept for GetViewport and for the full-target test in Clear. The depth range is
// fixed at 0 to 1.
void D3D11RenderDevice::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  viewport_[0] = x;
  viewport_[1] = y;
  viewport_[2] = width;
  viewport_[3] = height;
  D3D11_VIEWPORT viewport = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                             static_cast<float>(height), 0.0f, 1.0f};
  if (ID3D11DeviceContext* context = Context()) context->RSSetViewports(1, &viewport);
}

void D3D11RenderDevice::GetViewport(int32_t out[4]) { std::memcpy(out, viewport_, sizeof(viewport_)); }

// The rectangle is sent at once, but the switch that enables scissoring belongs to the rasterizer
// object and takes effect at the next ApplyRasterizerState. Moving the rectangle while scissoring
// is already on therefore leaves the rasterizer state alone.
void D3D11RenderDevice::SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!scissorEnabled_) rasterizerDirty_ = true;
  scissorEnabled_ = true;
  scissor_[0] = x;
  scissor_[1] = y;
  scissor_[2] = width;
  scissor_[3] = height;
  // Direct3D wants edges, not a size: x 10, y 20, width 100, height 50 becomes left 10, top 20,
  // right 110, bottom 70.
  const D3D11_RECT rect = {x, y, x + width, y + height};
  if (ID3D11DeviceContext* context = Context()) context->RSSetScissorRects(1, &rect);
}

// The stored rectangle is kept, so GetScissorRect still reports the last one set.
void D3D11RenderDevice::DisableScissor() {
  if (!scissorEnabled_) return;
  scissorEnabled_ = false;
  rasterizerDirty_ = true;
}

void D3D11RenderDevice::GetScissorRect(int32_t out[4]) { std::memcpy(out, scissor_, sizeof(scissor_)); }

void D3D11RenderDevice::Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) {
  RebindTargetsForSrgbWrite();
  // Direct3D's view clears ignore the viewport and fill the whole view, so they fit only when the
  // viewport covers the target exactly. On a 1280 by 720 target, a 640 by 720 viewport takes the
  // quad path instead.
  if (viewport_[0] != 0 || viewport_[1] != 0 || viewport_[2] != GetTargetWidth() ||
      viewport_[3] != GetTargetHeight()) {
    ClearWithQuad(clearFlags, color, depth);
    return;
  }
  ID3D11DeviceContext* context = Context();
  if (context == nullptr) return;
  if ((clearFlags & 1) != 0 && boundColourView_ != nullptr)
    context->ClearRenderTargetView(static_cast<ID3D11RenderTargetView*>(boundColourView_), color);
  // Bits 1 and 2 of clearFlags move down onto Direct3D's depth flag (1) and stencil flag (2). For
  // example, 5 clears colour through bit 0, and (5 >> 1) & 3 gives 2, so stencil is cleared and
  // depth is kept.
  const UINT depthFlags = static_cast<UINT>((clearFlags >> 1) & 3);
  if (depthFlags != 0 && boundDepthView_ != nullptr)
    context->ClearDepthStencilView(static_cast<ID3D11DepthStencilView*>(boundDepthView_), depthFlags, depth,
                                   static_cast<UINT8>(stencil));
}

void D3D11RenderDevice::ReleaseStateObjects() {
  // The records stay in the map because blend handles point at them; only the Direct3D object is
  // dropped. The depth, stencil and raster descriptions own no such objects, so their maps are
  // left alone.
  for (auto& [key, record] : blends_) {
    if (record.object != nullptr) static_cast<ID3D11BlendState*>(record.object)->Release();
    record.object = nullptr;
  }
  for (auto& [key, object] : depthStencilObjects_) {
    if (object != nullptr) static_cast<ID3D11DepthStencilState*>(object)->Release();
  }
  depthStencilObjects_.clear();
  for (auto& [key, object] : rasterizerObjects_) {
    if (object != nullptr) static_cast<ID3D11RasterizerState*>(object)->Release();
  }
  rasterizerObjects_.clear();
  // The objects behind these pointers have just been released. Setting them to null makes the next
  // apply calls look up and rebuild even when no dirty flag is set.
  appliedRasterizer_ = nullptr;
  appliedDepthStencil_ = nullptr;
}

}  // namespace orrery
