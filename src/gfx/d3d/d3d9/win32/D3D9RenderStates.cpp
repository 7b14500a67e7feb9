// Blend, depth, stencil and raster state objects of the Direct3D 9 device
// and its loose switches (viewport, scissor, fill mode, winding, sRGB
// writes, clears): every description is interned once and converted then,
// and every setter compares with the last value given to Direct3D before
// it calls SetRenderState.
#include <cstring>

#include "core/log/Log.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/D3D9Formats.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderStateCodes.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

// The engine's codes (RenderStateCodes.h) to Direct3D 9's values of the
// same meaning.
constexpr uint32_t kBlendFactors[kBlendFactorCount] = {
    D3DBLEND_ZERO,      D3DBLEND_ONE,          D3DBLEND_DESTCOLOR,    D3DBLEND_SRCCOLOR,
    D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHA,  D3DBLEND_INVSRCCOLOR,  D3DBLEND_DESTALPHA,
    D3DBLEND_INVDESTALPHA, D3DBLEND_SRCALPHASAT, D3DBLEND_INVSRCALPHA};
// Entry 0 must stay the plain add: Lookup falls back to it for an operation code outside the
// table, and BlendOperationUsable lets add through without asking for a capability.
constexpr uint32_t kBlendOperations[kBlendOpCount] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT,
                                                      D3DBLENDOP_MIN, D3DBLENDOP_MAX};
// Code 0 switches the test off: it passes always.
constexpr uint32_t kCompareFunctions[kCompareCount] = {
    D3DCMP_ALWAYS,  D3DCMP_NEVER,    D3DCMP_LESS,         D3DCMP_EQUAL, D3DCMP_LESSEQUAL,
    D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
// The INCRSAT and DECRSAT entries stop at the ends of the stencil range, while INCR and DECR wrap
// round. Entry 0, keep, is also what an unknown code becomes.
constexpr uint32_t kStencilOperations[kStencilOpCount] = {
    D3DSTENCILOP_KEEP,    D3DSTENCILOP_ZERO,   D3DSTENCILOP_REPLACE, D3DSTENCILOP_INCRSAT,
    D3DSTENCILOP_DECRSAT, D3DSTENCILOP_INVERT, D3DSTENCILOP_INCR,    D3DSTENCILOP_DECR};

// Direct3D's alpha reference is a byte: the engine's 0..1 reference times
// this, truncated.
constexpr float kAlphaReferenceScale = 255.0f;
// Direct3D's depth bias is a fraction of the depth range, the engine's is
// in steps of the depth buffer (the 24-bit depth buffer the device makes).
constexpr float kDepthBiasScale = 1.0f / 16777216.0f;
// Matches no D3DCULL value, so the first ApplyCull after a cache reset always reaches Direct3D.
constexpr uint32_t kUnsetCullValue = 0x7FFFFFFFu;

// Null while there is no device; callers test for that before they use it.
IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

// Every conversion from an engine code goes through here, so a code out of range can't read past a
// table.
template <typename T>
T Lookup(const T* table, int32_t count, int32_t index) {
  // Both a negative index and one at or past count select entry 0: for the compare table, -1 gives
  // D3DCMP_ALWAYS.
  return table[index >= 0 && index < count ? index : 0];
}

// Finds the record for a description or adds one. The handles given out are the addresses of these
// records, so the map must not move its values as it grows, and a record must outlive every use of
// its handle. Equal descriptions share one address, which lets the setters compare pointers
// instead of contents.
template <typename Map, typename Desc>
auto& Intern(Map& map, const Desc* desc, bool* inserted) {
  // The key is the raw bytes of the description, so its size has to match Desc. Any differing
  // byte, padding included, makes a separate record.
  typename Map::key_type key;
  std::memcpy(key.data(), desc, sizeof(Desc));
  auto found = map.find(key);
  *inserted = found == map.end();
  if (!*inserted) return found->second;
  auto& stored = map[key];
  // Only the description is filled in here. The caller sees inserted set to true and must add the
  // converted Direct3D values itself.
  stored.desc = *desc;
  return stored;
}

// Does nothing without a device, yet callers still note the value in the cache. The cache
// therefore has to be reset before a newly made device is relied on, or the setters would skip
// states it never received.
void SetState(D3DRENDERSTATETYPE state, DWORD value) {
  if (IDirect3DDevice9* device = Device()) device->SetRenderState(state, value);
}
DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}
// Compares bits rather than values, so a NaN equals itself and does not cause a resend on every
// call, while 0.0 and -0.0 count as different.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// Takes a D3DBLENDOP value, not an engine code. Add needs no capability; the two subtract forms
// share one flag, and minimum and maximum share another.
bool BlendOperationUsable(uint32_t operation) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (operation == D3DBLENDOP_SUBTRACT || operation == D3DBLENDOP_REVSUBTRACT) return caps.hasBlendSubtract != 0;
  if (operation == D3DBLENDOP_MIN || operation == D3DBLENDOP_MAX) return caps.hasBlendMinMax != 0;
  return true;
}

}  // namespace

