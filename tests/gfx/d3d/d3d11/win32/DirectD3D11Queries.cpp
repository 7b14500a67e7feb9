/*
 * Asks Direct3D 11 and DXGI about live objects and hands the answers back as plain structs without
 * their types. The describe functions share one pattern: a null object returns the struct's
 * defaults with read false, otherwise GetDesc fills a description and the fields are copied over.
 * The texture readers copy one subresource into a staging texture, map it and pack its rows
 * tightly into 32-bit words. The adapter and device queries load their library themselves and
 * release every object before unloading it.
 */
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

namespace orrery::test {

std::string D3D11DebugNameOf(void* deviceChild) {
  if (deviceChild == nullptr) return "";
  char name[256];
  // The size goes in as the buffer's capacity and comes back as the number of bytes stored. A name
  // longer than 256 bytes makes the call fail and so reads as empty.
  UINT size = sizeof(name);
  if (FAILED(static_cast<ID3D11DeviceChild*>(deviceChild)->GetPrivateData(WKPDID_D3DDebugObjectName, &size, name)))
    return "";
  // Built from the returned size, because the stored data need not end in a terminator; one that
  // was stored would become part of the string.
  return std::string(name, size);
}

// DXGI objects do not derive from ID3D11DeviceChild, so they need their own interface for the same
// private-data key.
std::string DxgiDebugNameOf(void* dxgiObject) {
  if (dxgiObject == nullptr) return "";
  char name[256];
  UINT size = sizeof(name);
  if (FAILED(static_cast<IDXGIObject*>(dxgiObject)->GetPrivateData(WKPDID_D3DDebugObjectName, &size, name))) return "";
  return std::string(name, size);
}

SwapChainFacts DescribeSwapChain(void* swapChain) {
  SwapChainFacts facts;
  DXGI_SWAP_CHAIN_DESC desc;
  // Unlike the GetDesc of Direct3D 11 objects, which returns nothing, this one can fail, and a
  // failure is reported like a null swap chain.
  if (swapChain == nullptr || FAILED(static_cast<IDXGISwapChain*>(swapChain)->GetDesc(&desc))) return facts;
  facts.read = true;
  facts.width = desc.BufferDesc.Width;
  facts.height = desc.BufferDesc.Height;
  facts.format = desc.BufferDesc.Format;
  facts.refreshNumerator = desc.BufferDesc.RefreshRate.Numerator;
  facts.samples = desc.SampleDesc.Count;
  facts.usage = desc.BufferUsage;
  facts.bufferCount = desc.BufferCount;
  facts.flags = desc.Flags;
  facts.windowed = desc.Windowed != FALSE;
  facts.window = desc.OutputWindow;
  return facts;
}

TextureFacts DescribeTexture2D(void* texture) {
  TextureFacts facts;
  if (texture == nullptr) return facts;
  D3D11_TEXTURE2D_DESC desc;
  static_cast<ID3D11Texture2D*>(texture)->GetDesc(&desc);
  facts.read = true;
  facts.width = desc.Width;
  facts.height = desc.Height;
  facts.format = desc.Format;
  facts.samples = desc.SampleDesc.Count;
  facts.bindFlags = desc.BindFlags;
  facts.mips = desc.MipLevels;
  facts.arraySize = desc.ArraySize;
  return facts;
}

namespace {
// Every view kind answers its format and dimension the same way.
template <typename View, typename Desc>
ViewFacts DescribeView(void* view) {
  // Works for any view interface whose description has Format and ViewDimension. The caller must
  // name the matching pair, because the cast from void* checks nothing.
  if (view == nullptr) return ViewFacts{};
  Desc desc;
  static_cast<View*>(view)->GetDesc(&desc);
  return ViewFacts{true, static_cast<uint32_t>(desc.Format), static_cast<uint32_t>(desc.ViewDimension)};
}
}  // namespace

ViewFacts DescribeRenderTargetView(void* view) {
  return DescribeView<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>(view);
}

ViewFacts DescribeDepthStencilView(void* view) {
  return DescribeView<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>(view);
}

ViewFacts DescribeShaderResourceView(void* view) {
  return DescribeView<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>(view);
}

BlendFacts DescribeBlendState(void* blendState) {
  BlendFacts facts;
  if (blendState == nullptr) return facts;
  D3D11_BLEND_DESC desc;
  static_cast<ID3D11BlendState*>(blendState)->GetDesc(&desc);
  facts.read = true;
  facts.alphaToCoverage = desc.AlphaToCoverageEnable != FALSE;
  facts.independent = desc.IndependentBlendEnable != FALSE;
  // Target 0 stands for the whole state unless independent blending is on, so its values alone are
  // reported in detail.
  const D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
  facts.enable = target.BlendEnable != FALSE;
  facts.source = target.SrcBlend;
  facts.destination = target.DestBlend;
  facts.op = target.BlendOp;
  facts.sourceAlpha = target.SrcBlendAlpha;
  facts.destinationAlpha = target.DestBlendAlpha;
  facts.opAlpha = target.BlendOpAlpha;
  facts.writeMask = target.RenderTargetWriteMask;
  facts.othersZero = true;
  // Without independent blending Direct3D reports every target as the
  // first; only with it do the other seven keep what was given.
  if (facts.independent) {
    for (int i = 1; i < 8; ++i) {
      const D3D11_RENDER_TARGET_BLEND_DESC& other = desc.RenderTarget[i];
      // Only the enable flag and the write mask decide. A target with unusual blend factors but
      // blending off and a mask of 0 still counts as zero.
      if (other.BlendEnable || other.RenderTargetWriteMask != 0) facts.othersZero = false;
    }
  }
  return facts;
}

RasterFacts DescribeRasterizerState(void* rasterizerState) {
  RasterFacts facts;
  if (rasterizerState == nullptr) return facts;
  D3D11_RASTERIZER_DESC desc;
  static_cast<ID3D11RasterizerState*>(rasterizerState)->GetDesc(&desc);
  facts.read = true;
  facts.fill = desc.FillMode;
  facts.cull = desc.CullMode;
  facts.frontCounterClockwise = desc.FrontCounterClockwise != FALSE;
  facts.depthBias = desc.DepthBias;
  facts.clamp = desc.DepthBiasClamp;
  facts.slope = desc.SlopeScaledDepthBias;
  facts.depthClip = desc.DepthClipEnable != FALSE;
  facts.scissor = desc.ScissorEnable != FALSE;
  facts.multisample = desc.MultisampleEnable != FALSE;
  facts.lines = desc.AntialiasedLineEnable != FALSE;
  return facts;
}

DepthStencilFacts DescribeDepthStencilState(void* depthStencilState) {
  DepthStencilFacts facts;
  if (depthStencilState == nullptr) return facts;
  D3D11_DEPTH_STENCIL_DESC desc;
  static_cast<ID3D11DepthStencilState*>(depthStencilState)->GetDesc(&desc);
  facts.read = true;
  facts.depthEnable = desc.DepthEnable != FALSE;
  facts.writeMask = desc.DepthWriteMask;
  facts.function = desc.DepthFunc;
  facts.stencilEnable = desc.StencilEnable != FALSE;
  facts.readMask = desc.StencilReadMask;
  facts.stencilWriteMask = desc.StencilWriteMask;
  // Only part of the stencil setup is reported: the depth-fail operations and the back face's
  // operations are left out, so a difference there does not show in the facts.
  facts.frontFail = desc.FrontFace.StencilFailOp;
  facts.frontPass = desc.FrontFace.StencilPassOp;
  facts.frontFunction = desc.FrontFace.StencilFunc;
  facts.backFunction = desc.BackFace.StencilFunc;
  return facts;
}

// Each Get call adds a reference, which is released once the pointer is noted. The pointers serve
// for comparison with known objects and do not keep them alive.
BoundStates ReadBoundStates(void* contextObject) {
  BoundStates bound;
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(contextObject);
  if (context == nullptr) return bound;
  ID3D11BlendState* blend = nullptr;
  // The blend factor and sample mask are received but not passed on in BoundStates.
  FLOAT factor[4];
  UINT mask = 0;
  context->OMGetBlendState(&blend, factor, &mask);
  bound.blend = blend;
  if (blend != nullptr) blend->Release();
  ID3D11DepthStencilState* depth = nullptr;
  UINT reference = 0;
  context->OMGetDepthStencilState(&depth, &reference);
  bound.depthStencil = depth;
  bound.stencilReference = reference;
  if (depth != nullptr) depth->Release();
  ID3D11RasterizerState* raster = nullptr;
  context->RSGetState(&raster);
  bound.rasterizer = raster;
  if (raster != nullptr) raster->Release();
  return bound;
}

// The tests reach DXGI and Direct3D 11 by name, as the device does, so that
// the program keeps neither loaded between its tests.
AdapterFacts AskFirstAdapter() {
  // The facts keep read false until the description has been converted, so a missing library,
  // factory or adapter all look the same to the caller.
  AdapterFacts facts;
  HMODULE dxgi = LoadLibraryA("dxgi.dll");
  if (dxgi == nullptr) return facts;
  using CreateFactory = HRESULT(WINAPI*)(REFIID, void**);
  // GetProcAddress returns a generic function pointer; the step through void* avoids compiler
  // warnings about casting between unlike function types.
  auto create = reinterpret_cast<CreateFactory>(reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory")));
  IDXGIFactory* factory = nullptr;
  if (create == nullptr || FAILED(create(IID_IDXGIFactory, reinterpret_cast<void**>(&factory))) || factory == nullptr) {
    FreeLibrary(dxgi);
    return facts;
  }
  IDXGIAdapter* adapter = nullptr;
  if (SUCCEEDED(factory->EnumAdapters(0, &adapter)) && adapter != nullptr) {
    DXGI_ADAPTER_DESC desc;
    if (SUCCEEDED(adapter->GetDesc(&desc))) {
      char text[1024];
      // The length -1 converts up to and including the terminator, so the count includes it: "GPU"
      // gives 4, and 3 bytes are kept. The description has 128 UTF-16 units of at most 3 UTF-8
      // bytes each, 384 in all, so it fits the buffer.
      const int written = WideCharToMultiByte(CP_UTF8, 0, desc.Description, -1, text, sizeof(text), nullptr, nullptr);
      facts.read = written > 0;
      if (written > 0) facts.description.assign(text, static_cast<size_t>(written - 1));
      facts.vendorId = desc.VendorId;
      facts.deviceId = desc.DeviceId;
      facts.dedicatedMemory = desc.DedicatedVideoMemory;
    }
    adapter->Release();
  }
  // Adapter and factory must be released before FreeLibrary, because the code of their Release
  // lives in the library.
  factory->Release();
  FreeLibrary(dxgi);
  return facts;
}

void AskMultisampleMasks(void* deviceObject, uint32_t* plain, uint32_t* srgb) {
  *plain = *srgb = 0;
  ID3D11Device* device = static_cast<ID3D11Device*>(deviceObject);
  if (device == nullptr) return;
  // The bit position is the sample count itself, so bit 0 is never set. Support for 1, 2, 4 and 8
  // samples gives 2 + 4 + 16 + 256 = 278.
  for (UINT count = 1; count <= 8; ++count) {
    UINT levels = 0;
    if (SUCCEEDED(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, count, &levels)) && levels > 0)
      *plain |= 1u << count;
    // Reset so that a failing second query cannot leave the first format's level count behind.
    levels = 0;
    if (SUCCEEDED(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, count, &levels)) &&
        levels > 0)
      *srgb |= 1u << count;
  }
}

