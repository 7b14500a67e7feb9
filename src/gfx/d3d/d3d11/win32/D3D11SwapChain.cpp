// The swap chain for the player's window: made on the first resolution,
// re-targeted for a new size or mode with the same sample count, made
// again for another count, and its back-buffer views made and released
// around every change.
#include <cstdio>

#include "core/log/Log.h"
#include "core/time/ColorSpaceSetting.h"
#include "gfx/d3d/d3d11/D3D11Capabilities.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11DisplayHooks.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

namespace orrery {

namespace {

// Hands out the shared pointer without adding a reference, so callers must not release it. It is
// null when the runtime state holds no device, which is why CreateBackBufferViews tests it.
ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

// Releases an untyped pointer as the given interface and clears the caller's copy. Because the
// pointer is taken by reference, a second call on the same field does nothing.
template <typename Interface>
void ReleaseInto(void*& object) {
  if (object != nullptr) static_cast<Interface*>(object)->Release();
  object = nullptr;
}

// The colour space decides the swap chain's format: sRGB with linear
// rendering.
bool LinearColourSpace() { return GetColorSpaceSetting() == 1; }
// Called with the negated flag, this gives the other format of the pair, which
// CreateBackBufferViews uses for view 1.
DXGI_FORMAT SwapChainFormat(bool linear) {
  return static_cast<DXGI_FORMAT>(linear ? d3d11::kFormatR8G8B8A8UnormSrgb : d3d11::kFormatR8G8B8A8Unorm);
}

// Only for objects that are device children, such as textures and views. The swap chain is a DXGI
// object and is named through SetDxgiDebugName instead. Text beyond the buffer is cut off.
void Name(void* object, const char* what, int32_t width, int32_t height) {
  char name[96];
  std::snprintf(name, sizeof(name), "%s %dx%d", what, width, height);
  SetD3D11DebugName(object, name);
}

}  // namespace

// Must run before ResizeBuffers or before the swap chain is replaced: DXGI refuses to resize while
// references to the back buffer remain. Each field is cleared as it is released, so repeated calls
// and half-made sets of views are both handled.
void D3D11RenderDevice::ReleaseBackBufferViews() {
  ReleaseInto<ID3D11Texture2D>(backDepth_.texture);
  ReleaseInto<ID3D11DepthStencilView>(backDepth_.depthView);
  ReleaseInto<ID3D11ShaderResourceView>(backDepth_.shaderView);
  ReleaseInto<ID3D11Texture2D>(backColour_.texture);
  ReleaseInto<ID3D11ShaderResourceView>(backColour_.shaderView);
  ReleaseInto<ID3D11RenderTargetView>(backColour_.targetViews[0]);
  ReleaseInto<ID3D11RenderTargetView>(backColour_.targetViews[1]);
  boundColourView_ = nullptr;
  boundDepthView_ = nullptr;
  // The context holds its own references to bound views, so they are unbound as well. The context
  // may be null here, for there may be no runtime yet.
  if (ID3D11DeviceContext* context = Context()) context->OMSetRenderTargets(0, nullptr, nullptr);
}

// Expects the earlier views to be released already, since the stored pointers are overwritten
// without a release. On failure it returns false and leaves what was made so far in backColour_
// and backDepth_, where ReleaseBackBufferViews finds it.
bool D3D11RenderDevice::CreateBackBufferViews(int32_t width, int32_t height, int32_t samples, bool linear) {
  D3D11RuntimeState& runtime = GetD3D11RuntimeState();
  IDXGISwapChain* swapChain = static_cast<IDXGISwapChain*>(runtime.swapChain);
  ID3D11Device* device = Device();
  if (swapChain == nullptr || device == nullptr) return false;
  backColour_.srgbSurface = linear;
  backColour_.width = width;
  backColour_.height = height;
  backColour_.samples = samples;
  backColour_.backBuffer = true;
  backColour_.formatIndex = 0;
  ID3D11Texture2D* texture = nullptr;
  // GetBuffer adds a reference, which backColour_.texture then owns until ReleaseBackBufferViews.
  if (FAILED(swapChain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture))) || texture == nullptr) {
    LogPrintf("Direct3D 11: the swap chain's buffer could not be read\n");
    return false;
  }
  backColour_.texture = texture;
  Name(texture, "back buffer", width, height);
  // A view's dimension must match its texture: 1 sample takes the plain 2D kind, 4 samples the
  // multisampled kind. The colour, shader and depth views below all follow this flag.
  const bool multisampled = samples >= 2;
  // View 0 in the swap chain's format, view 1 in the other of the pair:
  // the sRGB-write state picks one of them at binding.
  const DXGI_FORMAT formats[2] = {SwapChainFormat(linear), SwapChainFormat(!linear)};
  for (int32_t i = 0; i < 2; ++i) {
    D3D11_RENDER_TARGET_VIEW_DESC desc = {};
    desc.Format = formats[i];
    desc.ViewDimension = multisampled ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
    ID3D11RenderTargetView* view = nullptr;
    if (FAILED(device->CreateRenderTargetView(texture, &desc, &view)) || view == nullptr) {
      LogPrintf("Direct3D 11: a %dx%d back-buffer view of format %u could not be made\n", width, height,
                static_cast<unsigned>(formats[i]));
      return false;
    }
    backColour_.targetViews[i] = view;
    Name(view, i == 0 ? "back buffer view" : "back buffer other view", width, height);
  }
  // The same capability test decides in SetUpSwapChain whether the chain gets shader-input usage.
  // The two must agree, because a shader view needs a buffer made with that usage.
  if (runtime.capabilityLevel >= 3) {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = formats[0];
    desc.ViewDimension = multisampled ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
    // These mip fields matter only for the single-sample dimension; a multisampled view has no mip
    // levels to choose.
    desc.Texture2D.MostDetailedMip = 0;
    desc.Texture2D.MipLevels = 1;
    ID3D11ShaderResourceView* view = nullptr;
    if (FAILED(device->CreateShaderResourceView(texture, &desc, &view)) || view == nullptr) {
      LogPrintf("Direct3D 11: the %dx%d back buffer's shader view could not be made\n", width, height);
      return false;
    }
    backColour_.shaderView = view;
    Name(view, "back buffer shader view", width, height);
  }
  // The depth surface: 24-bit depth with 8-bit stencil, the swap chain's
  // sample count, a depth view and no shader view.
  backDepth_ = D3D11TargetSurface{};
  backDepth_.width = width;
  backDepth_.height = height;
  backDepth_.samples = samples;
  backDepth_.backBuffer = true;
  backDepth_.formatIndex = d3d11::kBackBufferDepthFormat;
  D3D11_TEXTURE2D_DESC depthDesc = {};
  depthDesc.Width = static_cast<UINT>(width);
  depthDesc.Height = static_cast<UINT>(height);
  depthDesc.MipLevels = 1;
  depthDesc.ArraySize = 1;
  depthDesc.Format = static_cast<DXGI_FORMAT>(d3d11::kFormatD24UnormS8Uint);
  // Direct3D requires the colour and depth views bound together to have the same sample count, so
  // this follows the swap chain's count.
  depthDesc.SampleDesc.Count = static_cast<UINT>(samples);
  depthDesc.Usage = D3D11_USAGE_DEFAULT;
  depthDesc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  ID3D11Texture2D* depthTexture = nullptr;
  if (FAILED(device->CreateTexture2D(&depthDesc, nullptr, &depthTexture)) || depthTexture == nullptr) {
    LogPrintf("Direct3D 11: the %dx%d back-buffer depth surface could not be made\n", width, height);
    return false;
  }
  backDepth_.texture = depthTexture;
  Name(depthTexture, "back buffer depth", width, height);
  D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc = {};
  viewDesc.Format = depthDesc.Format;
  viewDesc.ViewDimension = multisampled ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
  ID3D11DepthStencilView* depthView = nullptr;
  if (FAILED(device->CreateDepthStencilView(depthTexture, &viewDesc, &depthView)) || depthView == nullptr) {
    LogPrintf("Direct3D 11: the %dx%d back-buffer depth view could not be made\n", width, height);
    return false;
  }
  backDepth_.depthView = depthView;
  Name(depthView, "back buffer depth view", width, height);
  // ReleaseBackBufferViews left the context without targets, so the new views are bound here, once
  // both surfaces are complete.
  BindBackBuffer();
  return true;
}