// Marks every compared state as unknown, so that the next setter sends it whatever its value. Call
// it whenever Direct3D's states may have changed without the setters, as a device reset does when
// it restores the defaults.
void ResetD3D9RenderStateCache(D3D9RenderStateCache& cache) {
  cache.sourceBlend = cache.destinationBlend = cache.sourceBlendAlpha = cache.destinationBlendAlpha = -1;
  cache.blendOperation = cache.blendOperationAlpha = -1;
  cache.blendEnabled = -1;
  cache.alphaTestFunction = -1;
  cache.alphaReference = kUnsetFloat;
  cache.colorWriteMask = -1;
  cache.depthCompare = cache.depthWrite = -1;
  cache.cullIndex = -1;
  cache.cullValue = kUnsetCullValue;
  cache.depthBias = cache.slopeBias = kUnsetFloat;
  cache.scissorEnabled = -1;
  cache.wireframe = -1;
  cache.stencilReference = -1;
  // The elements are 64 bits wide so that -1 differs from every 32-bit state value, even a stencil
  // mask of 0xFFFFFFFF.
  for (int64_t& value : cache.stencilValues) value = -1;
  // With no current records, the pointer comparisons in the setters can't end a call early, and
  // RecomputeCullTable has no raster state to reapply.
  cache.blend = nullptr;
  cache.blendReference = kUnsetFloat;
  cache.depth = nullptr;
  cache.stencil = nullptr;
  cache.raster = nullptr;
  // The rectangles are kept for the getters and never compared with new ones, so zero serves here
  // and no unknown mark is needed.
  for (int32_t i = 0; i < 4; ++i) cache.viewport[i] = cache.scissor[i] = 0;
}

// True for a bound target that is neither the back buffer nor backed by a texture. SetBlendState
// then masks off all colour writes and Clear leaves the colour out. With no target bound the
// answer is false.
bool D3D9RenderDevice::BoundColourTargetIsBare() const {
  return boundColour_ != nullptr && (boundColour_->flags & kD3D9TargetIsBackBuffer) == 0 &&
         boundColour_->texture == nullptr;
}

// Once depthBound_ is set, the bound depth target alone decides, and a null one means no depth at
// all. Until then the back buffer's depth surface counts.
bool D3D9RenderDevice::HasDepthBuffer() const {
  if (depthBound_) return boundDepth_ != nullptr && boundDepth_->surface != nullptr;
  return GetD3D9DeviceState().backBufferDepth.surface != nullptr;
}

// Forgets the cached states and the bindings together. No state is sent here: each one reaches
// Direct3D again when its setter next runs.
void D3D9RenderDevice::ResetRenderStates() {
  ResetD3D9RenderStateCache(states_);
  ForgetBindings();
  lineFillMode_ = false;
}

