/*
 * Gives tests texture upload, a cleared multisampled target and release through plain void
 * pointers, so callers need no D3D11 types.
 */
#include "gfx/d3d/d3d11/win32/SurfaceCopyHelpers.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery::test {

// Uploads all of subresource 0 with tightly packed rows of four-byte texels: width 16 makes a
// pitch of 64. True means only that the upload was issued, as UpdateSubresource reports nothing.
bool WriteTexture2D(void* context, void* texture, const std::vector<uint32_t>& texels, uint32_t width) {
  if (context == nullptr || texture == nullptr || width == 0) return false;
  static_cast<ID3D11DeviceContext*>(context)->UpdateSubresource(static_cast<ID3D11Resource*>(texture), 0, nullptr,
                                                                texels.data(), width * 4, 0);
  return true;
}

// The caller owns the returned texture and gives it back with ReleaseObject. The view exists just
// for the clear, and failure returns null with nothing left allocated.
void* MakeMultisampledTarget(void* deviceObject, void* contextObject, uint32_t width, uint32_t height,
                             uint32_t samples, const float colour[4]) {
  auto* device = static_cast<ID3D11Device*>(deviceObject);
  auto* context = static_cast<ID3D11DeviceContext*>(contextObject);
  if (device == nullptr || context == nullptr) return nullptr;
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = samples;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ID3D11Texture2D* texture = nullptr;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)) || texture == nullptr) return nullptr;
  ID3D11RenderTargetView* view = nullptr;
  if (FAILED(device->CreateRenderTargetView(texture, nullptr, &view)) || view == nullptr) {
    texture->Release();
    return nullptr;
  }
  context->ClearRenderTargetView(view, colour);
  view->Release();
  return texture;
}

// Casting to IUnknown works for any COM interface pointer, since each begins with IUnknown's
// methods.
void ReleaseObject(void* object) {
  if (object != nullptr) static_cast<IUnknown*>(object)->Release();
}

}  // namespace orrery::test
