/*
 * Reads a GPU buffer back by copying it whole into a staging twin and mapping that; a null
 * argument, a failed creation or a failed map all end in an empty vector.
 */
#include "gfx/d3d/d3d11/win32/DirectD3D11BufferReads.h"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery::test {

std::vector<uint8_t> ReadBufferBytes(void* device_, void* context_, void* buffer_) {
  ID3D11Device* device = static_cast<ID3D11Device*>(device_);
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(context_);
  ID3D11Buffer* buffer = static_cast<ID3D11Buffer*>(buffer_);
  if (device == nullptr || context == nullptr || buffer == nullptr) return {};
  D3D11_BUFFER_DESC desc;
  buffer->GetDesc(&desc);
  // The twin keeps the source's ByteWidth because CopyResource needs equal sizes. A staging
  // resource may carry no bind flags, so they are cleared.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Buffer* staging = nullptr;
  if (FAILED(device->CreateBuffer(&desc, nullptr, &staging))) return {};
  context->CopyResource(staging, buffer);
  std::vector<uint8_t> bytes;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    bytes.resize(desc.ByteWidth);
    std::memcpy(bytes.data(), mapped.pData, desc.ByteWidth);
    context->Unmap(staging, 0);
  }
  staging->Release();
  return bytes;
}

}  // namespace orrery::test