// Returns the same handle for the same description. A null description gives a null handle, which
// SetBlendState accepts.
BlendStateHandle D3D9RenderDevice::CreateBlendState(const BlendStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  bool inserted = false;
  D3D9BlendRecord& record = Intern(blendStates_, desc, &inserted);
  if (inserted) {
    // The engine's mask has red in bit 3 ... alpha in bit 0; Direct3D's has
    // them the other way round.
    const int32_t mask = desc->colorWriteMask;
    // Each bit is translated by name because the two orders are mirrored: an engine mask with only
    // red, 8, becomes D3DCOLORWRITEENABLE_RED, which is 1.
    record.writeMask = static_cast<uint8_t>(((mask & kColorWriteRed) != 0 ? D3DCOLORWRITEENABLE_RED : 0) |
                                            ((mask & kColorWriteGreen) != 0 ? D3DCOLORWRITEENABLE_GREEN : 0) |
                                            ((mask & kColorWriteBlue) != 0 ? D3DCOLORWRITEENABLE_BLUE : 0) |
                                            ((mask & kColorWriteAlpha) != 0 ? D3DCOLORWRITEENABLE_ALPHA : 0));
    record.alphaFunction = Lookup(kCompareFunctions, kCompareCount, desc->alphaTestCompare);
  }
  return reinterpret_cast<BlendStateHandle>(&record);
}

DepthStateHandle D3D9RenderDevice::CreateDepthState(const DepthStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  bool inserted = false;
  D3D9DepthRecord& record = Intern(depthStates_, desc, &inserted);
  // Converted once on insertion; a repeated description finds the function already in its record.
  if (inserted) record.function = Lookup(kCompareFunctions, kCompareCount, desc->compareFunction);
  return reinterpret_cast<DepthStateHandle>(&record);
}

StencilStateHandle D3D9RenderDevice::CreateStencilState(const StencilStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  bool inserted = false;
  D3D9StencilRecord& record = Intern(stencilStates_, desc, &inserted);
  if (inserted) {
    const StencilFaceDesc* faces[2] = {&desc->front, &desc->back};
    for (int32_t face = 0; face < 2; ++face) {
      // The front face fills converted[0..3] and the back face converted[4..7], each as compare,
      // fail, depth fail, pass. SetStencilState reads them by these positions.
      uint32_t* out = record.converted + 4 * face;
      out[0] = Lookup(kCompareFunctions, kCompareCount, faces[face]->compareFunction);
      out[1] = Lookup(kStencilOperations, kStencilOpCount, faces[face]->failOperation);
      out[2] = Lookup(kStencilOperations, kStencilOpCount, faces[face]->depthFailOperation);
      out[3] = Lookup(kStencilOperations, kStencilOpCount, faces[face]->passOperation);
    }
  }
  return reinterpret_cast<StencilStateHandle>(&record);
}

RasterStateHandle D3D9RenderDevice::CreateRasterState(const RasterStateDesc* desc) {
  if (desc == nullptr) return nullptr;
  bool inserted = false;
  // Nothing is converted here: the cull mode depends on the winding switches, which can change
  // later, so ApplyCull looks it up when the state is set.
  return reinterpret_cast<RasterStateHandle>(&Intern(rasterStates_, desc, &inserted));
}

