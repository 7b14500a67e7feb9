// Render targets of the Direct3D 9 device: the records behind the
// target-surface handles (render textures sampled through their texture
// id, depth textures, bare colour and depth surfaces), binding them with a
// check that skips a binding equal to the bound one, destruction while
// bound, the depth resolve through the adapter's point-size code, and the
// copy of the bound target's pixels into a render texture.
#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d9/D3D9Capabilities.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/D3D9Values.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

// Read afresh from the shared device state on each call, without taking a reference. It is null
// while there is no device, so callers test it before use.
IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

void Report(const LabeledString& text) { ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError); }

// A handle is simply the record's address. The cast checks nothing, so a handle from outside must
// pass LiveTarget before its fields are read.
D3D9TargetSurface* AsRecord(TargetSurfaceHandle handle) { return reinterpret_cast<D3D9TargetSurface*>(handle); }
TargetSurfaceHandle AsHandle(D3D9TargetSurface* record) { return reinterpret_cast<TargetSurfaceHandle>(record); }

// Clearing the pointer makes a second release harmless. The records keep their objects as void
// pointers, and IUnknown serves for textures and surfaces alike because COM interfaces derive from
// it.
template <typename T>
void ReleaseInto(void*& object) {
  if (object != nullptr) static_cast<T*>(object)->Release();
  object = nullptr;
}

// The render-texture format code of the device's default colour format.
constexpr int32_t kDefaultColourFormatCode = 7;
// Creation flags: automatic mip-map generation (colour), the shadow-map
// depth texture (depth).
constexpr int32_t kColourFlagAutomaticMipMaps = 0x2;
constexpr int32_t kDepthFlagShadowMap = 0x8;
constexpr int32_t kDimension2D = 2;
constexpr int32_t kDimensionCube = 4;

// Sides no render texture of this adapter can have: at most the capability
// record's render-texture size.
bool SidesRefused(int32_t width, int32_t height) {
  // With a capability size of 0 the limit becomes 1, so a 1 by 1 target still passes and 2 by 1 is
  // refused.
  const int32_t largest = std::max(1, GetGraphicsCapabilities().maxRenderTextureSize);
  return width <= 0 || height <= 0 || width > largest || height > largest;
}

}  // namespace

// Compares addresses with the list of live records and does not dereference the handle, so one
// whose record was already deleted can be tested too. A null handle gives null silently; an
// unknown one is reported under the operation's name.
D3D9TargetSurface* D3D9RenderDevice::LiveTarget(TargetSurfaceHandle handle, const char* operation) {
  if (handle == nullptr) return nullptr;
  D3D9TargetSurface* record = AsRecord(handle);
  if (std::find(targets_.begin(), targets_.end(), record) != targets_.end()) return record;
  Report(FormatString(d3d9::kTargetHandleRefusedFormat, operation));
  return nullptr;
}

void D3D9RenderDevice::AddTargetTexture(int32_t textureId, void* texture, int32_t dimension) {
  // The texture set holds a reference of its own, so that releasing the
  // id (ReleaseTexture) and destroying the record may come in either order.
  ReleaseTexture(textureId);
  static_cast<IDirect3DBaseTexture9*>(texture)->AddRef();
  // The index creates the entry if the id is new, and assigning a default record wipes leftover
  // sampler values before the target's own are written: clamped, point-sampled, without mip-maps.
  TextureRecord& record = textures_[textureId];
  record = TextureRecord{};
  record.texture = texture;
  record.dimension = dimension;
  record.addressMode = D3DTADDRESS_CLAMP;
  record.magFilter = record.minFilter = D3DTEXF_POINT;
  record.mipFilter = D3DTEXF_NONE;
}