// Binds the back buffer's colour and depth views and records them as the bound ones. It does not
// touch boundColourCount_ or boundDepth_, which RebindTargetsForSrgbWrite reads to tell whether
// the back buffer is the current target.
void D3D11RenderDevice::BindBackBuffer() {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr) return;
  // View 0 is in the swap chain's own format; with the other sRGB-write
  // state the other view is bound.
  const bool srgbChain = backColour_.srgbSurface;
  // With an sRGB chain and sRGB writing requested the flags agree and view 0 is taken; with
  // writing off, view 1 gives the plain format. With a plain chain and sRGB writing requested,
  // view 1 is the sRGB one.
  const int32_t view = srgbWriteRequested_ == srgbChain ? 0 : 1;
  // Noting the state as applied lets RebindTargetsForSrgbWrite return early until the request
  // changes again.
  srgbWriteApplied_ = srgbWriteRequested_;
  ID3D11RenderTargetView* colour = static_cast<ID3D11RenderTargetView*>(backColour_.targetViews[view]);
  ID3D11DepthStencilView* depth = static_cast<ID3D11DepthStencilView*>(backDepth_.depthView);
  boundColourView_ = colour;
  boundDepthView_ = depth;
  // Without a colour view, no colour target is bound, but the depth view still is.
  context->OMSetRenderTargets(colour != nullptr ? 1 : 0, colour != nullptr ? &colour : nullptr, depth);
  SetTargetSize(backColour_.width, backColour_.height);
}