uint32_t CreateDeviceByHand(const uint32_t* levels, uint32_t count) {
  HMODULE module = LoadLibraryA("d3d11.dll");
  if (module == nullptr) return 0;
  auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
      reinterpret_cast<void*>(GetProcAddress(module, "D3D11CreateDevice")));
  if (create == nullptr) {
    FreeLibrary(module);
    return 0;
  }
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D_FEATURE_LEVEL obtained = static_cast<D3D_FEATURE_LEVEL>(0);
  // A null adapter with the hardware driver type picks the default adapter. The levels are tried
  // in the order given, so the caller lists the preferred one first.
  const HRESULT result = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED,
                                           reinterpret_cast<const D3D_FEATURE_LEVEL*>(levels), count,
                                           D3D11_SDK_VERSION, &device, &obtained, &context);
  // Both objects go before the library that holds their code. The result and the obtained level
  // are plain values and can still be read afterwards.
  if (context != nullptr) context->Release();
  if (device != nullptr) device->Release();
  FreeLibrary(module);
  return SUCCEEDED(result) ? static_cast<uint32_t>(obtained) : 0;
}

// Every exit before a successful map returns read false and no pixels. The caller's texture is
// only read, and both helper textures are released here.
TexturePixels ReadTexture2D(void* deviceObject, void* contextObject, void* textureObject, uint32_t bytesPerTexel) {
  TexturePixels out;
  ID3D11Device* device = static_cast<ID3D11Device*>(deviceObject);
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(contextObject);
  ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(textureObject);
  if (device == nullptr || context == nullptr || texture == nullptr) return out;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  ID3D11Texture2D* source = texture;
  ID3D11Texture2D* resolved = nullptr;
  // A region copy cannot turn several samples into one, so a multisampled texture is first
  // resolved into a single-sampled one, which then takes its place as the copy's source.
  if (desc.SampleDesc.Count > 1) {
    D3D11_TEXTURE2D_DESC single = desc;
    single.SampleDesc.Count = 1;
    single.SampleDesc.Quality = 0;
    single.BindFlags = 0;
    if (FAILED(device->CreateTexture2D(&single, nullptr, &resolved))) return out;
    context->ResolveSubresource(resolved, 0, texture, 0, desc.Format);
    source = resolved;
  }
  // The staging copy holds just the first level of the first slice. Staging textures cannot be
  // multisampled or bound, and misc flags such as mip generation depend on bind flags, so all of
  // these are reset.
  D3D11_TEXTURE2D_DESC staging = desc;
  staging.SampleDesc.Count = 1;
  staging.SampleDesc.Quality = 0;
  staging.MipLevels = 1;
  staging.ArraySize = 1;
  staging.Usage = D3D11_USAGE_STAGING;
  staging.BindFlags = 0;
  staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  staging.MiscFlags = 0;
  ID3D11Texture2D* copy = nullptr;
  if (SUCCEEDED(device->CreateTexture2D(&staging, nullptr, &copy)) && copy != nullptr) {
    context->CopySubresourceRegion(copy, 0, 0, 0, 0, source, 0, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (SUCCEEDED(context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped))) {
      out.read = true;
      out.width = desc.Width;
      out.height = desc.Height;
      // Pixels are stored as 32-bit words: a row of 5 texels takes 10 words at 8 bytes each and 5
      // otherwise. Any value other than 8 is treated as 4, while out.width still counts texels.
      const size_t rowWords = static_cast<size_t>(desc.Width) * (bytesPerTexel == 8 ? 2 : 1);
      out.pixels.resize(rowWords * desc.Height);
      // The driver may pad rows, so they are copied one at a time. With 100 texels of 4 bytes and
      // a RowPitch of 512, 400 bytes are taken and 112 skipped.
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(out.pixels.data() + static_cast<size_t>(y) * rowWords,
                    static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch,
                    rowWords * 4);
      context->Unmap(copy, 0);
    }
    copy->Release();
  }
  // Kept until here because it is the source of the staging copy.
  if (resolved != nullptr) resolved->Release();
  return out;
}