// Checks the request, creates the Direct3D object into a record on the stack, and allocates the
// lasting record only once that has worked, so a failure has just the object to release. The out
// handle is nulled first, which means that each early return leaves it null.
TargetSurfaceHandle D3D9RenderDevice::CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                               int32_t width, int32_t height, int32_t,
                                                               int32_t format, int32_t dimension, int32_t flags) {
  if (outHandle != nullptr) *outHandle = nullptr;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasFramebufferObjects == 0 || Device() == nullptr) return nullptr;
  const int32_t code = format == kDefaultColourFormatCode ? GetDefaultTargetFormat() : format;
  // The range test must stand before the table lookup, because the code comes from the caller and
  // indexes the array directly.
  const bool renderable = code >= 0 && code < kRenderTargetFormatSlots && caps.renderTextureFormats[code] != 0;
  const d3d9::Format d3dFormat = renderable ? D3D9RenderTextureFormatFor(code) : 0;
  const bool dimensionKnown = dimension == kDimension2D || (dimension == kDimensionCube && width == height);
  // A bare target (id 0) needs only a renderable code and allowed sides. A texture also needs a
  // known dimension, and a 2D one a Direct3D format of its own. So a cube of 256 by 256 passes
  // without such a format, while a cube of 256 by 128 is refused.
  if (!renderable || SidesRefused(width, height) ||
      (textureId != 0 && (!dimensionKnown || (dimension == kDimension2D && d3dFormat == 0)))) {
    Report(FormatString(d3d9::kColourTargetRefusedFormat, textureId, width, height, format, dimension));
    return nullptr;
  }
  D3D9TargetSurface made;
  made.width = width;
  made.height = height;
  made.textureId = textureId;
  made.isColour = true;
  // Holds the resolved code: a request for code 7 is stored as the actual default format, not as
  // 7.
  made.format = code;
  made.dimension = textureId != 0 ? dimension : kDimension2D;
  made.creationFlags = flags;
  IDirect3DDevice9* device = Device();
  HRESULT result = S_OK;
  const char* call = "";
  if (textureId != 0) {
    // Direct3D 9 accepts render-target usage only in the default pool, and resources there must be
    // released before the device can be reset.
    DWORD usage = D3DUSAGE_RENDERTARGET;
    if ((flags & kColourFlagAutomaticMipMaps) != 0) usage |= D3DUSAGE_AUTOGENMIPMAP;
    if (dimension == kDimension2D) {
      IDirect3DTexture9* texture = nullptr;
      call = "CreateTexture";
      result = device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, usage,
                                     static_cast<D3DFORMAT>(d3dFormat), D3DPOOL_DEFAULT, &texture, nullptr);
      made.texture = texture;
    } else {
      // Cube faces are rendered in the 32-bit colour format.
      IDirect3DCubeTexture9* texture = nullptr;
      call = "CreateCubeTexture";
      result = device->CreateCubeTexture(static_cast<UINT>(width), 1, usage, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                         &texture, nullptr);
      made.texture = texture;
    }
  } else {
    // A colour target that is never sampled: the colourless format where
    // the adapter has it.
    IDirect3DSurface9* surface = nullptr;
    const D3DFORMAT bare = caps.hasNullRenderTarget != 0 ? static_cast<D3DFORMAT>(d3d9::kFormatNull) : D3DFMT_A8R8G8B8;
    call = "CreateRenderTarget";
    result = device->CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height), bare, D3DMULTISAMPLE_NONE,
                                        0, FALSE, &surface, nullptr);
    made.surface = surface;
  }
  // Success without an object counts as a failure too. At most one of the two pointers is set
  // here, and releasing a null one does nothing.
  if (FAILED(result) || (made.texture == nullptr && made.surface == nullptr)) {
    Report(FormatString(d3d9::kTargetCreateFailedFormat, call, width, height, D3D9ErrorText(result)));
    ReleaseInto<IUnknown>(made.texture);
    ReleaseInto<IUnknown>(made.surface);
    return nullptr;
  }
  D3D9TargetSurface* record = ORRERY_NEW(D3D9TargetSurface, kLabelDeviceObjects);
  if (record == nullptr) {
    ReleaseInto<IUnknown>(made.texture);
    ReleaseInto<IUnknown>(made.surface);
    return nullptr;
  }
  *record = made;
  // The record has to be listed before its handle is used, since LiveTarget refuses addresses it
  // cannot find here. The texture then carries two references, one for the record and one for the
  // texture set.
  targets_.push_back(record);
  if (record->texture != nullptr) AddTargetTexture(textureId, record->texture, record->dimension);
  if (outHandle != nullptr) *outHandle = AsHandle(record);
  return AsHandle(record);
}

