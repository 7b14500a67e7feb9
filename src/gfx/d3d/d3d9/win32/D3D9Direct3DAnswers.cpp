/*
 * Answers adapter questions by forwarding them to an IDirect3D9 object and translating between its
 * types and the program's plain ones. Formats and device types are cast, not mapped, which works
 * because the plain constants carry Direct3D's own numbers. Queries that return a record fill a
 * zeroed native structure first and copy it out on success, so a failed call leaves the caller's
 * record as it was. The object is used without taking or releasing a reference and must outlive
 * the calls made through it.
 */
#include "gfx/d3d/d3d9/win32/D3D9Direct3DAnswers.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

// A cast from void* checks nothing, so the pointer must have been an IDirect3D9 when it was handed
// over; another interface would have its methods called by the wrong slots.
IDirect3D9* Direct3D(void* object) { return static_cast<IDirect3D9*>(object); }

// Overwrites all four fields, so callers run it after a successful query and the record does not
// mix old and new values.
void CopyMode(const D3DDISPLAYMODE& from, D3D9DisplayModeRecord* to) {
  to->width = from.Width;
  to->height = from.Height;
  to->refreshRate = from.RefreshRate;
  to->format = static_cast<d3d9::Format>(from.Format);
}

}  // namespace

// The block must point to a complete D3DCAPS9, as it is read without a check. The record takes a
// selection of the fields, so a capability that later code wants to test needs both a field there
// and a line here.
void CopyD3D9AdapterCaps(const void* block, D3D9AdapterCaps* caps) {
  const D3DCAPS9& d = *static_cast<const D3DCAPS9*>(block);
  caps->caps2 = d.Caps2;
  caps->presentationIntervals = d.PresentationIntervals;
  caps->devCaps = d.DevCaps;
  caps->primitiveMiscCaps = d.PrimitiveMiscCaps;
  caps->rasterCaps = d.RasterCaps;
  caps->vertexProcessingCaps = d.VertexProcessingCaps;
  caps->srcBlendCaps = d.SrcBlendCaps;
  caps->destBlendCaps = d.DestBlendCaps;
  caps->textureCaps = d.TextureCaps;
  caps->textureFilterCaps = d.TextureFilterCaps;
  caps->textureAddressCaps = d.TextureAddressCaps;
  caps->maxTextureWidth = d.MaxTextureWidth;
  caps->maxTextureHeight = d.MaxTextureHeight;
  caps->maxAnisotropy = d.MaxAnisotropy;
  caps->stencilCaps = d.StencilCaps;
  caps->textureOpCaps = d.TextureOpCaps;
  caps->maxSimultaneousTextures = d.MaxSimultaneousTextures;
  caps->maxActiveLights = d.MaxActiveLights;
  // Both shader versions keep their kind marker in the upper half, so a 3.0 vertex shader arrives
  // as 0xFFFE0300 and has to go through ShaderVersionNumber before it is compared with a plain
  // version.
  caps->vertexShaderVersion = d.VertexShaderVersion;
  caps->pixelShaderVersion = d.PixelShaderVersion;
  caps->declTypes = d.DeclTypes;
  caps->numSimultaneousRTs = d.NumSimultaneousRTs;
}

uint32_t D3D9Direct3DAnswers::GetAdapterCount() { return Direct3D(direct3d_)->GetAdapterCount(); }

// The count holds for this format alone. It bounds the index for EnumAdapterModes when that is
// called with the same adapter and format: a count of 12 allows 0 to 11.
uint32_t D3D9Direct3DAnswers::GetAdapterModeCount(uint32_t adapter, d3d9::Format format) {
  return Direct3D(direct3d_)->GetAdapterModeCount(adapter, static_cast<D3DFORMAT>(format));
}

d3d9::Result D3D9Direct3DAnswers::EnumAdapterModes(uint32_t adapter, d3d9::Format format, uint32_t index,
                                                   D3D9DisplayModeRecord* mode) {
  D3DDISPLAYMODE native{};
  const HRESULT result = Direct3D(direct3d_)->EnumAdapterModes(adapter, static_cast<D3DFORMAT>(format), index, &native);
  if (SUCCEEDED(result)) CopyMode(native, mode);
  // HRESULT is a 32-bit signed long on Windows, so it converts to Result with its sign and value
  // kept, and Succeeded works on it directly.
  return result;
}

d3d9::Result D3D9Direct3DAnswers::GetAdapterDisplayMode(uint32_t adapter, D3D9DisplayModeRecord* mode) {
  D3DDISPLAYMODE native{};
  const HRESULT result = Direct3D(direct3d_)->GetAdapterDisplayMode(adapter, &native);
  if (SUCCEEDED(result)) CopyMode(native, mode);
  return result;
}

d3d9::Result D3D9Direct3DAnswers::GetDeviceCaps(uint32_t adapter, uint32_t deviceType, D3D9AdapterCaps* caps) {
  D3DCAPS9 native{};
  const HRESULT result = Direct3D(direct3d_)->GetDeviceCaps(adapter, static_cast<D3DDEVTYPE>(deviceType), &native);
  // The copy goes through the same function that serves caps blocks read elsewhere, so both paths
  // fill the record alike.
  if (SUCCEEDED(result)) CopyD3D9AdapterCaps(&native, caps);
  return result;
}