// Sends what differs from the cache, in three parts: colour write mask, blending, alpha test. The
// alpha reference is not part of the interned description, so it takes part in the early return
// beside the handle.
void D3D9RenderDevice::SetBlendState(BlendStateHandle handle, float alphaReference) {
  const auto* record = reinterpret_cast<const D3D9BlendRecord*>(handle);
  if (record == states_.blend && SameFloat(alphaReference, states_.blendReference)) return;
  states_.blend = record;
  states_.blendReference = alphaReference;
  // A null handle leaves Direct3D's states as they are. The cached values still hold, so the next
  // real record sends only its differences.
  if (record == nullptr) return;
  D3D9RenderStateCache& cache = states_;
  // A bare target gets mask 0, so draws into it write no colour whatever the record asks for.
  const int32_t mask = BoundColourTargetIsBare() ? 0 : record->writeMask;
  if (mask != cache.colorWriteMask) {
    SetState(D3DRS_COLORWRITEENABLE, static_cast<DWORD>(mask));
    cache.colorWriteMask = mask;
  }
  const BlendStateDesc& desc = record->desc;
  const int32_t source = static_cast<int32_t>(Lookup(kBlendFactors, kBlendFactorCount, desc.sourceBlend));
  const int32_t destination = static_cast<int32_t>(Lookup(kBlendFactors, kBlendFactorCount, desc.destinationBlend));
  const int32_t sourceAlpha = static_cast<int32_t>(Lookup(kBlendFactors, kBlendFactorCount, desc.sourceBlendAlpha));
  const int32_t destinationAlpha =
      static_cast<int32_t>(Lookup(kBlendFactors, kBlendFactorCount, desc.destinationBlendAlpha));
  const int32_t operation = static_cast<int32_t>(Lookup(kBlendOperations, kBlendOpCount, desc.blendOperation));
  const int32_t operationAlpha =
      static_cast<int32_t>(Lookup(kBlendOperations, kBlendOpCount, desc.blendOperationAlpha));
  // One and zero for both colour and alpha count as blending off. Only the enable switch is sent;
  // the cached factors stay as Direct3D holds them, so a later blended state is compared with the
  // right values.
  if (source == D3DBLEND_ONE && destination == D3DBLEND_ZERO && sourceAlpha == source &&
      destinationAlpha == destination) {
    if (cache.blendEnabled != 0) {
      SetState(D3DRS_ALPHABLENDENABLE, 0);
      cache.blendEnabled = 0;
    }
  } else {
    if (source != cache.sourceBlend || destination != cache.destinationBlend) {
      SetState(D3DRS_SRCBLEND, static_cast<DWORD>(source));
      SetState(D3DRS_DESTBLEND, static_cast<DWORD>(destination));
      cache.sourceBlend = source;
      cache.destinationBlend = destination;
    }
    // An operation the device can't do is neither sent nor cached, so the cache keeps naming the
    // one Direct3D really has.
    if (operation != cache.blendOperation && BlendOperationUsable(static_cast<uint32_t>(operation))) {
      SetState(D3DRS_BLENDOP, static_cast<DWORD>(operation));
      cache.blendOperation = operation;
    }
    if (GetGraphicsCapabilities().hasBlendFuncSeparate != 0 &&
        (sourceAlpha != cache.sourceBlendAlpha || destinationAlpha != cache.destinationBlendAlpha ||
         operationAlpha != cache.blendOperationAlpha)) {
      const bool separate = sourceAlpha != source || destinationAlpha != destination || operationAlpha != operation;
      SetState(D3DRS_SEPARATEALPHABLENDENABLE, separate ? 1 : 0);
      SetState(D3DRS_SRCBLENDALPHA, static_cast<DWORD>(sourceAlpha));
      SetState(D3DRS_DESTBLENDALPHA, static_cast<DWORD>(destinationAlpha));
      cache.sourceBlendAlpha = sourceAlpha;
      cache.destinationBlendAlpha = destinationAlpha;
      if (BlendOperationUsable(static_cast<uint32_t>(operationAlpha))) {
        SetState(D3DRS_BLENDOPALPHA, static_cast<DWORD>(operationAlpha));
        cache.blendOperationAlpha = operationAlpha;
      }
    }
    if (cache.blendEnabled != 1) {
      SetState(D3DRS_ALPHABLENDENABLE, 1);
      cache.blendEnabled = 1;
    }
  }
  if (desc.alphaTestCompare == cache.alphaTestFunction && SameFloat(alphaReference, cache.alphaReference)) return;
  // With the test off, the function and reference are not sent but are still cached below.
  // Switching it on changes alphaTestFunction, so all three states are sent then.
  if (desc.alphaTestCompare == kCompareOff) {
    SetState(D3DRS_ALPHATESTENABLE, 0);
  } else {
    SetState(D3DRS_ALPHATESTENABLE, 1);
    SetState(D3DRS_ALPHAFUNC, record->alphaFunction);
    // A reference of 0.5 gives 127.5 and is sent as 127; 1.2 gives 306 and is held at 255.
    const float scaled = alphaReference * kAlphaReferenceScale;
    // Truncated toward zero and kept within the byte Direct3D reads.
    const int32_t reference = scaled <= 0.0f ? 0 : scaled >= 255.0f ? 255 : static_cast<int32_t>(scaled);
    SetState(D3DRS_ALPHAREF, static_cast<DWORD>(reference));
  }
  cache.alphaTestFunction = desc.alphaTestCompare;
  cache.alphaReference = alphaReference;
}