// Makes one of three things: a depth texture when there is a texture id, a bare depth surface when
// there is none but depthKind is not 0, or a record without a Direct3D object when both are 0. The
// last still has a size and binds as a target without depth.
TargetSurfaceHandle D3D9RenderDevice::CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t textureId,
                                                               int32_t width, int32_t height, int32_t depthKind,
                                                               int32_t flags) {
  if (outHandle != nullptr) *outHandle = nullptr;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasFramebufferObjects == 0 || Device() == nullptr) return nullptr;
  // A depth texture: 16-bit for shadow maps, else one read back as depth.
  d3d9::Format textureFormat = 0;
  if (textureId != 0) {
    // The shadow-map flag wins over the capabilities: flags 0x8 gives the 16-bit format even where
    // INTZ exists. Without the flag INTZ is preferred to DF16, and having neither leaves 0, which
    // the next check refuses.
    textureFormat = (flags & kDepthFlagShadowMap) != 0 ? d3d9::kFormatD16
                    : caps.hasINTZ != 0                ? d3d9::kFormatIntz
                    : caps.hasDF16 != 0                ? d3d9::kFormatDf16
                                                       : 0;
  }
  if (SidesRefused(width, height) || (textureId != 0 && textureFormat == 0)) {
    Report(FormatString(d3d9::kDepthTargetRefusedFormat, textureId, width, height, depthKind, flags));
    return nullptr;
  }
  D3D9TargetSurface made;
  made.width = width;
  made.height = height;
  made.textureId = textureId;
  made.isColour = false;
  // For depth records this field is the caller's depth kind, whereas colour records keep a
  // render-texture format code in it.
  made.format = depthKind;
  made.creationFlags = flags;
  IDirect3DDevice9* device = Device();
  HRESULT result = S_OK;
  const char* call = "";
  if (textureId != 0) {
    IDirect3DTexture9* texture = nullptr;
    call = "CreateTexture";
    result = device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, D3DUSAGE_DEPTHSTENCIL,
                                   static_cast<D3DFORMAT>(textureFormat), D3DPOOL_DEFAULT, &texture, nullptr);
    made.texture = texture;
    // The surface of level 0 is kept in the record, so binding uses the same field for depth
    // textures and bare surfaces. GetSurfaceLevel adds a reference, which is given back when the
    // record is destroyed.
    IDirect3DSurface9* level = nullptr;
    if (SUCCEEDED(result) && texture != nullptr) {
      call = "GetSurfaceLevel";
      result = texture->GetSurfaceLevel(0, &level);
    }
    made.surface = level;
  } else if (depthKind != 0) {
    IDirect3DSurface9* surface = nullptr;
    call = "CreateDepthStencilSurface";
    // Kind 1 is 16-bit depth and other non-zero kinds are 24-bit depth with stencil. The TRUE
    // argument lets Direct3D discard the contents once another depth surface is bound, so they
    // must not be expected to survive a rebind.
    result = device->CreateDepthStencilSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                               depthKind == 1 ? D3DFMT_D16 : D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0,
                                               TRUE, &surface, nullptr);
    made.surface = surface;
  }
  // A missing surface is an error only if a kind or a texture id asked for one; with both at 0 the
  // empty record goes through.
  if (FAILED(result) || (depthKind != 0 && made.surface == nullptr) || (textureId != 0 && made.surface == nullptr)) {
    Report(FormatString(d3d9::kTargetCreateFailedFormat, call, width, height, D3D9ErrorText(result)));
    ReleaseInto<IUnknown>(made.surface);
    ReleaseInto<IUnknown>(made.texture);
    return nullptr;
  }
  D3D9TargetSurface* record = ORRERY_NEW(D3D9TargetSurface, kLabelDeviceObjects);
  if (record == nullptr) {
    ReleaseInto<IUnknown>(made.surface);
    ReleaseInto<IUnknown>(made.texture);
    return nullptr;
  }
  *record = made;
  targets_.push_back(record);
  if (record->texture != nullptr) AddTargetTexture(textureId, record->texture, kDimension2D);
  if (outHandle != nullptr) *outHandle = AsHandle(record);
  return AsHandle(record);
}