d3d9::Result D3D9Direct3DAnswers::GetAdapterIdentifier(uint32_t adapter, uint32_t flags,
                                                       D3D9AdapterIdentity* identity) {
  D3DADAPTER_IDENTIFIER9 native{};
  const HRESULT result = Direct3D(direct3d_)->GetAdapterIdentifier(adapter, flags, &native);
  if (SUCCEEDED(result)) {
    // The copies below take their length from the native arrays, so a smaller destination would be
    // overrun. These checks turn a difference in size into a compile error.
    static_assert(sizeof(identity->driver) == sizeof(native.Driver));
    static_assert(sizeof(identity->description) == sizeof(native.Description));
    std::memcpy(identity->driver, native.Driver, sizeof(native.Driver));
    std::memcpy(identity->description, native.Description, sizeof(native.Description));
    // Ends both strings within their arrays even if the driver filled them completely, at the cost
    // of the last character. Later code can then treat them as C strings.
    identity->driver[sizeof(identity->driver) - 1] = '\0';
    identity->description[sizeof(identity->description) - 1] = '\0';
    identity->vendorId = native.VendorId;
    identity->deviceId = native.DeviceId;
    // The high part is a signed LONG, and the cast keeps its bits; the low part is unsigned
    // already.
    identity->driverVersionHigh = static_cast<uint32_t>(native.DriverVersion.HighPart);
    identity->driverVersionLow = native.DriverVersion.LowPart;
  }
  return result;
}

d3d9::Result D3D9Direct3DAnswers::CheckDeviceType(uint32_t adapter, uint32_t deviceType, d3d9::Format adapterFormat,
                                                  d3d9::Format backBufferFormat, bool windowed) {
  return Direct3D(direct3d_)->CheckDeviceType(adapter, static_cast<D3DDEVTYPE>(deviceType),
                                              static_cast<D3DFORMAT>(adapterFormat),
                                              static_cast<D3DFORMAT>(backBufferFormat), windowed ? TRUE : FALSE);
}

// The result is passed back whole, not reduced to yes or no, because a success can carry more:
// kOkNoAutoGen passes Succeeded yet differs from kOk. Usage may combine real usages with the query
// bits.
d3d9::Result D3D9Direct3DAnswers::CheckDeviceFormat(uint32_t adapter, uint32_t deviceType, d3d9::Format adapterFormat,
                                                    uint32_t usage, uint32_t resourceType, d3d9::Format format) {
  return Direct3D(direct3d_)->CheckDeviceFormat(adapter, static_cast<D3DDEVTYPE>(deviceType),
                                                static_cast<D3DFORMAT>(adapterFormat), usage,
                                                static_cast<D3DRESOURCETYPE>(resourceType), static_cast<D3DFORMAT>(format));
}

d3d9::Result D3D9Direct3DAnswers::CheckDepthStencilMatch(uint32_t adapter, uint32_t deviceType,
                                                         d3d9::Format adapterFormat, d3d9::Format renderTargetFormat,
                                                         d3d9::Format depthFormat) {
  return Direct3D(direct3d_)->CheckDepthStencilMatch(adapter, static_cast<D3DDEVTYPE>(deviceType),
                                                     static_cast<D3DFORMAT>(adapterFormat),
                                                     static_cast<D3DFORMAT>(renderTargetFormat),
                                                     static_cast<D3DFORMAT>(depthFormat));
}

d3d9::Result D3D9Direct3DAnswers::CheckDeviceMultiSampleType(uint32_t adapter, uint32_t deviceType,
                                                             d3d9::Format surfaceFormat, bool windowed, uint32_t type,
                                                             uint32_t* qualityLevels) {
  // DWORD is unsigned long, a different type from uint32_t despite the equal size, so the caller's
  // pointer cannot be passed straight through.
  DWORD qualities = 0;
  const HRESULT result = Direct3D(direct3d_)->CheckDeviceMultiSampleType(
      adapter, static_cast<D3DDEVTYPE>(deviceType), static_cast<D3DFORMAT>(surfaceFormat), windowed ? TRUE : FALSE,
      static_cast<D3DMULTISAMPLE_TYPE>(type), qualityLevels != nullptr ? &qualities : nullptr);
  // A caller that asked for levels gets 0 on failure, not an old value. On success the number is a
  // count, so 4 levels mean that quality 0 to 3 may be requested. A null pointer asks for the
  // result code alone.
  if (qualityLevels != nullptr) *qualityLevels = SUCCEEDED(result) ? qualities : 0;
  return result;
}

// The HMONITOR is returned as an untyped pointer, which keeps Windows types out of the header. It
// is a handle to pass on, not memory to read.
const void* D3D9Direct3DAnswers::GetAdapterMonitor(uint32_t adapter) {
  return Direct3D(direct3d_)->GetAdapterMonitor(adapter);
}

}  // namespace orrery
