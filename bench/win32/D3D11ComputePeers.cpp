/*
 * Runs a compute kernel by direct Direct3D 11 calls, with handles kept as untyped pointers in the
 * peer. The make step creates the shader, a small constant buffer, a structured buffer and its
 * unordered access view. The dispatch loop then uses them on a context, and the release step gives
 * them back. Make must succeed before dispatching, because the loop doesn't check the handles.
 */
#include "win32/D3D11ComputePeers.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery::bench {

// Each handle goes into the peer as soon as it exists, so after a false return the release
// function can still free what was made. Pass an empty peer, as handles already in it are
// overwritten without being released.
bool MakeD3D11ComputePeer(void* device_, const std::vector<uint8_t>& kernel, int32_t elements,
                          D3D11ComputePeer& peer) {
  ID3D11Device* device = static_cast<ID3D11Device*>(device_);
  if (device == nullptr) return false;
  ID3D11ComputeShader* shader = nullptr;
  if (FAILED(device->CreateComputeShader(kernel.data(), kernel.size(), nullptr, &shader))) return false;
  peer.shader = shader;
  D3D11_BUFFER_DESC constants = {};
  // Constant buffer widths must be multiples of 16; this one holds exactly the four 32-bit values
  // each dispatch writes.
  constants.ByteWidth = 16;
  constants.Usage = D3D11_USAGE_DYNAMIC;
  constants.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  constants.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ID3D11Buffer* constantBuffer = nullptr;
  if (FAILED(device->CreateBuffer(&constants, nullptr, &constantBuffer))) return false;
  peer.constants = constantBuffer;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = static_cast<UINT>(elements * 4);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
  desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  desc.StructureByteStride = 4;
  ID3D11Buffer* buffer = nullptr;
  if (FAILED(device->CreateBuffer(&desc, nullptr, &buffer))) return false;
  peer.buffer = buffer;
  D3D11_UNORDERED_ACCESS_VIEW_DESC view = {};
  // A view of a structured buffer must have an unknown format; the element size comes from the
  // 4-byte stride.
  view.Format = DXGI_FORMAT_UNKNOWN;
  view.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  view.Buffer.NumElements = static_cast<UINT>(elements);
  ID3D11UnorderedAccessView* writeView = nullptr;
  if (FAILED(device->CreateUnorderedAccessView(buffer, &view, &writeView))) return false;
  peer.writeView = writeView;
  return true;
}

void ReleaseD3D11ComputePeer(D3D11ComputePeer& peer) {
  if (peer.writeView != nullptr) static_cast<ID3D11UnorderedAccessView*>(peer.writeView)->Release();
  if (peer.buffer != nullptr) static_cast<ID3D11Buffer*>(peer.buffer)->Release();
  if (peer.constants != nullptr) static_cast<ID3D11Buffer*>(peer.constants)->Release();
  if (peer.shader != nullptr) static_cast<ID3D11ComputeShader*>(peer.shader)->Release();
  peer = D3D11ComputePeer{};
}

void PeerD3D11Dispatches(void* context_, const D3D11ComputePeer& peer, int32_t dispatches) {
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(context_);
  ID3D11Buffer* constants = static_cast<ID3D11Buffer*>(peer.constants);
  ID3D11UnorderedAccessView* writeView = static_cast<ID3D11UnorderedAccessView*>(peer.writeView);
  ID3D11UnorderedAccessView* none[8] = {};
  const UINT initialCount = 0;
  for (int32_t i = 0; i < dispatches; ++i) {
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Discard hands back fresh memory, so the write need not wait for earlier dispatches still
    // reading the old contents.
    if (SUCCEEDED(context->Map(constants, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
      const uint32_t block[4] = {static_cast<uint32_t>(i), 0, 0, 0};
      std::memcpy(mapped.pData, block, sizeof(block));
      context->Unmap(constants, 0);
    }
    context->CSSetConstantBuffers(0, 1, &constants);
    context->CSSetUnorderedAccessViews(0, 1, &writeView, &initialCount);
    context->CSSetShader(static_cast<ID3D11ComputeShader*>(peer.shader), nullptr, 0);
    context->Dispatch(1, 1, 1);
    // While bound for writing, the buffer can't also be bound as a shader input, hence the
    // unbinding after each dispatch.
    context->CSSetUnorderedAccessViews(0, 8, none, nullptr);
  }
}

}  // namespace orrery::bench