// The caller's handle is nulled only when the record was really destroyed. An unknown handle is
// reported and left as it was.
void D3D9RenderDevice::DestroyTargetSurface(TargetSurfaceHandle* surface) {
  if (surface == nullptr || *surface == nullptr) return;
  D3D9TargetSurface* record = LiveTarget(*surface, "DestroyTargetSurface");
  if (record == nullptr) return;
  // While the back buffer is bound, the binding fields point at the device state's own records,
  // which are not in the target list, so the comparison is skipped.
  bool bound = !boundBackBuffer_ && bindingDepth_ == record;
  for (int32_t i = 0; i < bindingCount_; ++i) bound = bound || (!boundBackBuffer_ && bindingColours_[i] == record);
  if (bound) {
    // Direct3D would keep drawing into it; the pointers here would dangle.
    Report(LabeledString(d3d9::kBoundTargetDestroyedText));
    TargetSurfaceHandle none = nullptr;
    // One null colour and no depth select the back buffer. This must happen before the releases
    // below, while the bound record still exists.
    BindTargetSurfacesSimple(1, &none, nullptr, 0);
  }
  // The texture set's entry goes when it still holds this record's texture
  // (an upload to the same id may have replaced it).
  if (record->textureId != 0 && record->texture != nullptr && GetApiTextureHandle(record->textureId) == record->texture)
    ReleaseTexture(record->textureId);
  ReleaseInto<IUnknown>(record->surface);
  ReleaseInto<IUnknown>(record->texture);
  // The search cannot miss, as LiveTarget found the record above. The entry goes before the
  // memory, so the list holds no deleted address.
  targets_.erase(std::find(targets_.begin(), targets_.end(), record));
  ORRERY_DELETE(record, kLabelDeviceObjects);
  *surface = nullptr;
}

// Drops the records without calling the device or touching the texture set, whose own references
// stay until its ids are released. Handles still held by callers are refused by LiveTarget
// afterwards.
void D3D9RenderDevice::ReleaseTargets() {
  for (D3D9TargetSurface* record : targets_) {
    ReleaseInto<IUnknown>(record->surface);
    ReleaseInto<IUnknown>(record->texture);
    ORRERY_DELETE(record, kLabelDeviceObjects);
  }
  targets_.clear();
  // With the binding marked unknown, the next bind reaches the device whatever it asks for. The
  // pointers are cleared as well because they would refer to deleted records.
  bindingKnown_ = false;
  bindingCount_ = 0;
  bindingDepth_ = nullptr;
  for (D3D9TargetSurface*& colour : bindingColours_) colour = nullptr;
  boundBackBuffer_ = true;
  SetBoundColourTarget(nullptr);
  SetBoundDepthTarget(nullptr, false);
}

void D3D9RenderDevice::BindTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                          int32_t, int32_t faceAndFlags) {
  // The low three bits choose the cube face and the rest are dropped: 0x0A gives face 2.
  BindTargetSurfacesSimple(colorCount, color, depth, faceAndFlags & 7);
}

void D3D9RenderDevice::BindBackBufferAgain() {
  // Without this the request could equal the remembered binding and be skipped. The face of -1
  // also differs from the 0 to 7 that BindTargetSurfaces passes, so a following call from there is
  // sent to the device again.
  bindingKnown_ = false;
  TargetSurfaceHandle none = nullptr;
  BindTargetSurfacesSimple(1, &none, nullptr, -1);
}