// Brings the bound views in line with a changed sRGB-write request. No colour surfaces and no
// depth surface means the back buffer is bound; otherwise the same surfaces are bound again with
// the same face.
void D3D11RenderDevice::RebindTargetsForSrgbWrite() {
  if (srgbWriteRequested_ == srgbWriteApplied_) return;
  if (boundColourCount_ == 0 && boundDepth_ == nullptr)
    BindBackBuffer();
  else
    BindSurfaces(boundColourCount_, boundColour_, boundDepth_, true, boundFace_);
}

bool D3D11RenderDevice::SetUpSwapChain(void* window, int32_t width, int32_t height, int32_t refreshRate,
                                       bool fullScreen, int32_t presentInterval, int32_t sampleCount,
                                       int32_t outs[4]) {
  ReleaseBackBufferViews();
  // The four results are set before anything can fail, so the caller gets 4, 4, 4 and 0 even when
  // false is returned.
  outs[0] = outs[1] = outs[2] = 4;
  outs[3] = 0;
  // Window sizes come from settings: below 1 becomes 1.
  width = width < 1 ? 1 : width;
  height = height < 1 ? 1 : height;
  refreshRate = refreshRate < 0 ? 0 : refreshRate;
  // Present accepts sync intervals from 0 to 4, so -1 becomes 0 and 7 becomes 4.
  presentInterval = presentInterval < 0 ? 0 : presentInterval > 4 ? 4 : presentInterval;
  SetScreenSize(width, height);
  D3D11RuntimeState& runtime = GetD3D11RuntimeState();
  if (sampleCount == -1) sampleCount = GetD3D11QualityAntiAliasing();
  // Lowering comes before the comparison with swapChainSamples, so a request that ends at the
  // count already in use keeps the existing chain.
  sampleCount = LowerD3D11SampleCount(sampleCount, runtime.sampleMask);
  const bool linear = LinearColourSpace();
  const DXGI_FORMAT format = SwapChainFormat(linear);
  IDXGISwapChain* swapChain = static_cast<IDXGISwapChain*>(runtime.swapChain);
  // A chain's sample count is fixed when it is made, so another count needs a new chain. DXGI
  // wants a chain out of full screen before its last release.
  if (swapChain != nullptr && runtime.swapChainSamples != sampleCount) {
    swapChain->SetFullscreenState(FALSE, nullptr);
    swapChain->Release();
    swapChain = nullptr;
    runtime.swapChain = nullptr;
  }
  // Recorded before the window is resized below, because ResizeSwapChainBuffers reads this count
  // when it makes the views.
  runtime.swapChainSamples = sampleCount;
  runtime.presentInterval = static_cast<uint32_t>(presentInterval);
  bool made = true;
  if (swapChain == nullptr) {
    IDXGIFactory* factory = static_cast<IDXGIFactory*>(runtime.factory);
    DXGI_SWAP_CHAIN_DESC desc = {};
    desc.BufferDesc.Width = static_cast<UINT>(width);
    desc.BufferDesc.Height = static_cast<UINT>(height);
    desc.BufferDesc.RefreshRate.Numerator = static_cast<UINT>(refreshRate);
    desc.BufferDesc.RefreshRate.Denominator = 1;
    desc.BufferDesc.Format = format;
    desc.BufferDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
    desc.BufferDesc.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
    desc.SampleDesc.Count = static_cast<UINT>(sampleCount);
    desc.SampleDesc.Quality = 0;
    desc.BufferUsage = d3d11::kUsageRenderTargetOutput | (runtime.capabilityLevel >= 3 ? d3d11::kUsageShaderInput : 0);
    desc.BufferCount = 1;
    desc.OutputWindow = static_cast<HWND>(window);
    desc.Windowed = fullScreen ? FALSE : TRUE;
    // The discard model permits a multisampled back buffer, which the flip models do not.
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = d3d11::kSwapChainAllowModeSwitch;
    IDXGISwapChain* created = nullptr;
    // Without a factory the result is E_FAIL, so the message below reports 0x80004005.
    const HRESULT result =
        factory != nullptr ? factory->CreateSwapChain(static_cast<IUnknown*>(runtime.device), &desc, &created) : E_FAIL;
    if (FAILED(result) || created == nullptr) {
      LogPrintf("Direct3D 11: no %dx%d swap chain with %d samples could be made for the window (0x%08x)\n", width,
                height, sampleCount, static_cast<unsigned>(result));
      // No chain exists on this path, so the count goes back to its "none made" value.
      runtime.swapChainSamples = -1;
      return false;
    }
    runtime.swapChain = created;
    char name[64];
    std::snprintf(name, sizeof(name), "swap chain %dx%d", width, height);
    SetDxgiDebugName(created, name);
    factory->MakeWindowAssociation(static_cast<HWND>(window), d3d11::kWindowAssociationFlags);
    made = CreateBackBufferViews(width, height, sampleCount, linear);
  } else {
    // The existing chain is kept and its window or display mode changed. The views were released
    // at the top, so a texture present after these calls means ResizeSwapChainBuffers ran
    // meanwhile, and making views again would overwrite references still held.
    DXGI_MODE_DESC mode = {};
    mode.Width = static_cast<UINT>(width);
    mode.Height = static_cast<UINT>(height);
    mode.RefreshRate.Numerator = static_cast<UINT>(refreshRate);
    mode.RefreshRate.Denominator = 1;
    mode.Format = format;
    swapChain->ResizeTarget(&mode);
    swapChain->SetFullscreenState(fullScreen ? TRUE : FALSE, nullptr);
    // The second call in full screen leaves the refresh rate at 0/0, unspecified, so that DXGI
    // does not switch the display mode once more over a rate mismatch.
    if (fullScreen) {
      mode.RefreshRate.Numerator = 0;
      mode.RefreshRate.Denominator = 0;
      swapChain->ResizeTarget(&mode);
    }
    // A resize notification of the window may have made the views again.
    if (backColour_.texture == nullptr) made = CreateBackBufferViews(width, height, sampleCount, linear);
  }
  // Only the views are given up. The swap chain stays in the runtime state, so a later call with
  // the same sample count takes the re-targeting branch.
  if (!made) {
    LogPrintf("Direct3D 11: the %dx%d back buffer's views could not be made\n", width, height);
    ReleaseBackBufferViews();
    return false;
  }
  return true;
}