// Maps a cull mode through cullTable_, which holds the current winding. A mode outside 0..2 is
// treated as 0, no culling. The comparison is on the mapped value, so the same mode is sent again
// once the table has changed.
void D3D9RenderDevice::ApplyCull(int32_t cullIndex) {
  const int32_t index = cullIndex >= 0 && cullIndex < 3 ? cullIndex : 0;
  const uint32_t value = cullTable_[index];
  if (value == states_.cullValue) return;
  SetState(D3DRS_CULLMODE, value);
  states_.cullIndex = index;
  states_.cullValue = value;
}

void D3D9RenderDevice::SetRasterState(RasterStateHandle handle) {
  const auto* record = reinterpret_cast<const D3D9RasterRecord*>(handle);
  // Stored before anything else because RecomputeCullTable reads it to reapply the cull mode when
  // the winding changes.
  states_.raster = record;
  if (record == nullptr) return;
  ApplyCull(record->desc.cullMode);
  const float bias = record->desc.depthBias;
  const float slope = record->desc.slopeScaledDepthBias;
  if (SameFloat(bias, states_.depthBias) && SameFloat(slope, states_.slopeBias)) return;
  const uint32_t rasterCaps = GetD3D9DeviceState().adapterCaps.rasterCaps;
  // A bias of 2 steps is sent as the bits of 2 / 16777216, about 0.00000012. The slope factor
  // below has no unit to convert and goes unscaled. Each is sent only if the adapter reports
  // support for it.
  if ((rasterCaps & D3DPRASTERCAPS_DEPTHBIAS) != 0) SetState(D3DRS_DEPTHBIAS, FloatBits(bias * kDepthBiasScale));
  if ((rasterCaps & D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS) != 0) SetState(D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(slope));
  states_.depthBias = bias;
  states_.slopeBias = slope;
}

void D3D9RenderDevice::SetDepthState(DepthStateHandle handle) {
  const auto* record = reinterpret_cast<const D3D9DepthRecord*>(handle);
  if (record == states_.depth) return;
  states_.depth = record;
  if (record == nullptr) return;
  // The engine's code is compared, not the Direct3D function. Code 0 becomes D3DCMP_ALWAYS, and
  // D3DRS_ZENABLE is not touched here, so depth writes stay under their own switch.
  if (record->desc.compareFunction != states_.depthCompare) {
    SetState(D3DRS_ZFUNC, record->function);
    states_.depthCompare = record->desc.compareFunction;
  }
  const int32_t write = record->desc.depthWrite != 0 ? 1 : 0;
  if (write != states_.depthWrite) {
    SetState(D3DRS_ZWRITEENABLE, static_cast<DWORD>(write));
    states_.depthWrite = write;
  }
}

void D3D9RenderDevice::SetStencilState(StencilStateHandle handle, int32_t reference) {
  const auto* record = reinterpret_cast<const D3D9StencilRecord*>(handle);
  if (record == states_.stencil && reference == states_.stencilReference) return;
  states_.stencil = record;
  if (record == nullptr) return;
  const StencilStateDesc& desc = record->desc;
  const uint32_t* v = record->converted;
  // Handles cycling over a few combinations mostly differ in one or two
  // of the thirteen states: each is sent only when it differs from what
  // Direct3D holds, in this order.
  static constexpr D3DRENDERSTATETYPE kStates[13] = {
      D3DRS_STENCILENABLE,     D3DRS_TWOSIDEDSTENCILMODE, D3DRS_STENCILMASK,    D3DRS_STENCILWRITEMASK,
      D3DRS_STENCILFUNC,       D3DRS_STENCILFAIL,         D3DRS_STENCILZFAIL,   D3DRS_STENCILPASS,
      D3DRS_CCW_STENCILFUNC,   D3DRS_CCW_STENCILFAIL,     D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS,
      D3DRS_STENCILREF};
  // Must keep the order of kStates, since index i also picks the slot in stencilValues. Two-sided
  // mode is always 1, so both faces' settings are in use.
  const uint32_t values[13] = {desc.enabled != 0 ? 1u : 0u, 1u, desc.readMask, desc.writeMask, v[0], v[1], v[2], v[3],
                               v[4], v[5], v[6], v[7], static_cast<uint32_t>(reference)};
  for (int32_t i = 0; i < 13; ++i) {
    // When only the reference goes from 1 to 2, twelve entries match and a single D3DRS_STENCILREF
    // call is made.
    if (states_.stencilValues[i] == static_cast<int64_t>(values[i])) continue;
    SetState(kStates[i], values[i]);
    states_.stencilValues[i] = values[i];
  }
  states_.stencilReference = reference;
}