// Turns the request into an array of records, skips it if it equals the current binding, checks
// the handles, sends colour slots and then depth to the device, and finally remembers the result.
// A refused request returns before the first device call, so the old binding stays whole.
void D3D9RenderDevice::BindTargetSurfacesSimple(int32_t colorCount, TargetSurfaceHandle* color,
                                                TargetSurfaceHandle depthHandle, int32_t face) {
  if (colorCount < 0 || colorCount > kD3D9MaxColourTargets) {
    Report(FormatString(d3d9::kTargetCountRefusedFormat, colorCount));
    return;
  }
  // A null array means no colour targets, whatever the count says.
  if (color == nullptr) colorCount = 0;
  D3D9TargetSurface* colours[kD3D9MaxColourTargets] = {};
  for (int32_t i = 0; i < colorCount; ++i) colours[i] = AsRecord(color[i]);
  D3D9TargetSurface* depth = AsRecord(depthHandle);
  int32_t count = colorCount;
  D3D9DeviceState& state = GetD3D9DeviceState();
  // Nothing to draw into means the back buffer with its depth surface.
  const bool backBuffer = (count == 0 || colours[0] == nullptr) && depth == nullptr;
  // The back buffer is described by two records in the device state, so the code below treats it
  // like other targets. The first colour slot decides: a null first colour without depth gives the
  // back buffer even if a second colour was passed, while a null first colour with a depth target
  // does not.
  if (backBuffer) {
    count = 1;
    std::fill(std::begin(colours), std::end(colours), nullptr);
    colours[0] = &state.backBufferColour;
    depth = &state.backBufferDepth;
  }
  // Only addresses are compared, so this can run before the handles are checked. The remembered
  // records are still alive, because DestroyTargetSurface binds the back buffer before deleting a
  // bound one.
  if (bindingKnown_ && count == bindingCount_ && depth == bindingDepth_ && face == bindingFace_ &&
      std::equal(colours, colours + count, bindingColours_))
    return;
  // The back buffer's records are not in the target list, and LiveTarget would refuse them.
  if (!backBuffer) {
    for (int32_t i = 0; i < count; ++i) {
      if (colours[i] != nullptr && LiveTarget(AsHandle(colours[i]), "BindTargetSurfaces") == nullptr) return;
    }
    if (depth != nullptr && LiveTarget(AsHandle(depth), "BindTargetSurfaces") == nullptr) return;
    // Reads fields of the records, so it has to come after the checks above. Null colour slots and
    // a null depth count as the right kind.
    bool kindsRight = depth == nullptr || !depth->isColour;
    for (int32_t i = 0; i < count; ++i) kindsRight = kindsRight && (colours[i] == nullptr || colours[i]->isColour);
    if (!kindsRight) {
      Report(LabeledString(d3d9::kTargetKindRefusedText));
      return;
    }
    DeviceFrameStats& stats = GetFrameStats();
    // Counts only real changes to render targets; skipped repeats and returns to the back buffer
    // are left out.
    if (stats.collecting != 0) ++stats.counters.renderTargetSwitches;
  }
  IDirect3DDevice9* device = Device();
  for (int32_t i = 0; i < count && device != nullptr; ++i) {
    D3D9TargetSurface* record = colours[i];
    HRESULT result = S_OK;
    if (record == nullptr) {
      result = device->SetRenderTarget(static_cast<DWORD>(i), nullptr);
    } else {
      // A texture cannot be sampled while it is drawn into.
      if (record->textureId != 0) UnbindTexture(record->textureId);
      IDirect3DSurface9* surface = nullptr;
      bool temporary = false;
      if (record->texture != nullptr && record->dimension == kDimensionCube) {
        // The face matters only for cube textures; 2D textures and bare surfaces ignore it.
        result = static_cast<IDirect3DCubeTexture9*>(static_cast<IDirect3DBaseTexture9*>(record->texture))
                     ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface);
        temporary = true;
      } else if (record->texture != nullptr) {
        result = static_cast<IDirect3DTexture9*>(static_cast<IDirect3DBaseTexture9*>(record->texture))
                     ->GetSurfaceLevel(0, &surface);
        temporary = true;
      } else {
        surface = static_cast<IDirect3DSurface9*>(record->surface);
      }
      // A missing surface after a successful call is turned into an error code, so that it is
      // reported below too.
      if (SUCCEEDED(result) && surface != nullptr) result = device->SetRenderTarget(static_cast<DWORD>(i), surface);
      else if (SUCCEEDED(result)) result = D3DERR_INVALIDCALL;
      // Gives back the reference taken by the level or face lookup; the device holds its own on a
      // bound target. A bare surface belongs to the record and must not be released here.
      if (temporary && surface != nullptr) surface->Release();
      if (i == 0 && SUCCEEDED(result)) {
        // Direct3D sets the viewport to the whole new target.
        targetWidth_ = record->width;
        targetHeight_ = record->height;
        // The remembered viewport has to follow, or it would still describe the previous target.
        // Only slot 0 does this, since the viewport belongs to the first target.
        states_.viewport[0] = states_.viewport[1] = 0;
        states_.viewport[2] = record->width;
        states_.viewport[3] = record->height;
      }
    }
    if (FAILED(result))
      Report(FormatString(d3d9::kTargetBindFailedFormat, "SetRenderTarget", i, D3D9ErrorText(result)));
  }
  // Slots the new binding leaves out (slot 0 always holds a target).
  for (int32_t i = std::max(count, 1); i < bindingCount_ && device != nullptr; ++i)
    device->SetRenderTarget(static_cast<DWORD>(i), nullptr);
  if (depth != nullptr && depth->surface != nullptr) {
    if (depth->textureId != 0) UnbindTexture(depth->textureId);
    auto* surface = static_cast<IDirect3DSurface9*>(depth->surface);
    if (device != nullptr) {
      const HRESULT result = device->SetDepthStencilSurface(surface);
      if (FAILED(result))
        Report(FormatString(d3d9::kTargetBindFailedFormat, "SetDepthStencilSurface", 0, D3D9ErrorText(result)));
    }
    D3DSURFACE_DESC desc;
    depthPresent_ = true;
    // Asked of the surface itself, because the record's format field is only a depth kind. 0
    // stands for a format that could not be read.
    boundDepthFormat_ = SUCCEEDED(surface->GetDesc(&desc)) ? static_cast<uint32_t>(desc.Format) : 0;
  } else {
    // A null surface switches depth off, both for a request without depth and for a depth record
    // that has no surface.
    if (device != nullptr) device->SetDepthStencilSurface(nullptr);
    depthPresent_ = false;
    boundDepthFormat_ = 0;
  }
  // With depth alone no colour slot has set the size, so it comes from the depth record.
  if (colours[0] == nullptr && depth != nullptr) {
    targetWidth_ = depth->width;
    targetHeight_ = depth->height;
  }
  bindingKnown_ = true;
  // The next bind clears slots up to this count: going from 3 colours to 1 sets slots 1 and 2 to
  // null.
  bindingCount_ = count;
  // The full array is copied, so the slots beyond the count are remembered as null.
  std::copy(colours, colours + kD3D9MaxColourTargets, bindingColours_);
  bindingDepth_ = depth;
  bindingFace_ = face;
  boundBackBuffer_ = backBuffer;
  SetBoundColourTarget(colours[0]);
  SetBoundDepthTarget(depth, true);
  // The applied blend state's colour mask depends on the target kind.
  states_.blend = nullptr;
}