TexturePixels ReadTextureSubresource(void* deviceObject, void* contextObject, void* textureObject,
                                     uint32_t subresource) {
  TexturePixels out;
  ID3D11Device* device = static_cast<ID3D11Device*>(deviceObject);
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(contextObject);
  ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(textureObject);
  if (device == nullptr || context == nullptr || texture == nullptr) return out;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  // Subresources are numbered level by level within each slice. With 4 levels, subresource 9 is
  // slice 2, level 1, since 9 % 4 = 1.
  const UINT level = subresource % desc.MipLevels;
  D3D11_TEXTURE2D_DESC staging = desc;
  // Each level halves the size but never goes below 1: an 8x2 texture at level 2 is 2 wide, and
  // its height 2 >> 2 = 0 becomes 1. The shift binds tighter than the comparison.
  staging.Width = desc.Width >> level > 0 ? desc.Width >> level : 1;
  staging.Height = desc.Height >> level > 0 ? desc.Height >> level : 1;
  staging.MipLevels = 1;
  staging.ArraySize = 1;
  staging.Usage = D3D11_USAGE_STAGING;
  staging.BindFlags = 0;
  staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  staging.MiscFlags = 0;
  ID3D11Texture2D* copy = nullptr;
  if (FAILED(device->CreateTexture2D(&staging, nullptr, &copy)) || copy == nullptr) return out;
  // The chosen subresource lands in the copy's only one, and the null box takes it whole, which is
  // why the staging size must be that of the level.
  context->CopySubresourceRegion(copy, 0, 0, 0, 0, texture, subresource, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (SUCCEEDED(context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped))) {
    out.read = true;
    out.width = staging.Width;
    out.height = staging.Height;
    // One word per texel, with no 64-bit choice as in ReadTexture2D.
    out.pixels.resize(static_cast<size_t>(staging.Width) * staging.Height);
    for (UINT y = 0; y < staging.Height; ++y)
      std::memcpy(out.pixels.data() + static_cast<size_t>(y) * staging.Width,
                  static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch,
                  staging.Width * 4);
    context->Unmap(copy, 0);
  }
  copy->Release();
  return out;
}