void D3D9RenderDevice::RecomputeCullTable() {
  // Front faces wind counter-clockwise on screen unless exactly one of
  // the reverse-winding switch, the projection flip and the world's
  // mirroring turns them round.
  if (flipFaces_ == (reverseWinding_ == flipProjectionY_)) {
    // The test holds when an odd number of the three switches is on. With only reverseWinding_
    // set, the inner comparison is false and equals flipFaces_, so mode 1 removes
    // counter-clockwise triangles.
    cullTable_[1] = D3DCULL_CCW;
    cullTable_[2] = D3DCULL_CW;
  } else {
    // Reached when none or two of the switches are on. With none, the inner comparison is true but
    // flipFaces_ is false, so mode 1 removes clockwise triangles, the back faces in that case.
    cullTable_[1] = D3DCULL_CW;
    cullTable_[2] = D3DCULL_CCW;
  }
  cullTable_[0] = D3DCULL_NONE;
  // The raster state in force culls by the new mapping at once, so that
  // Direct3D's state never lags behind the switches.
  if (states_.raster != nullptr) ApplyCull(states_.raster->desc.cullMode);
}

void D3D9RenderDevice::SetReverseWinding(bool on) {
  reverseWinding_ = on;
  RecomputeCullTable();
}

void D3D9RenderDevice::SetLineFillMode(bool on) {
  // Recorded before the early return, so the flag follows the caller even when Direct3D already
  // has the fill mode.
  lineFillMode_ = on;
  const int32_t wireframe = on ? 1 : 0;
  if (wireframe == states_.wireframe) return;
  SetState(D3DRS_FILLMODE, on ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
  states_.wireframe = wireframe;
}

// Not cached: the getter below asks Direct3D itself, and reports false if there is no device or
// the query fails.
void D3D9RenderDevice::SetFramebufferSrgbConversion(bool on) { SetState(D3DRS_SRGBWRITEENABLE, on ? 1 : 0); }

bool D3D9RenderDevice::GetFramebufferSrgbConversion() {
  DWORD value = 0;
  if (Device() == nullptr || FAILED(Device()->GetRenderState(D3DRS_SRGBWRITEENABLE, &value))) return false;
  return value == 1;
}

void D3D9RenderDevice::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  // The request is kept as given, before clamping, so GetViewport returns the caller's own numbers
  // even when negative or refused.
  states_.viewport[0] = x;
  states_.viewport[1] = y;
  states_.viewport[2] = width;
  states_.viewport[3] = height;
  if (Device() == nullptr) return;
  // Direct3D refuses a rectangle with negative parts; content may ask for
  // one (a camera rectangle off the target).
  D3DVIEWPORT9 viewport;
  // Each part is clamped alone; a negative value cast to DWORD would otherwise become a huge one.
  // A request of -10, 0, 100, 50 goes out as 0, 0, 100, 50.
  viewport.X = static_cast<DWORD>(x < 0 ? 0 : x);
  viewport.Y = static_cast<DWORD>(y < 0 ? 0 : y);
  viewport.Width = static_cast<DWORD>(width < 0 ? 0 : width);
  viewport.Height = static_cast<DWORD>(height < 0 ? 0 : height);
  viewport.MinZ = 0.0f;
  viewport.MaxZ = 1.0f;
  // Sent on every call without a comparison, because Direct3D sets the viewport to the full target
  // whenever a render target is set, which would make a remembered one stale.
  const HRESULT result = Device()->SetViewport(&viewport);
  if (FAILED(result))
    LogPrintf("Direct3D 9: the viewport %d %d %d x %d was refused: %s\n", x, y, width, height, D3D9ErrorText(result));
}