void D3D9RenderDevice::DiscardTargetSurface(TargetSurfaceHandle) {
  // Direct3D 9 has no hint that a surface's contents may go.
}

// Copies the bound depth surface into the given depth texture. The order is what makes it work:
// the texture goes into sampler 0, a dummy point is drawn so that the driver sees that binding,
// and then the special point-size value starts the copy. The first handle is not used.
void D3D9RenderDevice::ResolveTargetSurface(TargetSurfaceHandle, TargetSurfaceHandle depthHandle) {
  if (GetGraphicsCapabilities().hasRESZ == 0 || lost_ || Device() == nullptr || depthHandle == nullptr) return;
  D3D9TargetSurface* depth = LiveTarget(depthHandle, "ResolveTargetSurface");
  // Without a texture id there is nothing to copy into, so colour targets and bare depth surfaces
  // are passed over silently.
  if (depth == nullptr || depth->isColour || depth->textureId == 0) return;
  IDirect3DDevice9* device = Device();
  device->SetRenderState(D3DRS_POINTSIZE, 0);
  SetTexture(2, 0, 0, depth->textureId, kDimension2D, 0.0f);
  // The point that makes the depth texture the one sampler 0 holds for the
  // driver: a position-only vertex (the declaration bound for the last
  // draw would read past it), writing neither colour nor depth.
  device->SetFVF(D3DFVF_XYZ);
  // SetFVF replaces the vertex declaration, and DrawPrimitiveUP leaves stream 0 without a buffer,
  // so bindings remembered from earlier draws no longer hold.
  ForgetBindings();
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  const float point[3] = {0.0f, 0.0f, 0.0f};
  // The stride is the array's size, 12 bytes, which matches the three floats of a position-only
  // vertex.
  device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, point, sizeof(point));
  device->SetRenderState(D3DRS_POINTSIZE, d3d9::kDepthResolveCode);
  // Direct3D's own point size again, and the two states above sent anew by
  // the next state setters.
  const float one = 1.0f;
  DWORD oneBits;
  // The render state takes the float's bit pattern: 1.0f goes in as 0x3F800000, where a numeric
  // cast would send 1.
  std::memcpy(&oneBits, &one, sizeof(oneBits));
  device->SetRenderState(D3DRS_POINTSIZE, oneBits);
  states_.colorWriteMask = -1;
  states_.depthWrite = -1;
  states_.blend = nullptr;
  states_.depth = nullptr;
}