VolumePixels ReadTexture3D(void* deviceObject, void* contextObject, void* textureObject) {
  VolumePixels out;
  ID3D11Device* device = static_cast<ID3D11Device*>(deviceObject);
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(contextObject);
  ID3D11Texture3D* texture = static_cast<ID3D11Texture3D*>(textureObject);
  if (device == nullptr || context == nullptr || texture == nullptr) return out;
  D3D11_TEXTURE3D_DESC desc;
  texture->GetDesc(&desc);
  // Set before the copy is attempted, so format and level count are valid even when read stays
  // false; the sizes are filled only after a successful map.
  out.format = desc.Format;
  out.mips = desc.MipLevels;
  // Width, height and depth stay those of the first level. A 3D texture has no array slices, so
  // subresource 0 is that whole level.
  D3D11_TEXTURE3D_DESC staging = desc;
  staging.MipLevels = 1;
  staging.Usage = D3D11_USAGE_STAGING;
  staging.BindFlags = 0;
  staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  staging.MiscFlags = 0;
  ID3D11Texture3D* copy = nullptr;
  if (FAILED(device->CreateTexture3D(&staging, nullptr, &copy)) || copy == nullptr) return out;
  context->CopySubresourceRegion(copy, 0, 0, 0, 0, texture, 0, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (SUCCEEDED(context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped))) {
    out.read = true;
    out.width = desc.Width;
    out.height = desc.Height;
    out.depth = desc.Depth;
    for (UINT z = 0; z < desc.Depth; ++z)
      for (UINT y = 0; y < desc.Height; ++y) {
        // Slices lie DepthPitch bytes apart and rows RowPitch bytes apart, and both may include
        // padding. The output has none: in a 4x4x4 volume, texel x 1, y 2, z 3 ends up at index (3
        // * 4 + 2) * 4 + 1 = 57.
        const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(z) * mapped.DepthPitch +
                             static_cast<size_t>(y) * mapped.RowPitch;
        for (UINT x = 0; x < desc.Width; ++x) {
          uint32_t texel;
          std::memcpy(&texel, row + 4 * x, 4);
          out.pixels.push_back(texel);
        }
      }
    context->Unmap(copy, 0);
  }
  copy->Release();
  return out;
}

// GetModuleHandle adds no reference to the module, so asking does not keep it loaded.
bool IsModuleLoaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

// The context must not be null here, unlike in ReadBoundStates. The result is meant for comparing
// with a known view, as its reference is already given back.
void* BoundPixelShaderView(void* context, uint32_t slot) {
  ID3D11ShaderResourceView* view = nullptr;
  static_cast<ID3D11DeviceContext*>(context)->PSGetShaderResources(slot, 1, &view);
  if (view != nullptr) view->Release();
  return view;
}

// The same rules hold as for BoundPixelShaderView: a non-null context, and a pointer that owns
// nothing.
void* BoundPixelSampler(void* context, uint32_t slot) {
  ID3D11SamplerState* sampler = nullptr;
  static_cast<ID3D11DeviceContext*>(context)->PSGetSamplers(slot, 1, &sampler);
  if (sampler != nullptr) sampler->Release();
  return sampler;
}

}  // namespace orrery::test