void D3D9RenderDevice::GetViewport(int32_t out[4]) { std::memcpy(out, states_.viewport, sizeof(states_.viewport)); }

void D3D9RenderDevice::SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  const bool scissorCap = (GetD3D9DeviceState().adapterCaps.rasterCaps & D3DPRASTERCAPS_SCISSORTEST) != 0;
  if (states_.scissorEnabled != 1) {
    if (scissorCap) SetState(D3DRS_SCISSORTESTENABLE, 1);
    // Records that scissoring was asked for, even on an adapter without the capability, where the
    // switch itself is not sent.
    states_.scissorEnabled = 1;
  }
  states_.scissor[0] = x;
  states_.scissor[1] = y;
  states_.scissor[2] = width;
  states_.scissor[3] = height;
  if (Device() == nullptr) return;
  RECT rect;
  rect.left = x;
  rect.top = y;
  // RECT holds edges, not sizes: 10, 20, 100, 50 becomes left 10, top 20, right 110, bottom 70.
  rect.right = x + width;
  rect.bottom = y + height;
  Device()->SetScissorRect(&rect);
}

// Acts only after SetScissorRect has switched scissoring on. The stored rectangle stays, so
// GetScissorRect still returns the last one set.
void D3D9RenderDevice::DisableScissor() {
  if (states_.scissorEnabled != 1) return;
  if ((GetD3D9DeviceState().adapterCaps.rasterCaps & D3DPRASTERCAPS_SCISSORTEST) != 0)
    SetState(D3DRS_SCISSORTESTENABLE, 0);
  states_.scissorEnabled = 0;
}

void D3D9RenderDevice::GetScissorRect(int32_t out[4]) { std::memcpy(out, states_.scissor, sizeof(states_.scissor)); }

void D3D9RenderDevice::Clear(int32_t clearFlags, const float color[4], float depth, int32_t stencil) {
  if (Device() == nullptr || lost_) return;
  // The engine's flags are used as Direct3D's bits directly: 1 for the target, 2 for depth, 4 for
  // stencil. Other bits are dropped.
  DWORD flags = static_cast<DWORD>(clearFlags) & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
  // Direct3D fails the whole clear if asked for a depth or stencil buffer that isn't there, so
  // those flags go and the colour is still cleared.
  if (!HasDepthBuffer()) flags &= ~static_cast<DWORD>(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
  if (BoundColourTargetIsBare()) flags &= ~static_cast<DWORD>(D3DCLEAR_TARGET);
  // The stencil of the bound depth surface (the back buffer's own until
  // another is bound).
  const bool backBufferDepth =
      !depthBound_ || (boundDepth_ != nullptr && (boundDepth_->flags & kD3D9TargetIsBackBuffer) != 0);
  const uint32_t depthFormat = backBufferDepth ? GetD3D9DeviceState().depthFormat : BoundDepthFormat();
  // A depth format without stencil bits loses only the stencil flag; depth is still cleared.
  if (D3D9StencilBits(depthFormat) <= 0) flags &= ~static_cast<DWORD>(D3DCLEAR_STENCIL);
  if (flags == 0) return;
  auto channel = [](float value) -> DWORD {
    const float clamped = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    // Rounded to the nearest byte, unlike the truncated alpha reference: 0.5 gives 128 here.
    // Clamping first keeps each channel within the eight bits D3DCOLOR_ARGB packs.
    return static_cast<DWORD>(clamped * 255.0f + 0.5f);
  };
  const D3DCOLOR colour = D3DCOLOR_ARGB(channel(color[3]), channel(color[0]), channel(color[1]), channel(color[2]));
  // No rectangle list is passed, so Direct3D clears the whole current viewport, not necessarily
  // the whole target.
  const HRESULT result = Device()->Clear(0, nullptr, flags, colour, depth, static_cast<DWORD>(stencil));
  if (FAILED(result)) LogPrintf("Direct3D 9: Clear failed: %s\n", D3D9ErrorText(result));
}

}  // namespace orrery
