/*
 * Answers questions about bound surfaces and resource descriptions by querying Direct3D 9 through
 * untyped pointers. The binding checks fetch the interface in question and compare addresses,
 * while the readers return one field of a description, or 0 on failure. References that the
 * queries add are released before returning, so a check leaves the counts as it found them.
 */
#include "gfx/d3d/d3d9/win32/TargetSurfaceReads.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery::test {

namespace {
IDirect3DDevice9* AsDevice(void* device) { return static_cast<IDirect3DDevice9*>(device); }

// The slot's surface, its reference given back (null for none).
IDirect3DSurface9* BoundTarget(void* device, uint32_t slot) {
  IDirect3DSurface9* surface = nullptr;
  if (device == nullptr || FAILED(AsDevice(device)->GetRenderTarget(slot, &surface)) || surface == nullptr)
    return nullptr;
  // GetRenderTarget added a reference. Once it is released, the pointer serves for comparing
  // addresses, not for keeping.
  surface->Release();
  return surface;
}
}  // namespace

bool RenderTargetIsTextureLevel(void* device, uint32_t slot, void* texture, int32_t face) {
  if (texture == nullptr) return false;
  IDirect3DSurface9* level = nullptr;
  auto* base = static_cast<IDirect3DBaseTexture9*>(texture);
  HRESULT result;
  // The face alone picks the interface, so it must suit the texture: negative for 2D, 0 to 5 for a
  // cube.
  if (face < 0)
    result = static_cast<IDirect3DTexture9*>(base)->GetSurfaceLevel(0, &level);
  else
    result = static_cast<IDirect3DCubeTexture9*>(base)->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0,
                                                                          &level);
  if (FAILED(result) || level == nullptr) return false;
  // The level is still referenced here, so its address cannot pass to another surface during the
  // comparison.
  const bool same = BoundTarget(device, slot) == level;
  level->Release();
  return same;
}

// A null device or a failed query counts as nothing bound, and so matches a null surface.
bool RenderTargetIsSurface(void* device, uint32_t slot, void* surface) {
  return BoundTarget(device, slot) == static_cast<IDirect3DSurface9*>(surface);
}

bool RenderTargetIsBackBuffer(void* device, uint32_t slot) {
  IDirect3DSurface9* back = nullptr;
  if (device == nullptr || FAILED(AsDevice(device)->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) ||
      back == nullptr)
    return false;
  const bool same = BoundTarget(device, slot) == back;
  back->Release();
  return same;
}

bool DepthSurfaceIs(void* device, void* surface) {
  IDirect3DSurface9* bound = nullptr;
  if (device == nullptr) return false;
  // The result needs no check: with no depth surface the call fails and bound stays null, which
  // equals a null argument.
  AsDevice(device)->GetDepthStencilSurface(&bound);
  if (bound != nullptr) bound->Release();
  return bound == static_cast<IDirect3DSurface9*>(surface);
}

uint32_t ReadSurfaceFormat(void* surface) {
  D3DSURFACE_DESC desc;
  if (surface == nullptr || FAILED(static_cast<IDirect3DSurface9*>(surface)->GetDesc(&desc))) return 0;
  return static_cast<uint32_t>(desc.Format);
}

uint32_t ReadSurfaceSamples(void* surface) {
  D3DSURFACE_DESC desc;
  if (surface == nullptr || FAILED(static_cast<IDirect3DSurface9*>(surface)->GetDesc(&desc))) return 0;
  // 0 is also D3DMULTISAMPLE_NONE, so it does not tell a failed read from a surface without
  // multisampling.
  return static_cast<uint32_t>(desc.MultiSampleType);
}

namespace {
bool LevelDesc(void* texture, D3DSURFACE_DESC* desc) {
  if (texture == nullptr) return false;
  auto* base = static_cast<IDirect3DBaseTexture9*>(texture);
  // GetType decides the downcast; other kinds, such as volume textures, give false, and the
  // readers turn that into 0.
  if (base->GetType() == D3DRTYPE_TEXTURE) return SUCCEEDED(static_cast<IDirect3DTexture9*>(base)->GetLevelDesc(0, desc));
  if (base->GetType() == D3DRTYPE_CUBETEXTURE)
    return SUCCEEDED(static_cast<IDirect3DCubeTexture9*>(base)->GetLevelDesc(0, desc));
  return false;
}
}  // namespace

uint32_t ReadTextureFormat(void* texture) {
  D3DSURFACE_DESC desc;
  return LevelDesc(texture, &desc) ? static_cast<uint32_t>(desc.Format) : 0;
}

uint32_t ReadTextureUsage(void* texture) {
  D3DSURFACE_DESC desc;
  return LevelDesc(texture, &desc) ? static_cast<uint32_t>(desc.Usage) : 0;
}

uint32_t ReadTextureType(void* texture) {
  return texture == nullptr ? 0 : static_cast<uint32_t>(static_cast<IDirect3DBaseTexture9*>(texture)->GetType());
}

}  // namespace orrery::test