// Fits the chain's buffers to a new size; without a chain it does nothing. The views are released
// first and made again afterwards, which also binds the back buffer anew.
void D3D11RenderDevice::ResizeSwapChainBuffers(int32_t width, int32_t height) {
  D3D11RuntimeState& runtime = GetD3D11RuntimeState();
  IDXGISwapChain* swapChain = static_cast<IDXGISwapChain*>(runtime.swapChain);
  if (swapChain == nullptr) return;
  width = width < 1 ? 1 : width;
  height = height < 1 ? 1 : height;
  ReleaseBackBufferViews();
  SetScreenSize(width, height);
  const bool linear = LinearColourSpace();
  // Resizing sets format and flags again, so both repeat the choices of SetUpSwapChain. The colour
  // space is read anew and may therefore change the format here.
  const HRESULT result = swapChain->ResizeBuffers(1, static_cast<UINT>(width), static_cast<UINT>(height),
                                                  SwapChainFormat(linear), d3d11::kSwapChainAllowModeSwitch);
  if (FAILED(result))
    LogPrintf("Direct3D 11: the swap chain's buffers could not be resized to %dx%d (0x%08x)\n", width, height,
              static_cast<unsigned>(result));
  // Resizing keeps the chain's sample count, so the recorded one still describes the new buffer.
  if (!CreateBackBufferViews(width, height, runtime.swapChainSamples, linear))
    LogPrintf("Direct3D 11: the %dx%d back buffer's views could not be made\n", width, height);
}

}  // namespace orrery
