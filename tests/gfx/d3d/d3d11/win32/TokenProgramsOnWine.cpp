/*
 * Hands shader containers to Direct3D 11 on a hardware device that is made for one call and
 * dropped at its end. CreateTokenShaderOnWine stops at object creation and reports the first
 * failure as text. DrawWithTokenPrograms supplies a fixed position and colour layout and forwards
 * to DrawWithTokenProgramsAndLayout, which builds the pipeline, draws once, copies the target to a
 * staging texture and reads that back row by row. Nothing is kept between calls, so a call cannot
 * see bindings left by an earlier one.
 */
#include "gfx/d3d/d3d11/win32/TokenProgramsOnWine.h"

#include <cstdio>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery::test {

namespace {

// The result is printed as eight hex digits, so E_FAIL reads as 0x80004005. snprintf cuts a long
// text at 159 characters plus the terminator.
std::string Failed(const char* what, HRESULT result) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s failed: 0x%08lx", what, static_cast<unsigned long>(result));
  return text;
}

// Takes the pointer by reference so that it is null afterwards. Null is accepted, which lets
// clean-up run over objects that were never created.
template <typename T>
void Release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// A hardware device at 11_0 with its immediate context, released on exit.
class HandDevice {
 public:
  // The entry point is looked up at run time. When the library or the export is missing the
  // constructor returns early with device_ still null, so callers must test Device() before using
  // anything else.
  HandDevice() {
    module_ = LoadLibraryA("d3d11.dll");
    if (module_ == nullptr) return;
    auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
        reinterpret_cast<void*>(GetProcAddress(module_, "D3D11CreateDevice")));
    if (create == nullptr) return;
    // With this one level in the list, creation fails on an adapter that cannot reach 11_0 instead
    // of falling back to a lower level.
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    D3D_FEATURE_LEVEL obtained = level;
    // The single-threaded flag turns off the runtime's locking, so the device and its context must
    // stay on one thread.
    result_ = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED, &level, 1,
                     D3D11_SDK_VERSION, &device_, &obtained, &context_);
  }
  // The order matters: the objects' code lives in the library, so both are released before
  // FreeLibrary can unload it.
  ~HandDevice() {
    Release(context_);
    Release(device_);
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // Device() and Context() lend their pointers without adding a reference. They must not be used
  // after the HandDevice is gone.
  ID3D11Device* Device() const { return device_; }
  ID3D11DeviceContext* Context() const { return context_; }
  HRESULT Result() const { return result_; }

 private:
  HMODULE module_ = nullptr;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  // Stays E_FAIL when creation was never reached, so a missing library is also reported as
  // "D3D11CreateDevice failed: 0x80004005".
  HRESULT result_ = E_FAIL;
};

// Puts the elements in input slot 0, advancing per vertex. The semantic names are copied as
// pointers, so the caller's strings must outlive the returned descriptions.
std::vector<D3D11_INPUT_ELEMENT_DESC> Describe(const TokenLayoutElement* elements, uint32_t count) {
  std::vector<D3D11_INPUT_ELEMENT_DESC> descs;
  for (uint32_t i = 0; i < count; ++i)
    descs.push_back({elements[i].semantic, elements[i].index, static_cast<DXGI_FORMAT>(elements[i].format), 0,
                     elements[i].offset, D3D11_INPUT_PER_VERTEX_DATA, 0});
  return descs;
}

}  // namespace

// The elements are read just on the vertex path with a nonzero count; a pixel shader's caller may
// pass null and 0.
std::string CreateTokenShaderOnWine(const std::vector<uint8_t>& container, bool vertex,
                                    const TokenLayoutElement* elements, uint32_t elementCount) {
  HandDevice hand;
  if (hand.Device() == nullptr) return Failed("D3D11CreateDevice", hand.Result());
  ID3D11Device* device = hand.Device();
  if (!vertex) {
    ID3D11PixelShader* shader = nullptr;
    const HRESULT result = device->CreatePixelShader(container.data(), container.size(), nullptr, &shader);
    Release(shader);
    return SUCCEEDED(result) ? "" : Failed("CreatePixelShader", result);
  }
  ID3D11VertexShader* shader = nullptr;
  HRESULT result = device->CreateVertexShader(container.data(), container.size(), nullptr, &shader);
  // Released before the result is looked at, because the outcome alone is wanted and a null
  // pointer is harmless here.
  Release(shader);
  if (FAILED(result)) return Failed("CreateVertexShader", result);
  if (elementCount == 0) return "";
  const std::vector<D3D11_INPUT_ELEMENT_DESC> descs = Describe(elements, elementCount);
  ID3D11InputLayout* layout = nullptr;
  // The same container is passed again for its input signature. A program that passed
  // CreateVertexShader can still fail here when an element does not match that signature.
  result = device->CreateInputLayout(descs.data(), elementCount, container.data(), container.size(), &layout);
  Release(layout);
  return SUCCEEDED(result) ? "" : Failed("CreateInputLayout", result);
}