// Gives null while the back buffer is bound, since its records are not handles that the other
// methods accept. An index outside the binding and an empty slot also give null.
TargetSurfaceHandle D3D9RenderDevice::GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t index) {
  TargetSurfaceHandle bound = nullptr;
  if (!boundBackBuffer_ && index >= 0 && index < bindingCount_) bound = AsHandle(bindingColours_[index]);
  if (outHandle != nullptr) *outHandle = bound;
  return bound;
}

TargetSurfaceHandle D3D9RenderDevice::GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) {
  // Null also results when the bound targets have no depth.
  const TargetSurfaceHandle bound = boundBackBuffer_ ? nullptr : AsHandle(bindingDepth_);
  if (outHandle != nullptr) *outHandle = bound;
  return bound;
}

// The source is whatever the device has in render-target slot 0, back buffer included; the second
// handle is not used.
void D3D9RenderDevice::CopyFramebufferToTargetSurface(TargetSurfaceHandle colorHandle, TargetSurfaceHandle,
                                                      int32_t x, int32_t y, int32_t width, int32_t height) {
  if (lost_ || Device() == nullptr || colorHandle == nullptr) return;
  D3D9TargetSurface* record = LiveTarget(colorHandle, "CopyFramebufferToTargetSurface");
  if (record == nullptr || record->textureId == 0) return;
  // The destination is the texture the id names now, which may differ from the record's own after
  // an upload to the same id. Ids already released and cube textures are passed over.
  auto found = textures_.find(record->textureId);
  if (found == textures_.end() || found->second.dimension != kDimension2D) return;
  IDirect3DDevice9* device = Device();
  IDirect3DSurface9* target = nullptr;
  // GetRenderTarget adds a reference, so the paths after this line must release the target before
  // they return.
  if (FAILED(device->GetRenderTarget(0, &target)) || target == nullptr) return;
  D3DSURFACE_DESC desc;
  target->GetDesc(&desc);
  const int32_t targetWidth = static_cast<int32_t>(desc.Width), targetHeight = static_cast<int32_t>(desc.Height);
  // Subtracting from the target's size avoids the overflow that x + width could cause. On a target
  // 640 wide, x 600 allows a width of 40 and refuses 41.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > targetWidth - x || height > targetHeight - y) {
    Report(FormatString(d3d9::kTargetCopyRefusedFormat, x, y, width, height, targetWidth, targetHeight));
    target->Release();
    return;
  }
  IDirect3DSurface9* level = nullptr;
  auto* texture = static_cast<IDirect3DTexture9*>(static_cast<IDirect3DBaseTexture9*>(found->second.texture));
  if (SUCCEEDED(texture->GetSurfaceLevel(0, &level)) && level != nullptr) {
    // y is measured from the bottom; Direct3D's rows run top-down. The
    // copy keeps its size, at the texture's first row and column.
    const RECT source{x, targetHeight - y - height, x + width, targetHeight - y};
    // On a target 480 rows high, y 100 and height 50 give source rows 330 to 380. If the record is
    // only 32 high, the destination is rows 0 to 32 and the next rectangle takes rows 330 to 362,
    // so both sizes agree and nothing is scaled.
    const RECT destination{0, 0, std::min(width, record->width), std::min(height, record->height)};
    const RECT from{source.left, source.top, source.left + destination.right, source.top + destination.bottom};
    device->StretchRect(target, &from, level, &destination, D3DTEXF_NONE);
    level->Release();
    DeviceFrameStats& stats = GetFrameStats();
    if (stats.collecting != 0) ++stats.counters.renderTargetCopies;
  }
  target->Release();
}

}  // namespace orrery