bool DrawWithTokenPrograms(const std::vector<uint8_t>& vertexProgram, const std::vector<uint8_t>& pixelProgram,
                           const std::vector<float>& constants, const std::vector<TokenColourVertex>& vertices,
                           const std::vector<uint16_t>& indices, uint32_t width, uint32_t height,
                           std::vector<uint8_t>& rgba, std::string* failure) {
  // The offsets mirror TokenColourVertex: three floats fill bytes 0 to 11, so the colour starts at
  // 12 and a vertex is 16 bytes long. Change both together.
  const TokenLayoutElement elements[2] = {{"POSITION", 0, kTokenFormatR32G32B32Float, 0},
                                          {"COLOR", 0, kTokenFormatR8G8B8A8Unorm, 12}};
  return DrawWithTokenProgramsAndLayout(vertexProgram, pixelProgram, constants, elements, 2, vertices.data(),
                                        static_cast<uint32_t>(vertices.size() * sizeof(TokenColourVertex)),
                                        sizeof(TokenColourVertex), indices, width, height, rgba, failure);
}

bool DrawWithTokenProgramsAndLayout(const std::vector<uint8_t>& vertexProgram, const std::vector<uint8_t>& pixelProgram,
                                    const std::vector<float>& constants, const TokenLayoutElement* elements,
                                    uint32_t elementCount, const void* vertexBytes, uint32_t vertexByteCount,
                                    uint32_t stride, const std::vector<uint16_t>& indices, uint32_t width,
                                    uint32_t height, std::vector<uint8_t>& rgba, std::string* failure) {
  // Cleared before anything can fail, so a false return never leaves the pixels of an earlier
  // draw.
  rgba.clear();
  std::string ignored;
  std::string& why = failure != nullptr ? *failure : ignored;
  // Declared ahead of the raw pointers and destroyed on return, so the device outlives the
  // releases at the end.
  HandDevice hand;
  ID3D11Device* device = hand.Device();
  ID3D11DeviceContext* context = hand.Context();
  if (device == nullptr) {
    why = Failed("D3D11CreateDevice", hand.Result());
    return false;
  }
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;
  ID3D11Buffer* vertexBuffer = nullptr;
  ID3D11Buffer* indexBuffer = nullptr;
  ID3D11Buffer* constantBuffer = nullptr;
  ID3D11Texture2D* target = nullptr;
  ID3D11Texture2D* staging = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  ID3D11RasterizerState* raster = nullptr;
  bool drawn = false;
  // Runs once; a break on failure jumps to the shared clean-up below with the later pointers still
  // null.
  do {
    HRESULT r = device->CreateVertexShader(vertexProgram.data(), vertexProgram.size(), nullptr, &vs);
    if (FAILED(r)) { why = Failed("CreateVertexShader", r); break; }
    r = device->CreatePixelShader(pixelProgram.data(), pixelProgram.size(), nullptr, &ps);
    if (FAILED(r)) { why = Failed("CreatePixelShader", r); break; }
    const std::vector<D3D11_INPUT_ELEMENT_DESC> descs = Describe(elements, elementCount);
    r = device->CreateInputLayout(descs.data(), elementCount, vertexProgram.data(), vertexProgram.size(), &layout);
    if (FAILED(r)) { why = Failed("CreateInputLayout", r); break; }
    // One description serves three buffers. Width, bind flag and source pointer must be set again
    // before each CreateBuffer call.
    D3D11_BUFFER_DESC bufferDesc = {};
    bufferDesc.Usage = D3D11_USAGE_DEFAULT;
    D3D11_SUBRESOURCE_DATA initial = {};
    bufferDesc.ByteWidth = vertexByteCount;
    bufferDesc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    initial.pSysMem = vertexBytes;
    r = device->CreateBuffer(&bufferDesc, &initial, &vertexBuffer);
    if (FAILED(r)) { why = Failed("CreateBuffer (vertices)", r); break; }
    bufferDesc.ByteWidth = static_cast<UINT>(indices.size() * sizeof(uint16_t));
    bufferDesc.BindFlags = D3D11_BIND_INDEX_BUFFER;
    initial.pSysMem = indices.data();
    r = device->CreateBuffer(&bufferDesc, &initial, &indexBuffer);
    if (FAILED(r)) { why = Failed("CreateBuffer (indices)", r); break; }
    // Direct3D 11 wants this width in multiples of 16 bytes, so constants come in fours: 16 floats
    // give 64 bytes.
    bufferDesc.ByteWidth = static_cast<UINT>(constants.size() * sizeof(float));
    bufferDesc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    initial.pSysMem = constants.data();
    r = device->CreateBuffer(&bufferDesc, &initial, &constantBuffer);
    if (FAILED(r)) { why = Failed("CreateBuffer (constants)", r); break; }
    D3D11_TEXTURE2D_DESC textureDesc = {};
    textureDesc.Width = width;
    textureDesc.Height = height;
    textureDesc.MipLevels = 1;
    textureDesc.ArraySize = 1;
    textureDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    textureDesc.SampleDesc.Count = 1;
    textureDesc.Usage = D3D11_USAGE_DEFAULT;
    textureDesc.BindFlags = D3D11_BIND_RENDER_TARGET;
    r = device->CreateTexture2D(&textureDesc, nullptr, &target);
    if (FAILED(r)) { why = Failed("CreateTexture2D (target)", r); break; }
    // Reusing the target's description keeps size and format equal, as CopyResource requires. A
    // staging texture may have no bind flags, hence the 0.
    textureDesc.Usage = D3D11_USAGE_STAGING;
    textureDesc.BindFlags = 0;
    textureDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    r = device->CreateTexture2D(&textureDesc, nullptr, &staging);
    if (FAILED(r)) { why = Failed("CreateTexture2D (staging)", r); break; }
    r = device->CreateRenderTargetView(target, nullptr, &view);
    if (FAILED(r)) { why = Failed("CreateRenderTargetView", r); break; }
    D3D11_RASTERIZER_DESC rasterDesc = {};
    rasterDesc.FillMode = D3D11_FILL_SOLID;
    // Triangles of either winding are drawn, so callers need not care about index order.
    rasterDesc.CullMode = D3D11_CULL_NONE;
    rasterDesc.DepthClipEnable = TRUE;
    r = device->CreateRasterizerState(&rasterDesc, &raster);
    if (FAILED(r)) { why = Failed("CreateRasterizerState", r); break; }
    // Alpha is cleared to 0 as well, so an uncovered pixel reads back as 0, 0, 0, 0.
    const float black[4] = {0, 0, 0, 0};
    context->OMSetRenderTargets(1, &view, nullptr);
    context->ClearRenderTargetView(view, black);
    const D3D11_VIEWPORT viewport = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    context->RSSetViewports(1, &viewport);
    context->RSSetState(raster);
    const UINT offset = 0;
    context->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
    context->IASetIndexBuffer(indexBuffer, DXGI_FORMAT_R16_UINT, 0);
    context->IASetInputLayout(layout);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vs, nullptr, 0);
    context->VSSetConstantBuffers(0, 1, &constantBuffer);
    context->PSSetShader(ps, nullptr, 0);
    context->PSSetConstantBuffers(0, 1, &constantBuffer);
    context->DrawIndexed(static_cast<UINT>(indices.size()), 0, 0);
    context->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Without the do-not-wait flag, Map blocks until the draw and the copy have finished, so no
    // separate flush or query is needed.
    r = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(r)) { why = Failed("Map", r); break; }
    rgba.resize(static_cast<size_t>(width) * height * 4);
    // Mapped rows may be padded. At width 10 a row holds 40 bytes while RowPitch can be larger, so
    // one copy of the whole block would shear the picture.
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(rgba.data() + static_cast<size_t>(y) * width * 4,
                  static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch, width * 4);
    context->Unmap(staging, 0);
    drawn = true;
  } while (false);
  // Unbinds everything first, so the context holds no references and the releases below can really
  // free the objects.
  if (context != nullptr) context->ClearState();
  Release(raster);
  Release(view);
  Release(staging);
  Release(target);
  Release(constantBuffer);
  Release(indexBuffer);
  Release(vertexBuffer);
  Release(layout);
  Release(ps);
  Release(vs);
  return drawn;
}

}  // namespace orrery::test
